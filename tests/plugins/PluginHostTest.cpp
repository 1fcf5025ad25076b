/*
 * Tests PluginHost's catalogue, menus, recent list and list file using made-up descriptions and a
 * fresh temporary folder per fixture. plugin() builds a description whose path, and so its ids,
 * come from format, maker and name unless a file is given; describe and menuText flatten a
 * PopupMenu into text so whole menus compare as one string. The Host fixture owns the folder and
 * settings and can reopen PluginHost on them, which is how tests check persistence: the recent
 * list in the settings, the known list in PluginList.xml. Also covered are old or corrupt list
 * files, asynchronous failure for an unsupported format, and the AAX folder report.
 */
#include "plugins/PluginHost.h"
#include "dsp/BuiltInPlugin.h"

#include "TempDir.h"

#include <gtest/gtest.h>

namespace kt
{
namespace
{
juce::PluginDescription plugin(const juce::String& name, const juce::String& maker,
                               const juce::String& format, bool instrument,
                               const juce::String& category = "Fx", const juce::String& file = {})
{
    juce::PluginDescription d;
    d.name = name;
    d.manufacturerName = maker;
    d.pluginFormatName = format;
    d.isInstrument = instrument;
    d.category = category;
    // Default path example: name "Tone", maker "Acme", format "LV2" gives
    // "/plugins/LV2/Acme/Tone"; an explicit file lets two descriptions share name and maker but
    // differ in location.
    d.fileOrIdentifier = file.isNotEmpty() ? file : "/plugins/" + format + "/" + maker + "/" + name;
    // Both ids come from the path's hash cast to int, so equal paths always give equal ids.
    d.uniqueId = d.deprecatedUid = (int) std::hash<std::string>()(d.fileOrIdentifier.toStdString());
    return d;
}

// A menu as text: one line per item, "> " per submenu level, "#" for a section header, "-" for
// a separator, "(disabled)" after a disabled item.
void describe(const juce::PopupMenu& menu, juce::StringArray& lines, const juce::String& indent = {})
{
    // Each submenu is walked recursively with "> " added to the indent, so a maker's plug-ins
    // appear as "> > Name" under the format line.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            lines.add(indent + "-");
        else if (item.isSectionHeader)
            lines.add(indent + "# " + item.text);
        else
            lines.add(indent + item.text + (item.isEnabled ? "" : " (disabled)"));
        // The submenu's lines follow the line of the item that holds it.
        if (item.subMenu != nullptr)
            describe(*item.subMenu, lines, indent + "> ");
    }
}

juce::String menuText(PluginHost& host, bool instruments,
                      std::map<int, juce::PluginDescription>* ids = nullptr)
{
    // buildMenu always fills a map, so a local one is used when the caller does not want the ids.
    std::map<int, juce::PluginDescription> map;
    juce::StringArray lines;
    describe(host.buildMenu(instruments, ids != nullptr ? *ids : map), lines);
    return lines.joinIntoString("\n");
}

struct Host
{
    test::TempDir dir;
    juce::PropertySet settings;
    std::unique_ptr<PluginHost> host;

    Host() { open(); }
    juce::File listFile() const { return juce::File(dir.path()).getChildFile("PluginList.xml"); }
    void open()
    {
        // The old host is destroyed first so it writes its list before the new one reads the same
        // file.
        host.reset();
        host = std::make_unique<PluginHost>(listFile(), &settings);
    }
};
} // namespace

TEST(PluginMenus, AsTheCatalogueHasThem)
{
    // A non-instrument generator must appear in neither menu, while the instrument one counts as
    // an instrument.
    const auto generator = plugin("Tone", "Acme", "LV2", false, "Generator");
    const auto synthGenerator = plugin("Drone", "Acme", "LV2", true, "Instrument|generator");
    struct Case
    {
        const char* name;
        std::vector<juce::PluginDescription> known;
        juce::StringArray recent;
        bool instruments;
        const char* expected;
    };
    // Expected texts show the built-in section of four effects heading the effects menu, a
    // disabled placeholder when a menu has no scanned entries, and recent entries above that under
    // a header.
    const Case cases[] = {
        { "empty catalogue, effects",
          {},
          {},
          false,
          "Ensemblo\n> Compressor\n> Noise Gate\n> Limiter\n> Room Reverb\n-\n"
          "No plug-ins scanned yet - open the Plug-in Manager to scan (disabled)" },
        { "empty catalogue, instruments",
          {},
          {},
          true,
          "No instruments found - open the Plug-in Manager to scan (disabled)" },
        { "makers in order, names in natural order, duplicates once, generators only as instruments",
          { plugin("Verb 10", "Zeta", "LV2", false), plugin("verb 9", "Zeta", "LV2", false),
            plugin("Comp", "Alpha", "LV2", false), plugin("Comp", "Alpha", "LV2", false, "Fx", "/other/Comp"),
            plugin("Gate", "", "VST3", false), generator, synthGenerator },
          {},
          false,
          "Ensemblo\n> Compressor\n> Noise Gate\n> Limiter\n> Room Reverb\n-\n"
          "LV2\n> Alpha\n> > Comp\n> Zeta\n> > verb 9\n> > Verb 10\n"
          "VST3\n> Unknown\n> > Gate" },
        { "an instrument generator is an instrument",
          { generator, synthGenerator },
          {},
          true,
          "LV2\n> Acme\n> > Drone" },
        { "recent entries that still exist, most recent first; gone ones leave no trace",
          { plugin("Comp", "Alpha", "LV2", false), plugin("Gate", "Beta", "VST3", false) },
          { "LV2-Gone-1", plugin("Gate", "Beta", "VST3", false).createIdentifierString(),
            plugin("Comp", "Alpha", "LV2", false).createIdentifierString() },
          false,
          "# Recent\nGate  (Beta)\nComp  (Alpha)\n-\n"
          "Ensemblo\n> Compressor\n> Noise Gate\n> Limiter\n> Room Reverb\n-\n"
          "LV2\n> Alpha\n> > Comp\nVST3\n> Beta\n> > Gate" },
        { "no recent entry left: no header",
          { plugin("Comp", "Alpha", "LV2", false) },
          { "LV2-Gone-1" },
          true,
          "No instruments found - open the Plug-in Manager to scan (disabled)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Host h;
        // Recent entries are read when the host is built, so they are stored before reopening.
        h.settings.setValue("recentPlugins", c.recent.joinIntoString("|"));
        h.open();
        // Scanned plug-ins go into the reopened host's catalogue directly.
        for (const auto& d : c.known)
            h.host->known.addType(d);
        EXPECT_EQ(menuText(*h.host, c.instruments), c.expected);
    }
}

TEST(PluginMenus, ItemIdsMapToTheirDescriptions)
{
    Host h;
    h.host->known.addType(plugin("Comp", "Alpha", "VST3", false));
    std::map<int, juce::PluginDescription> ids;
    menuText(*h.host, false, &ids);
    // Five ids: the four built-ins from 1000 upward, then the scanned plug-in at 1004.
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids.begin()->first, 1000);
    EXPECT_EQ(ids.at(1000).name, "Compressor");
    EXPECT_EQ(ids.at(1004).name, "Comp");
    // getNumPlugins counts scanned plug-ins only: the four built-in effects are not included.
    EXPECT_EQ(h.host->getNumPlugins(false), 1);
    EXPECT_EQ(h.host->getNumPlugins(true), 0);
}

TEST(PluginCatalogue, RecentListKeepsEightMostRecentFirst)
{
    Host h;
    std::vector<juce::PluginDescription> plugins;
    for (int i = 0; i < 9; ++i)
        plugins.push_back(plugin("P" + juce::String(i), "M", "LV2", false));
    for (const auto& p : plugins)
        h.host->noteRecent(p);
    // Noting an entry already in the list moves it to the front without adding a copy.
    h.host->noteRecent(plugins[3]);
    h.host->noteRecent(plugins[3]);

    const auto recent = h.host->getRecent();
    // Worked order: after nine notes the list is P8 down to P1 with P0 dropped; moving P3 forward
    // gives P3, P8, P7, P6, P5, P4, P2, P1.
    ASSERT_EQ(recent.size(), 8);
    EXPECT_EQ(recent[0], plugins[3].createIdentifierString()) << "once, at the front";
    EXPECT_EQ(recent[1], plugins[8].createIdentifierString());
    EXPECT_FALSE(recent.contains(plugins[0].createIdentifierString())) << "the ninth pushes the oldest out";
    // Stored in the settings joined by "|", matching how the menu test seeds it.
    EXPECT_EQ(h.settings.getValue("recentPlugins"), recent.joinIntoString("|"));

    h.open();
    EXPECT_EQ(h.host->getRecent(), recent) << "read back from the settings";
}

TEST(PluginCatalogue, TheListFileFollowsEveryChange)
{
    Host h;
    const auto comp = plugin("Comp", "Alpha", "VST3", false);
    h.host->known.addType(comp);
    h.host->known.addToBlacklist("/plugins/Broken.vst3");
    // The list file is written in answer to change messages, so the loop must dispatch before the
    // file is read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // change messages arrive

    const auto text = h.listFile().loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml")) << text;
    EXPECT_TRUE(text.contains("\r\n"));
    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "KNOWNPLUGINS");
    // Built-ins are saved to the file even though getNumPlugins leaves them out; the blacklisted
    // entry comes last, at index 5.
    EXPECT_EQ(xml->getNumChildElements(), 6) << "four built-ins, the plug-in, the blacklisted file";
    EXPECT_EQ(xml->getChildElement(5)->getTagName(), "BLACKLISTED");
    EXPECT_EQ(xml->getChildElement(5)->getStringAttribute("id"), "/plugins/Broken.vst3");

    h.open();
    EXPECT_EQ(h.host->getNumPlugins(false), 1);
    EXPECT_TRUE(h.host->known.getBlacklistedFiles().contains("/plugins/Broken.vst3"));
}

TEST(PluginCatalogue, BadOrOldListFiles)
{
    // built-ins saved under the earlier name go; the current ones are there once
    {
        Host h;
        // An old-style file: the older tag, built-ins under the older format name, a current
        // built-in repeated, and one scanned plug-in.
        auto old = std::make_unique<juce::XmlElement>("KnownPlugins");
        for (auto d : BuiltInPlugin::getDescriptions())
        {
            d.pluginFormatName = "Kiptune";
            old->addChildElement(d.createXml().release());
        }
        old->addChildElement(BuiltInPlugin::getDescriptions()[0].createXml().release());
        old->addChildElement(plugin("Comp", "Alpha", "LV2", false).createXml().release());
        // Reset before writing, or the host's own save on destruction would overwrite the crafted
        // file.
        h.host.reset(); // (it writes its list when it goes)
        old->writeTo(h.listFile());
        h.open();
        int builtIns = 0, legacy = 0;
        for (const auto& t : h.host->known.getTypes())
        {
            builtIns += t.pluginFormatName == "Ensemblo";
            legacy += t.pluginFormatName == "Kiptune";
        }
        // Exactly four current built-ins despite the extra copy in the file, and none under the
        // older name.
        EXPECT_EQ(builtIns, 4);
        EXPECT_EQ(legacy, 0);
        EXPECT_EQ(h.host->getNumPlugins(false), 1);
    }

    // a corrupt file: built-ins only, and the file is rewritten on the next change
    for (const char* content : { "<KNOWNPLUGINS><PLUGIN name=", "", "<Session/>" })
    {
        SCOPED_TRACE(content);
        Host h;
        // The host is gone before the corrupt text is written, so nothing overwrites it.
        h.host.reset();
        h.listFile().replaceWithText(content);
        h.open();
        // Unreadable content leaves only the four built-ins.
        EXPECT_EQ(h.host->known.getNumTypes(), 4);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(h.listFile().loadFileAsString(), content) << "untouched until something changes";
        h.host->known.addType(plugin("Comp", "Alpha", "LV2", false));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        const auto xml = juce::parseXML(h.listFile());
        ASSERT_NE(xml, nullptr);
        // Four built-ins plus the added plug-in, written over the corrupt content.
        EXPECT_EQ(xml->getNumChildElements(), 5);
    }
}

TEST(PluginCatalogue, CreatingWithoutAFormatFailsLater)
{
    Host h;
    bool called = false;
    juce::String error;
    // No format handles "AAX", so creation must fail with a null instance and an error.
    h.host->createPlugin(plugin("Comp", "Alpha", "AAX", false), 48000.0, 128,
                         [&](std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& e)
                         {
                             called = true;
                             error = e;
                             EXPECT_EQ(instance, nullptr);
                         });
    // The callback is not run synchronously; it only arrives once the dispatch loop runs.
    EXPECT_FALSE(called) << "the answer comes through the message queue";
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_TRUE(called);
    EXPECT_EQ(error, "No compatible plug-in format exists for this plug-in");
}

TEST(PluginCatalogue, ProToolsReport)
{
    Host h;
    h.host->known.addType(plugin("Pro-Q 3", "FabFilter", "VST3", false));
    h.host->known.addType(plugin("Valhalla Room", "Valhalla", "VST3", false));
    test::TempDir aax;
    for (const char* name : { "ProQ3", "Valhalla_Room_Plus", "Oz", "Lonely" })
        juce::File(aax.path()).getChildFile(juce::String(name) + ".aaxplugin").createDirectory();

    EXPECT_TRUE(h.host->getAAXReport().found.isEmpty()) << "there is no Pro Tools folder on Linux";
    // The report can be given a folder, here a temporary one holding four empty bundle
    // directories.
    auto report = h.host->getAAXReport(juce::File(aax.path()));
    // Sorted first so the comparison does not depend on the order the report lists them in.
    report.alsoAvailable.sort(false);
    report.aaxOnly.sort(false);
    EXPECT_EQ(report.found.size(), 4);
    // The two matches correspond to the two catalogue entries although the names differ in
    // punctuation, spacing or a trailing word; the other two bundles have no catalogue entry.
    EXPECT_EQ(report.alsoAvailable, juce::StringArray({ "ProQ3", "Valhalla_Room_Plus" }));
    EXPECT_EQ(report.aaxOnly, juce::StringArray({ "Lonely", "Oz" }));
}

} // namespace kt
