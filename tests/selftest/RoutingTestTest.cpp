#include "selftest/RoutingTest.h"
#include "TestFolders.h"

#include "engine/AudioEngine.h"

#include "AllocationGuard.h"
#include "TempDir.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace kt
{
namespace
{
const char* const expectedCases[] = {
    "aux 1 shows up once a send targets Bus 1",
    "post-fader send -> Aux -> Stereo Out reaches my output",
    "aux set to 'only me' does not reach the band",
    "aux set to 'band only' is silent in my output",
    "aux set to 'band only' reaches the band bus",
    "aux set to 'everyone' reaches both",
    "post-fader send follows the track fader (fader down = no send)",
    "pre-fader send ignores the track fader",
    "send level -6 dB halves the aux input",
    "muting the track silences its sends",
    "aux fader controls the return level",
    "aux is solo-safe (still heard when another track is soloed)",
};

const char* const expectedSessionCases[] = {
    "track send slot (bus, level, pre) restored",
    "aux name and band routing restored",
};

const char* const expectedBandmateCases[] = {
    "bandmate connected",
    "bandmate -> aux (only me) is heard, e.g. reverb on the drummer",
    "bandmate -> aux that returns to the band is blocked (no echo)",
};

juce::String caseLine(const char* description)
{
    return juce::String("  [ok] ") + juce::String(description).paddedRight(' ', 62) + " (";
}

juce::StringArray lines(const std::string& text)
{
    return juce::StringArray::fromLines(juce::String(text).trimEnd());
}
std::string readAll(std::FILE* file)
{
    std::rewind(file);
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof(buf), file))
        text.append(buf, n);
    return text;
}

// The routing test with every block's audio work marked as audio-thread work.
class WatchedRoutingTest : public RoutingTest
{
public:
    using RoutingTest::RoutingTest;

protected:
    void enterAudioThread() override { audio.emplace(); }
    void leaveAudioThread() override { audio.reset(); }

private:
    std::optional<test::AudioThreadScope> audio;
};
} // namespace

// The program's own mode, as a user runs it: no display, no audio device, a report and exit 0.
TEST(RoutingSelfTest, TheProgramReportsEveryCaseAndPasses)
{
    test::TempDir home;
    test::TestProcess::Options o;
    o.args = { ENSEMBLO_APP_PATH, "--test-routing" };
    o.env["HOME"] = home.path();
    o.unsetEnv = { "DISPLAY" };
    o.outputFile = home.path() + "/report.txt";
    o.errorFile = home.path() + "/errors.txt";
    test::TestProcess app(o);
    const auto code = app.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value()) << "did not exit by itself";
    EXPECT_EQ(*code, 0) << app.output() << app.errors();

    const auto report = lines(app.output());
    ASSERT_EQ(report.size(), 22) << app.output();
    EXPECT_EQ(report[0], "Aux routing");
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_TRUE(report[i + 1].startsWith(caseLine(expectedCases[i]))) << report[i + 1];
        EXPECT_TRUE(report[i + 1].endsWith(")"));
    }
    EXPECT_EQ(report[13], "Session save / restore");
    EXPECT_TRUE(report[14].startsWith(caseLine(expectedSessionCases[0]))) << report[14];
    EXPECT_TRUE(report[14].endsWith("(-3.000)")) << report[14];
    EXPECT_TRUE(report[15].startsWith(caseLine(expectedSessionCases[1]))) << report[15];
    EXPECT_EQ(report[16], "Bandmate sends");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(report[i + 17].startsWith(caseLine(expectedBandmateCases[i]))) << report[i + 17];
    EXPECT_EQ(report[20], "");
    EXPECT_EQ(report[21], "ALL ROUTING TESTS PASSED");
    EXPECT_FALSE(juce::File(home.path()).getChildFile(".config/Ensemblo/Session.xml").exists())
        << "the self-test saves nothing";
}

// A broken mix is reported case by case, with the number of failures at the end.
TEST(RoutingSelfTest, FailuresAreReportedAndCounted)
{
    juce::PropertySet noSettings;
    AudioEngine engine(noSettings, test::engineFolders());
    engine.outputPair = 4; // nothing reaches the two outputs the test listens to

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const int failures = RoutingTest(engine, out, 0).run(); // any free port for its jam
    const auto text = readAll(out);
    std::fclose(out);

    // cases 2, 6 and 12 listen to the output
    EXPECT_EQ(failures, 3) << text;
    const auto report = lines(text);
    EXPECT_TRUE(report[2].startsWith("  [FAIL] post-fader send -> Aux -> Stereo Out reaches my output"));
    EXPECT_TRUE(report[2].endsWith("(0.000)"));
    EXPECT_EQ(report[report.size() - 1], "3 ROUTING TEST(S) FAILED");
}

// Every case, the bandmate runs with a real server and two clients included, allocates and frees
// nothing in the mixer's callback or in the drummer's outgoing audio.
TEST(RoutingSelfTest, NothingIsAllocatedOnTheAudioThread)
{
    juce::PropertySet noSettings;
    AudioEngine engine(noSettings, test::engineFolders());
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);

    test::AllocationGuard guard;
    const int failures = WatchedRoutingTest(engine, out, 0).run();
    const auto text = readAll(out);
    std::fclose(out);

    EXPECT_EQ(failures, 0) << text;
    EXPECT_NE(text.find("bandmate -> aux (only me) is heard"), std::string::npos);
    EXPECT_EQ(guard.violations(), 0) << guard.describe();
}

} // namespace kt
