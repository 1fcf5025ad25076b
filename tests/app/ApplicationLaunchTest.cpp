// The real Ensemblo program, started as a user would start it: on a real X server, with a real
// JACK server as its audio device, and quit by signals.

#include "JackServer.h"
#include "ProgramLaunch.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "XvfbServer.h"

#include <set>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace kt
{
namespace
{
using namespace std::chrono_literals;
using test::launchOptions;

juce::File settingsFile(const test::TempDir& home)
{
    // The settings path lives under the test's own temporary home, so every launch starts from
    // what this test put there and the checks after quit read back exactly what the program wrote.
    return juce::File(home.path()).getChildFile(".config/Ensemblo/Ensemblo.settings");
}

struct LaunchCase
{
    const char* name;
    const char* settingsText; // nullptr: first launch, no settings file
    // Sent at the quit step; the cases use both SIGTERM and SIGINT, and each must end with exit
    // code 0.
    int quitSignal;
};

// Google Test uses this overload to print a parameter in failure messages, so a failure shows the
// case name instead of the raw bytes of the struct.
void PrintTo(const LaunchCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

class ApplicationLaunch : public testing::TestWithParam<LaunchCase>
{
};

// Opens the JACK device, runs its callback (the window's callback counter keeps changing), and
// quits cleanly on SIGTERM or SIGINT, leaving the device state and window state in the settings.
TEST_P(ApplicationLaunch, OpensJackShowsItsWindowAndQuitsOnSignal)
{
    // Servers and the home directory are created anew for each case, so no case sees another's
    // JACK ports, windows or settings.
    const auto& c = GetParam();
    test::XvfbServer x;
    ASSERT_TRUE(x.isRunning());
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();

    test::TempDir home;
    if (c.settingsText != nullptr)
    {
        // JUCE's createDirectory also creates any missing parents, and replaceWithText needs the
        // folder to exist before it can write the file.
        settingsFile(home).getParentDirectory().createDirectory();
        settingsFile(home).replaceWithText(c.settingsText);
    }

    // a first launch (no settings file) shows the welcome sheet over the window
    test::TestProcess app(launchOptions(home, x.getDisplay(), jack.getName(), {}, c.settingsText == nullptr));
    ASSERT_TRUE(app.started());

    // An EXPECT rather than an ASSERT, so the screenshot and quit checks still run and the
    // artifact is still saved when the port never shows up.
    EXPECT_TRUE(
        test::waitUntil([&] { return jack.listPorts().find("Ensemblo:out_1") != std::string::npos; }, 20s))
        << jack.listPorts() << app.output();

    // The status panel redraws while callbacks are counted: two screenshots a moment apart
    // differ once the window is up and audio runs.
    juce::Image first, later;
    // Each attempt takes two screenshots 600 ms apart and succeeds on any differing pixel;
    // waitUntil repeats this for up to 20 s, and the last pair stays in first and later.
    const bool changing = test::waitUntil(
        [&]
        {
            first = x.screenshot();
            std::this_thread::sleep_for(600ms);
            later = x.screenshot();
            return test::countDifferentPixels(first, later) > 0;
        },
        20s);
    // Saved whatever the outcome, under the unaltered case name, e.g. "launch-first-launch".
    test::XvfbServer::saveArtifact(later, std::string("launch-") + c.name);
    EXPECT_TRUE(changing) << "the window never changed: no callbacks counted?";
    EXPECT_TRUE(app.isRunning()) << app.output();

    app.signal(c.quitSignal);
    // An empty optional means the program was still running after 20 s.
    const auto code = app.waitForExit(20s);
    ASSERT_TRUE(code.has_value()) << "did not quit";
    EXPECT_EQ(*code, 0) << app.output();

    // In the garbage cases this also checks that the unreadable file was replaced by one that
    // parses.
    const auto settings = juce::parseXML(settingsFile(home));
    ASSERT_NE(settings, nullptr);
    juce::String deviceState, windowState;
    // A value is either a val attribute or, when the stored value is itself XML, a child element;
    // both forms are read, and the child element is turned back into text.
    for (auto* v : settings->getChildWithTagNameIterator("VALUE"))
    {
        if (v->getStringAttribute("name") == "audioDeviceState")
            deviceState = v->getNumChildElements() > 0 ? v->getChildElement(0)->toString()
                                                       : v->getStringAttribute("val");
        if (v->getStringAttribute("name") == "windowState")
            windowState = v->getStringAttribute("val");
    }
    // Even the case whose stored device state was unparseable must end up with a real DEVICESETUP
    // for the JACK device.
    EXPECT_TRUE(deviceState.contains("DEVICESETUP")) << deviceState;
    EXPECT_TRUE(deviceState.contains("deviceType=\"JACK\"")) << deviceState;
    EXPECT_TRUE(windowState.isNotEmpty());

    // the session of one new track, saved at quit
    const auto session = juce::parseXML(settingsFile(home).getSiblingFile("Session.xml"));
    ASSERT_NE(session, nullptr);
    ASSERT_NE(session->getChildByName("Tracks"), nullptr);
    ASSERT_EQ(session->getChildByName("Tracks")->getNumChildElements(), 1);
    EXPECT_EQ(session->getChildByName("Tracks")->getChildElement(0)->getStringAttribute("name"), "Audio 1");
}

// The last session comes back at start (the earlier program's root too) and is saved at quit.
TEST(ApplicationSession, RestoredAtStartAndSavedAtQuit)
{
    test::XvfbServer x;
    ASSERT_TRUE(x.isRunning());
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    test::TempDir home;
    // Session.xml sits next to the settings file, and the session is written there before launch.
    const auto sessionFile = settingsFile(home).getSiblingFile("Session.xml");
    sessionFile.getParentDirectory().createDirectory();
    // The old root tag and two Strip elements, one with a volume and one with a kind, are what the
    // checks after quit expect to survive.
    sessionFile.replaceWithText("<KiptuneSession bpm='90' bpb='3'><Tracks><Strip name='Bass' vol='-5'/>"
                                "<Strip kind='Instrument' name='Keys'/></Tracks></KiptuneSession>");

    test::TestProcess app(launchOptions(home, x.getDisplay(), jack.getName()));
    ASSERT_TRUE(
        test::waitUntil([&] { return jack.listPorts().find("Ensemblo:out_1") != std::string::npos; }, 20s))
        << app.output();
    // The instance socket appearing is used as the sign that starting has finished; the extra 500
    // ms sleep keeps the signal from landing while the window is still being built.
    ASSERT_TRUE(test::waitUntil(
        [&] { return juce::File(home.path()).getChildFile(".config/Ensemblo/instance.socket").exists(); },
        20s));
    std::this_thread::sleep_for(500ms);
    app.signal(SIGTERM);
    const auto code = app.waitForExit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << app.output();

    const auto session = juce::parseXML(sessionFile);
    ASSERT_NE(session, nullptr);
    // Only the root tag changes; tempo, beats per bar, track order and per-track attributes must
    // come back unchanged.
    EXPECT_EQ(session->getTagName(), "EnsembloSession");
    EXPECT_EQ(session->getDoubleAttribute("bpm"), 90.0);
    EXPECT_EQ(session->getIntAttribute("bpb"), 3);
    const auto* tracks = session->getChildByName("Tracks");
    ASSERT_NE(tracks, nullptr);
    ASSERT_EQ(tracks->getNumChildElements(), 2) << session->toString();
    EXPECT_EQ(tracks->getChildElement(0)->getStringAttribute("name"), "Bass");
    EXPECT_EQ(tracks->getChildElement(0)->getDoubleAttribute("vol"), -5.0);
    EXPECT_EQ(tracks->getChildElement(1)->getStringAttribute("kind"), "Instrument");
}

// Two cases quit by SIGTERM and one by SIGINT.
INSTANTIATE_TEST_SUITE_P(
    Launches, ApplicationLaunch,
    testing::Values(LaunchCase { "first-launch", nullptr, SIGTERM },
                    LaunchCase { "garbage-settings", "\x01\x02 garbage, not a settings file", SIGINT },
                    LaunchCase {
                        "garbage-device-state",
                        "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"audioDeviceState\" "
                        "val=\"&lt;nonsense\"/><VALUE name=\"windowState\" val=\"what\"/></PROPERTIES>",
                        SIGTERM }),
    [](const testing::TestParamInfo<LaunchCase>& param)
    {
        auto name = std::string(param.param.name);
        // Google Test parameter names may hold only letters, digits and underscores, so
        // "first-launch" becomes "first_launch".
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(ApplicationCommandLine, WithoutADisplayTheProgramSaysWhatItNeeds)
{
    test::TempDir home;
    // Launched with an empty display and an empty JACK name; the program must not hang but exit
    // with code 1 and name the --server option.
    test::TestProcess app(launchOptions(home, {}, {}));
    const auto code = app.waitForExit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    EXPECT_NE(app.output().find("needs a desktop session"), std::string::npos) << app.output();
    EXPECT_NE(app.output().find("--server"), std::string::npos) << app.output();
}

namespace
{
/** Whether a picture shows something: more than a handful of distinct colours. */
bool showsSomething(const juce::File& png)
{
    // An image that cannot be loaded counts as showing nothing.
    const auto image = juce::ImageFileFormat::loadFrom(png);
    if (!image.isValid())
        return false;
    std::set<juce::uint32> colours;
    // Every 7th pixel in both directions is sampled: a 1500×900 picture gives 215 × 129 = 27735
    // samples, and it passes only with more than 12 distinct ARGB values, so a flat or nearly flat
    // picture fails.
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert(image.getPixelAt(x, y).getARGB());
    return colours.size() > 12;
}
} // namespace

// The screenshot modes on a JACK server: every picture is written at its size and shows
// something; the demo session never reaches the player's saved session.
TEST(ApplicationCommandLine, SnapshotAndShowcaseWriteTheirPictures)
{
    test::XvfbServer x;
    ASSERT_TRUE(x.isRunning());
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    struct Picture
    {
        const char* file;
        // Only a positive size is checked; the strips are checked for width alone.
        int width, height; // 0: any
    };
    // Each mode runs in a fresh home and writes into its own shots folder.
    const std::vector<std::pair<const char*, std::vector<Picture>>> modes {
        { "--snapshot", { { "main.png", 1500, 900 }, { "eq.png", 920, 470 } } },
        { "--showcase",
          { { "main.png", 1500, 900 },
            { "eq.png", 920, 470 },
            { "strip-audio.png", 80, 0 },
            { "strip-instrument.png", 80, 0 },
            { "strip-aux.png", 80, 0 },
            { "strip-bandmate.png", 80, 0 },
            { "strip-band-send.png", 80, 0 },
            { "strip-stereo-out.png", 80, 0 },
            { "band-panel.png", 270, 0 },
            { "plugin-window.png", 0, 0 },
            { "tuner.png", 0, 0 },
            { "new-tracks.png", 0, 0 },
            { "host-dialog.png", 0, 0 },
            { "join-dialog.png", 0, 0 },
            { "invite-sheet.png", 0, 0 },
            { "welcome-sheet.png", 0, 0 },
            { "settings-audio.png", 780, 620 },
            { "settings-midi.png", 780, 620 },
            { "settings-network.png", 780, 620 },
            { "settings-plugins.png", 780, 620 },
            { "settings-general.png", 780, 620 } } },
    };
    for (const auto& [sw, pictures] : modes)
    {
        SCOPED_TRACE(sw);
        test::TempDir home;
        const auto shots = juce::File(home.path()).getChildFile("shots");
        auto options = launchOptions(home, x.getDisplay(), jack.getName(),
                                     { sw, shots.getFullPathName().toStdString() });
        options.errorFile = home.path() + "/errors.txt"; // the audio libraries may talk there
        test::TestProcess app(options);
        // These modes end by themselves once their pictures are written, so only the exit is
        // awaited, with a longer limit than the other launches.
        const auto code = app.waitForExit(60s);
        ASSERT_TRUE(code.has_value()) << app.output();
        EXPECT_EQ(*code, 0) << app.output();
        for (const auto& p : pictures)
        {
            SCOPED_TRACE(p.file);
            const auto file = shots.getChildFile(p.file);
            ASSERT_TRUE(file.existsAsFile()) << app.output();
            const auto image = juce::ImageFileFormat::loadFrom(file);
            ASSERT_TRUE(image.isValid());
            if (p.width > 0)
            {
                EXPECT_EQ(image.getWidth(), p.width);
            }
            if (p.height > 0)
            {
                EXPECT_EQ(image.getHeight(), p.height);
            }
            EXPECT_TRUE(showsSomething(file)) << "not blank";
            // Only the showcase mode is expected to report each written file, by full path,
            // followed by " (".
            if (std::string(sw) == "--showcase")
            {
                EXPECT_NE(app.output().find("SHOWCASE: wrote " + file.getFullPathName().toStdString() + " ("),
                          std::string::npos);
            }
            // Artifact names drop the leading "--", e.g. "showcase-strip-audio".
            test::XvfbServer::saveArtifact(image, std::string(sw).substr(2) + "-"
                                                      + file.getFileNameWithoutExtension().toStdString());
        }
        if (std::string(sw) == "--showcase")
        {
            // A size over 100000 bytes tells a real recording from an empty or header-only WAV
            // file.
            EXPECT_GT(shots.getChildFile("showcase-take.wav").getSize(), 100000) << "the short recording";
        }
        // Both modes must leave the home without a Session.xml.
        EXPECT_FALSE(settingsFile(home).getSiblingFile("Session.xml").exists()) << "no session saved";
    }
}

// A plain second launch hands its command line over and exits at once; the first keeps running.
// Launches with "--" are never forwarded.
TEST(ApplicationCommandLine, ASecondPlainLaunchIsHandedToTheFirst)
{
    test::XvfbServer x;
    ASSERT_TRUE(x.isRunning());
    test::TempDir home;

    // No JACK name is given, so the first instance runs without an audio device.
    test::TestProcess first(launchOptions(home, x.getDisplay(), {}));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(test::waitUntil(
        [&] { return juce::File(home.path()).getChildFile(".config/Ensemblo/instance.socket").exists(); },
        20s))
        << first.output();

    // Without an audio device the window holds still, until the handed-over command line shows.
    juce::Image still;
    // Settled means two screenshots 600 ms apart are identical; if that never happens, the test
    // goes on and only skips the wait for the dialog to be drawn.
    const bool settled = test::waitUntil(
        [&]
        {
            still = x.screenshot();
            std::this_thread::sleep_for(600ms);
            return test::countDifferentPixels(still, x.screenshot()) == 0;
        },
        20s);

    // The second launch gets its own output file, so its text stays apart from the first
    // instance's.
    auto secondOptions = launchOptions(home, x.getDisplay(), {}, { "ensemblo://EN-abc" });
    secondOptions.outputFile = home.path() + "/second.txt";
    test::TestProcess second(secondOptions);
    const auto code = second.waitForExit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << second.output();

    // The invite link opens the first instance's join dialog, filled in with the code.
    EXPECT_TRUE(test::waitUntil([&] { return !x.windowBounds("Join").isEmpty(); }, 10s))
        << "the first instance never opened its join dialog for the handed-over link";
    if (settled) // a picture with the dialog drawn in it
        test::waitUntil([&] { return test::countDifferentPixels(still, x.screenshot()) > 0; }, 5s);
    test::XvfbServer::saveArtifact(x.screenshot(), "second-launch-handed-over");

    // A "--" mode is not handed over: it must run on its own beside the open instance and write
    // its pictures.
    auto modeOptions = launchOptions(home, x.getDisplay(), {}, { "--showcase", home.path() + "/shots" });
    modeOptions.outputFile = home.path() + "/mode.txt";
    test::TestProcess mode(modeOptions);
    const auto modeCode = mode.waitForExit(30s);
    ASSERT_TRUE(modeCode.has_value());
    EXPECT_EQ(*modeCode, 0) << "a command-line mode runs beside the open instance";
    EXPECT_TRUE(juce::File(home.path()).getChildFile("shots/main.png").existsAsFile()) << mode.output();

    // The first instance must have survived both later launches before it is quit.
    EXPECT_TRUE(first.isRunning());
    first.signal(SIGTERM);
    const auto firstCode = first.waitForExit(20s);
    ASSERT_TRUE(firstCode.has_value());
    EXPECT_EQ(*firstCode, 0) << first.output();
}

} // namespace kt
