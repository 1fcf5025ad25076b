#include "plugins/PluginHost.h"

#include "dsp/BuiltInPlugin.h"

#include "TempDir.h"
#include "VstBundle.h"

#include <gtest/gtest.h>

namespace kt
{
namespace
{

struct Scan
{
    test::TempDir dir;
    juce::PropertySet settings;
    juce::File folder = juce::File(dir.path()).getChildFile("vst3");
    juce::File crash, hang, good;
    std::unique_ptr<PluginHost> host;

    Scan()
    {
        folder.createDirectory();
        crash = test::makeBundle(folder, "Crash", juce::File(MISBEHAVING_VST3_CRASH));
        hang = test::makeBundle(folder, "Hang", juce::File(MISBEHAVING_VST3_HANG));
        good = folder.getChildFile("ZamComp.vst3");
        EXPECT_TRUE(juce::File("/usr/lib/vst3/ZamComp.vst3").createSymbolicLink(good, true));
        open();
    }

    void open()
    {
        host.reset();
        host = std::make_unique<PluginHost>(listFile(), &settings);
        host->scannerProgram = juce::File(ENSEMBLO_APP_PATH);
        host->scanTimeoutMs = 3000;
    }

    juce::File listFile() const { return juce::File(dir.path()).getChildFile("PluginList.xml"); }
    juce::File pedal() const { return juce::File(dir.path()).getChildFile("ScanInProgress.txt"); }
};
} // namespace

// A plug-in that crashes and one that hangs while being scanned are blacklisted; the scan goes on
// and finds the good one, and the next scan does not try the bad ones again.
TEST(PluginScanning, CrashesAndHangsAreBlacklistedAndTheScanGoesOn)
{
    Scan s;
    juce::StringArray seen;
    const auto result = s.host->scan("VST3", juce::FileSearchPath(s.folder.getFullPathName()),
                                     [&](const juce::String& plugin) { seen.add(plugin); });

    EXPECT_EQ(result.examined, 3);
    EXPECT_EQ(seen.size(), 3);
    EXPECT_TRUE(result.failed.contains(s.crash.getFullPathName())) << result.failed.joinIntoString(", ");
    EXPECT_TRUE(result.failed.contains(s.hang.getFullPathName()));
    const auto& blacklist = s.host->known.getBlacklistedFiles();
    EXPECT_TRUE(blacklist.contains(s.crash.getFullPathName()));
    EXPECT_TRUE(blacklist.contains(s.hang.getFullPathName()));

    ASSERT_EQ(s.host->getNumPlugins(false), 1);
    const auto found = s.host->known.getTypesForFormat(*s.host->formats.getFormat(1));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].name, "ZamComp");
    EXPECT_EQ(found[0].manufacturerName, "Damien Zammit");
    EXPECT_TRUE(s.pedal().loadFileAsString().trim().isEmpty()) << "nothing left in progress";

    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    s.open();
    EXPECT_EQ(s.host->getNumPlugins(false), 1) << "kept in the list file";
    EXPECT_EQ(s.host->known.getBlacklistedFiles().size(), 2);

    const auto again = s.host->scan("VST3", juce::FileSearchPath(s.folder.getFullPathName()));
    EXPECT_LT(again.seconds, 2.5) << "the hanging plug-in is not waited for again";
    EXPECT_EQ(s.host->getNumPlugins(false), 1);
}

// A plug-in named in "ScanInProgress.txt" took the last scan down with it: it is blacklisted
// without being tried.
TEST(PluginScanning, APluginThatTookTheLastScanDownIsBlacklisted)
{
    Scan s;
    s.pedal().replaceWithText(s.good.getFullPathName());
    s.host->scan("VST3", juce::FileSearchPath(s.folder.getFullPathName()));
    EXPECT_TRUE(s.host->known.getBlacklistedFiles().contains(s.good.getFullPathName()));
    EXPECT_EQ(s.host->getNumPlugins(false), 0);
    EXPECT_EQ(s.host->whyFailed(s.good.getFullPathName()), "stopped the program while it was being examined");
}

// The failed list keeps why each plug-in failed, in the list file too; a plug-in the player has
// updated is examined again once its failure is forgotten; the list can be emptied without losing
// the built-in processors.
TEST(PluginScanning, FailuresKeepTheirReasonsAndCanBeForgotten)
{
    Scan s;
    const juce::FileSearchPath where(s.folder.getFullPathName());
    s.host->scan("VST3", where);
    const auto crash = s.crash.getFullPathName(), hang = s.hang.getFullPathName();
    ASSERT_EQ(s.host->getFailed().size(), 2);

    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    s.open();
    ASSERT_EQ(s.host->getFailed().size(), 2);
    // (a sanitizer build's child reports its crash and exits with the sanitizer's code instead)
    EXPECT_TRUE(s.host->whyFailed(crash).startsWith("crashed while being examined")
                || s.host->whyFailed(crash).startsWith("could not be loaded"))
        << s.host->whyFailed(crash);
    EXPECT_EQ(s.host->whyFailed(hang), "did not answer within 3 s (hangs)");
    EXPECT_EQ(s.host->failedName(crash), "Crash");
    EXPECT_EQ(s.host->formatOf(crash), "VST3");
    EXPECT_EQ(s.host->formatOf("urn:zamaudio:ZamComp"), "LV2");
    EXPECT_EQ(s.host->whyFailed(s.good.getFullPathName()), "") << "not on the failed list";

    // the player updates the plug-in that crashed: skipped until its failure is forgotten
    const juce::File working("/usr/lib/vst3/ZamCompX2.vst3/Contents/x86_64-linux/ZamCompX2.so");
    ASSERT_TRUE(working.copyFileTo(s.crash.getChildFile("Contents/x86_64-linux/Crash.so")));
    s.host->scan("VST3", where);
    EXPECT_EQ(s.host->getNumPlugins(false), 1);
    s.host->forgetFailures({ crash });
    EXPECT_EQ(s.host->getFailed(), juce::StringArray { hang });
    const auto again = s.host->scan("VST3", where);
    EXPECT_TRUE(again.failed.isEmpty()) << again.failed.joinIntoString(", ");
    EXPECT_EQ(s.host->getNumPlugins(false), 2) << "the updated plug-in is listed";

    // every failure forgotten, kept so in the file
    s.host->forgetFailures();
    EXPECT_TRUE(s.host->getFailed().isEmpty());
    s.open();
    EXPECT_TRUE(s.host->getFailed().isEmpty());
    EXPECT_EQ(s.host->whyFailed(hang), "");

    // removing and clearing touch only scanned plug-ins
    const auto builtIns = s.host->known.getNumTypes() - 2;
    s.host->removeFromList({ BuiltInPlugin::getDescriptions()[0] });
    EXPECT_EQ(s.host->known.getNumTypes(), builtIns + 2) << "a built-in is not removed";
    const auto types = s.host->known.getTypes();
    for (const auto& t : types)
        if (t.name == "ZamComp")
            s.host->removeFromList({ t });
    EXPECT_EQ(s.host->getNumPlugins(false), 1);
    s.host->clearList();
    EXPECT_EQ(s.host->getNumPlugins(false), 0);
    EXPECT_EQ(s.host->known.getNumTypes(), builtIns);
}

// The installed LV2 plug-ins: instruments are known as instruments.
TEST(PluginScanning, InstalledLv2PlugIns)
{
    Scan s;
    const auto result = s.host->scan("LV2");
    EXPECT_GT(result.examined, 10);
    bool nekobi = false, zamComp = false;
    for (const auto& t : s.host->known.getTypes())
    {
        nekobi |= t.name == "Nekobi" && t.isInstrument && t.pluginFormatName == "LV2";
        zamComp |= t.name == "ZamComp" && !t.isInstrument && t.pluginFormatName == "LV2";
    }
    EXPECT_TRUE(nekobi);
    EXPECT_TRUE(zamComp);
    EXPECT_GE(s.host->getNumPlugins(true), 2);
}

} // namespace kt
