/*
 * Exercises AppSettings in four groups. The first moves a legacy settings folder into the current
 * one, and the second reads defaults and clamps from property sets. The third parses malformed or
 * hostile settings files, and the fourth covers the real settings file's location, its delayed
 * save and the recordings folder coming back. Each migration and file case runs in its own
 * temporary directory. The last two tests use the shared settings object under the test HOME,
 * which a registered shutdown step closes after all tests.
 */
#include "app/AppSettings.h"
#include "TestMain.h"

#include "MessagePump.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <juce_events/juce_events.h>

namespace kt
{
namespace
{
// The settings file is closed after the last test, as the program closes it at the end of its
// shut-down.
const bool settingsClosedAtExit = (test::shutdownSteps().push_back(&AppSettings::close), true);
} // namespace

namespace
{
// Returns the same folder so a call can be used inline; whether the folder was created is not
// checked.
juce::File makeDir(const juce::File& dir)
{
    dir.createDirectory();
    return dir;
}

void writeFile(const juce::File& file, const juce::String& text)
{
    // Creates the parent first, so a file can be written into a folder not made yet.
    file.getParentDirectory().createDirectory();
    file.replaceWithText(text);
}
} // namespace

// The earlier product's folders and settings file move into place on first use, never over
// anything the current program already has.
TEST(AppSettingsMigration, FolderAndSettingsFileCases)
{
    // The first five fields set up the folders and files; the rest state what must hold after
    // migration.
    struct Case
    {
        const char* name;
        bool legacyDir, legacySettings, currentDir, currentSettings;
        // after
        bool legacyDirRemains;
        juce::String expectSettingsText; // empty: no Ensemblo.settings expected
        bool legacySettingsRemainInCurrent;
    };
    // In the fourth case both folders exist and the current one holds no settings file: the legacy
    // folder stays, and nothing is moved into the current one.
    const Case cases[] = {
        { "nothing yet", false, false, false, false, false, "", false },
        { "only legacy folder with settings", true, true, false, false, false, "legacy", false },
        { "only legacy folder, no settings", true, false, false, false, false, "", false },
        { "both folders: current wins", true, true, true, false, true, "", false },
        { "both settings files in current: legacy left", false, false, true, true, false, "current", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const juce::File parent(tmp.path());
        const auto legacy = parent.getChildFile("Kiptune");
        const auto current = parent.getChildFile("Ensemblo");

        if (c.legacyDir)
        {
            makeDir(legacy);
            writeFile(legacy.getChildFile("Session.xml"), "<KiptuneSession/>");
            if (c.legacySettings)
                writeFile(legacy.getChildFile("Kiptune.settings"), "legacy");
        }
        if (c.currentDir)
        {
            makeDir(current);
            if (c.currentSettings)
            {
                writeFile(current.getChildFile("Ensemblo.settings"), "current");
                // Besides the new settings file, the current folder gets an old-named one, which
                // the fifth case expects to be left where it is.
                writeFile(current.getChildFile("Kiptune.settings"), "old");
            }
        }

        const auto result = AppSettings::folderWithMigration(parent, "Ensemblo");

        EXPECT_EQ(result, current);
        EXPECT_TRUE(current.isDirectory());
        EXPECT_EQ(legacy.isDirectory(), c.legacyDirRemains);
        // When the legacy folder is gone, its session file must have arrived in the current
        // folder.
        if (c.legacyDir && !c.legacyDirRemains)
        {
            EXPECT_TRUE(current.getChildFile("Session.xml").existsAsFile())
                << "the legacy folder's files move along";
        }

        const auto settings = current.getChildFile("Ensemblo.settings");
        // An empty expected text means no settings file may exist at all.
        if (c.expectSettingsText.isEmpty())
            EXPECT_FALSE(settings.exists());
        else
            EXPECT_EQ(settings.loadFileAsString(), c.expectSettingsText);
        // In the second case the moved legacy settings file must end up only under the new name,
        // so it was renamed rather than copied.
        EXPECT_EQ(current.getChildFile("Kiptune.settings").exists(), c.legacySettingsRemainInCurrent);
    }
}

TEST(AppSettingsMigration, ALegacyFileThatIsNotAFolderIsLeftAlone)
{
    test::TempDir tmp;
    const juce::File parent(tmp.path());
    // A plain file carrying the legacy name, which migration must neither move nor delete.
    writeFile(parent.getChildFile("Kiptune"), "not a folder");

    const auto result = AppSettings::folderWithMigration(parent, "Ensemblo");

    EXPECT_TRUE(result.isDirectory());
    EXPECT_TRUE(parent.getChildFile("Kiptune").existsAsFile());
}

TEST(AppSettingsValues, DefaultsFromAnEmptySet)
{
    // An empty set, so every value read below is a default.
    const juce::PropertySet empty;

    const auto engine = EngineSettings::read(empty);
    EXPECT_FALSE(engine.lowLatencyMode);
    EXPECT_FLOAT_EQ(engine.lowLatencyLimitMs, 5.0f);
    EXPECT_TRUE(engine.metronomeOn);
    EXPECT_FLOAT_EQ(engine.metronomeLevel, -6.0f);
    EXPECT_EQ(engine.metronomeSound, 0);
    EXPECT_EQ(engine.outputPair, 0);

    const auto net = NetworkSettings::read(empty);
    EXPECT_EQ(net.encoder.codec, CodecType::opus);
    EXPECT_EQ(net.encoder.channels, 1);
    EXPECT_EQ(net.encoder.frameSamples, 120);
    EXPECT_EQ(net.encoder.bitrate, 128000);
    EXPECT_EQ(net.jitterSafety, 1);

    EXPECT_EQ(AppSettings::firstTrackName(empty), "Audio 1");
}

// A stored PCM frame that no datagram can carry falls back to the nearest smaller size that fits;
// everything that fits is kept.
TEST(AppSettingsValues, PcmFramesThatDoNotFitADatagramFallBack)
{
    struct Case
    {
        int codec, channels, frames, expected;
    };
    // Each row is codec, channels, stored frame size and expected size. For codec 3, stereo 480
    // and 240 fall to 120, while mono falls only to 240, so halving the channels allows a frame
    // twice as long.
    const Case cases[] = {
        { 3, 2, 480, 120 }, { 3, 2, 240, 120 }, { 3, 2, 120, 120 }, { 2, 2, 480, 240 }, { 2, 2, 240, 240 },
        { 3, 1, 480, 240 }, { 3, 1, 240, 240 }, { 2, 1, 480, 480 }, { 1, 2, 480, 480 }, { 1, 1, 240, 240 },
    };
    for (const auto& c : cases)
    {
        juce::PropertySet props;
        props.setValue(SettingKeys::netCodec, c.codec);
        props.setValue(SettingKeys::netSendChannels, c.channels);
        props.setValue(SettingKeys::netFrameSamples, c.frames);
        const auto e = NetworkSettings::read(props).encoder;
        EXPECT_EQ(e.frameSamples, c.expected) << c.codec << "/" << c.channels << "/" << c.frames;
        // Whatever the reader returns must itself fit, not merely match the expected table entry.
        EXPECT_TRUE(Codec::frameFits(e.codec, e.channels, e.frameSamples));
    }
}

TEST(AppSettingsValues, StoredValuesAndClamps)
{
    struct Case
    {
        const char* key;
        const char* stored;
        int expected;
        // A plain function pointer, which the captureless lambdas below convert to.
        int (*read)(const juce::PropertySet&);
    };
    const auto jitter = [](const juce::PropertySet& p) { return NetworkSettings::read(p).jitterSafety; };
    const auto sound = [](const juce::PropertySet& p) { return EngineSettings::read(p).metronomeSound; };
    const auto pair = [](const juce::PropertySet& p) { return EngineSettings::read(p).outputPair; };
    const auto codec = [](const juce::PropertySet& p)
    { return (int) NetworkSettings::read(p).encoder.codec; };
    // Covers clamping at both ends: jitter safety to 0..16, metronome sound to 0..2, and output
    // pair to at least 0; codec values outside 1..3 read as 1.
    const Case cases[] = {
        { SettingKeys::netJitterSafety, "40", 16, jitter }, { SettingKeys::netJitterSafety, "-3", 0, jitter },
        { SettingKeys::netJitterSafety, "4", 4, jitter },   { SettingKeys::netJitterSafety, "0", 0, jitter },
        { SettingKeys::metronomeSound, "2", 2, sound },     { SettingKeys::metronomeSound, "9", 2, sound },
        { SettingKeys::metronomeSound, "-1", 0, sound },    { SettingKeys::outputPair, "3", 3, pair },
        { SettingKeys::outputPair, "-2", 0, pair },         { SettingKeys::netCodec, "3", 3, codec },
        { SettingKeys::netCodec, "2", 2, codec },           { SettingKeys::netCodec, "0", 1, codec },
        { SettingKeys::netCodec, "9", 1, codec },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.key) + " = " + c.stored);
        juce::PropertySet props;
        // Values are stored as text, so each reader must parse numbers out of strings.
        props.setValue(c.key, c.stored);
        EXPECT_EQ(c.read(props), c.expected);
    }

    juce::PropertySet props;
    props.setValue(SettingKeys::lowLatencyMode, true);
    props.setValue(SettingKeys::metronomeLevel, -12.5);
    props.setValue(SettingKeys::instrument, "Bass");
    EXPECT_TRUE(EngineSettings::read(props).lowLatencyMode);
    EXPECT_FLOAT_EQ(EngineSettings::read(props).metronomeLevel, -12.5f);
    EXPECT_EQ(AppSettings::firstTrackName(props), "Bass");
}

TEST(AppSettingsFile, MalformedFileReadsAsDefaults)
{
    // Four cases: an empty file, non-XML bytes, XML cut off mid-tag, and a document with the wrong
    // root element.
    for (const char* contents :
         { "", "garbage \x01\x02 not xml", "<PROPERTIES><VALUE name=\"x\"", "<OTHER/>" })
    {
        SCOPED_TRACE(contents);
        test::TempDir tmp;
        const auto file = juce::File(tmp.path()).getChildFile("Ensemblo.settings");
        file.replaceWithText(contents);

        // Opened with the program's own file options, as a settings file is opened for real.
        juce::PropertiesFile props(file, AppSettings::fileOptions());
        EXPECT_EQ(props.getAllProperties().size(), 0);
        EXPECT_EQ(NetworkSettings::read(props).jitterSafety, 1);
        EXPECT_TRUE(EngineSettings::read(props).metronomeOn);
    }
}

// A settings file the framework's parser could hang or crash on is set aside whole, and the
// program starts with its defaults; an ordinary broken file still reads as defaults in place.
TEST(AppSettingsFile, HostileFilesAreSetAsideUnread)
{
    struct Case
    {
        const char* name;
        std::string contents;
        bool setAside;
    };
    // The first three cases must be set aside, while a normally written file and an empty one stay
    // in place.
    const Case cases[] = {
        { "a processing instruction inside", "<PROPERTIES><?x?>b</PROPERTIES>", true },
        { "an overlong pair", "<PROPERTIES><VALUE name=\"x\" val=\"\xc1\xb5\"/></PROPERTIES>", true },
        { "entities", "<!DOCTYPE P [<!ENTITY a \"aaaa\">]><PROPERTIES/>", true },
        { "a file as the program writes it",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"x\" "
          "val=\"1\"/>\n</PROPERTIES>\n",
          false },
        { "empty", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const auto file = juce::File(tmp.path()).getChildFile("Ensemblo.settings");
        // Written as raw bytes, so the exact sequence under test reaches the disk.
        file.replaceWithData(c.contents.data(), c.contents.size());

        const auto start = std::chrono::steady_clock::now();
        const auto props = AppSettings::openFile(file);
        // Two seconds bounds the open, so a parser that hangs fails the test instead of stalling
        // it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        const auto aside = file.getSiblingFile("Ensemblo.settings.unreadable");
        EXPECT_EQ(aside.existsAsFile(), c.setAside);
        if (c.setAside)
        {
            juce::MemoryBlock kept;
            aside.loadFileAsData(kept);
            // The set-aside copy must be as long as what was written.
            EXPECT_EQ(kept.toString().toStdString().size(), c.contents.size()) << "the player's file is kept";
            EXPECT_EQ(props->getAllProperties().size(), 0);
        }
        else if (!c.contents.empty())
        {
            // The normally written file is still read in place, value and all.
            EXPECT_EQ(props->getValue("x"), "1");
        }
    }
}

// The real file under this test's HOME: where it lives, and that a change reaches the disk by
// itself after a second, not at once.
TEST(AppSettingsFile, LivesInTheConfigFolderAndSavesAfterADelay)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    auto* settings = AppSettings::get();
    ASSERT_NE(settings, nullptr);

    const auto file = settings->getFile();
    EXPECT_EQ(file, home.getChildFile(".config/Ensemblo/Ensemblo.settings"));
    EXPECT_EQ(AppSettings::getAppDataDir(), home.getChildFile(".config/Ensemblo"));
    EXPECT_EQ(AppSettings::getUserMusicDir(), home.getChildFile("Music/Ensemblo"));

    // A random marker, so a file left by an earlier run cannot satisfy the checks.
    const auto marker = juce::String("marker-") + juce::String(juce::Random::getSystemRandom().nextInt64());
    settings->setValue(SettingKeys::lastJoinName, marker);
    // Right after setValue the disk must not hold the change yet.
    EXPECT_FALSE(file.loadFileAsString().contains(marker)) << "written before the 1000 ms delay";

    // The delayed save runs from a timer on the message thread, so messages are pumped until the
    // marker appears, for at most 5 seconds.
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return file.loadFileAsString().contains(marker); },
                                        std::chrono::seconds(5)));

    // save() writes a pending change at once
    settings->setValue(SettingKeys::lastJoinName, marker + "-2");
    // save forces the pending change out without waiting for the timer.
    AppSettings::save();
    EXPECT_TRUE(file.loadFileAsString().contains(marker + "-2"));
}

TEST(AppSettingsFile, RecordingsFolderComesBackAfterDeletion)
{
    const auto recordings = AppSettings::getRecordingsDir();
    ASSERT_TRUE(recordings.isDirectory());
    // getRecordingsDir creates the folder again on each call if it is missing.
    ASSERT_TRUE(recordings.deleteRecursively());
    EXPECT_TRUE(AppSettings::getRecordingsDir().isDirectory());

    // It must also come back when its parent music folder has been removed.
    ASSERT_TRUE(AppSettings::getUserMusicDir().deleteRecursively());
    EXPECT_TRUE(AppSettings::getRecordingsDir().isDirectory());
}

} // namespace kt
