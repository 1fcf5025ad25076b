/*
 * Runs the program in its --test-plugin mode as a child process against a test JACK server and
 * checks the report lines it prints. It also calls PluginTest::find directly on a PluginHost to
 * check which candidate wins. runPluginTest gives the child a fresh temporary HOME and points it
 * at the server. It removes DISPLAY and XDG_CONFIG_HOME, captures stdout and stderr to files and
 * waits up to 60 s for the child to exit.
 */
#include "selftest/PluginTest.h"
#include "plugins/PluginHost.h"

#include "JackServer.h"
#include "TempDir.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

struct Run
{
    // Empty when the child had not exited within the wait.
    std::optional<int> code;
    std::string output, errors;
};

Run runPluginTest(const test::JackServer& jack, const std::string& name)
{
    test::TempDir home;
    test::TestProcess::Options o;
    o.args = { ENSEMBLO_APP_PATH, "--test-plugin", name };
    // A new temporary HOME each run, so nothing a run writes under HOME is there for the next.
    o.env["HOME"] = home.path();
    o.env["JACK_DEFAULT_SERVER"] = jack.getName();
    o.unsetEnv = { "DISPLAY", "XDG_CONFIG_HOME" };
    o.outputFile = home.path() + "/report.txt";
    o.errorFile = home.path() + "/errors.txt";
    test::TestProcess app(o);
    Run run;
    run.code = app.waitForExit(60s);
    run.output = app.output();
    run.errors = app.errors();
    return run;
}

juce::StringArray lines(const std::string& text)
{
    // trimEnd drops the final newline, so the split has no empty last line.
    return juce::StringArray::fromLines(juce::String(text).trimEnd());
}
} // namespace

// The program's own mode on a real audio device: a real LV2 instrument plays the chord.
TEST(PluginSelfTest, ARealInstrumentProducesAudio)
{
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    const auto run = runPluginTest(jack, "nekobi");
    ASSERT_TRUE(run.code.has_value()) << "did not exit by itself";
    EXPECT_EQ(*run.code, 0) << run.output << run.errors;

    const auto report = lines(run.output);
    // Exactly five report lines: candidate, found, load, running settings and the chord's result.
    ASSERT_EQ(report.size(), 5) << run.output;
    EXPECT_EQ(report[0], "PLUGIN TEST: candidate 'Nekobi' (http://distrho.sf.net/plugins/Nekobi)");
    EXPECT_EQ(report[1],
              "PLUGIN TEST: found Nekobi by Sean Bolton, falkTX (LV2, instrument=1, 0 in / 1 out)");
    // The trailing space after "OK" belongs to the expected line.
    EXPECT_EQ(report[2], "PLUGIN TEST: load OK ");
    EXPECT_EQ(report[3],
              "PLUGIN TEST: running with 0 in / 1 out, latency 0 samples, sample rate 48000, block 128");
    // The peak figure varies from run to run, so only the text around it is matched.
    EXPECT_TRUE(report[4].startsWith("PLUGIN TEST: MIDI chord -> output peak ")) << report[4];
    EXPECT_TRUE(report[4].endsWith(" dBFS  =>  AUDIO PRODUCED")) << report[4];
}

TEST(PluginSelfTest, ANameMatchingNothingExitsWith1)
{
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    const auto run = runPluginTest(jack, "No Such Plugin");
    ASSERT_TRUE(run.code.has_value());
    EXPECT_EQ(*run.code, 1);
    EXPECT_EQ(run.output, "PLUGIN TEST: 'No Such Plugin' not found as an LV2 or VST3 plug-in\n");
}

// The choice among candidates: an instrument beats an effect, an exact name beats a partial one,
// and an instrument with the exact name ends the search.
TEST(PluginSelfTest, TheChoiceRules)
{
    test::TempDir dir;
    PluginHost host(juce::File(dir.path()).getChildFile("PluginList.xml"), nullptr);
    struct Case
    {
        const char* asked;
        const char* chosen;
        const char* format;
        bool instrument;
        // Zero means the number of reported candidate lines is not checked.
        int candidates;
    };
    const Case cases[] = {
        { "kars", "Kars", "LV2", true, 1 },         // exact instrument: the search stops at once
        { "ZamComp", "ZamComp", "VST3", false, 4 }, // exact names, the last one found wins
        { "Zam", "ZaMaximX2", "LV2", false, 0 },    // partial names only: the first stays
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.asked);
        juce::StringArray reported;
        const auto choice =
            PluginTest::find(host, c.asked, [&](const juce::String& line) { reported.add(line); });
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(choice->name, c.chosen);
        EXPECT_EQ(choice->pluginFormatName, c.format);
        EXPECT_EQ(choice->isInstrument, c.instrument);
        if (c.candidates > 0)
        {
            EXPECT_EQ(reported.size(), c.candidates) << reported.joinIntoString("");
        }
    }
}

} // namespace kt
