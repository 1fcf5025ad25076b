#include "net/JamServer.h"

#include "TempDir.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kt
{
namespace
{
std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> v;
    float x;
    while (in.read(reinterpret_cast<char*>(&x), sizeof(x)))
        v.push_back(x);
    return v;
}

/** The frequency of the tone in a recording (zero crossings over its whole length), in Hz. */
double toneFrequency(const std::vector<float>& x, double rate)
{
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t n = 1; n < x.size(); ++n)
        if (x[n - 1] < 0.0f && x[n] >= 0.0f)
        {
            if (crossings == 0)
                first = n;
            last = n;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (double) (last - first) : 0.0;
}

/** The share of 2.5 ms windows below half the median window's RMS: time the tone was not there. */
double dropoutShare(const std::vector<float>& x, double rate)
{
    const auto window = (size_t) (rate * 0.0025);
    std::vector<double> rms;
    for (size_t n = 0; n + window <= x.size(); n += window)
    {
        double s = 0.0;
        for (size_t i = n; i < n + window; ++i)
            s += (double) x[i] * x[i];
        rms.push_back(std::sqrt(s / (double) window));
    }
    if (rms.empty())
        return 1.0;
    auto sorted = rms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    return (double) std::count_if(rms.begin(), rms.end(), [&](double r) { return r < 0.5 * median; })
           / (double) rms.size();
}

/** The rate a player's server truly ran at over its recording, as the player printed it. */
double ranAt(const std::string& output)
{
    const auto at = output.find("ran at ");
    return at == std::string::npos ? 0.0 : std::atof(output.c_str() + at + 7);
}

struct Player
{
    int rate;
    const char* name;
    double tone;
    std::string file;
    std::unique_ptr<test::TestProcess> process;
};

/** One jam of the two players through a server of its own; false (with a failure) if a player
    did not run it through. */
bool jam(Player (&players)[2])
{
    JamServer server;
    juce::String error;
    EXPECT_TRUE(server.start({ "Rates", "pw", 0, 8 }, error)) << error.toStdString();
    if (!server.isRunning())
        return false;
    for (auto& p : players)
    {
        test::TestProcess::Options o;
        o.args = { WITH_OWN_SHM,
                   JAM_PLAYER,
                   std::to_string(p.rate),
                   std::to_string(server.getPort()),
                   p.name,
                   std::to_string(p.tone),
                   "4",
                   p.file };
        o.outputFile = p.file + ".log";
        p.process = std::make_unique<test::TestProcess>(o);
        EXPECT_TRUE(p.process->started());
        if (!p.process->started())
            return false;
    }
    bool ok = true;
    for (auto& p : players)
    {
        const auto code = p.process->waitForExit(std::chrono::seconds(60));
        EXPECT_TRUE(code.has_value()) << p.name << " still runs:\n" << p.process->output();
        EXPECT_EQ(code.value_or(-1), 0) << p.name << ":\n" << p.process->output();
        ok = ok && code.has_value() && *code == 0;
    }
    server.stop();
    return ok;
}
} // namespace

// Two players, each on a JACK server of its own (the dummy driver) and in a mount namespace of its
// own: one at 44.1 kHz, one at 48 kHz. Each plays a tone to the band and records what it hears.
// Each hears the other's tone at its true pitch (440 Hz is not 404 or 479 Hz: the rates were
// converted both ways; the play-out follows how far the two servers truly run apart, so the pitch
// moves by as much, which each player measures) and without gaps. A dummy driver on a loaded machine can run
// percents slow, far beyond any sound card and what the play-out follows (0.4 %): such a run shows nothing
// and is made again, up to three times.
TEST(JamAcrossRates, A44100DeviceJamsWithA48000One)
{
    const auto dir = test::TempDir::sharedRoot();
    constexpr double followed = 0.003; // the servers' drift a run must stay within to count
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        Player players[] = { { 44100, "Ann", 660.0, dir + "/jam-ann.raw", nullptr },
                             { 48000, "Bo", 440.0, dir + "/jam-bo.raw", nullptr } };
        ASSERT_TRUE(jam(players));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Sanitized players run several times slower than the JACK cycles they serve: what they
        // heard tells of the machine, not of the rates. The jam itself (both players joined, heard
        // each other and exited cleanly, with no report from the sanitizer) is what counts here.
        GTEST_SKIP() << "the pitch and gaps are judged in the plain build";
#endif
        // how much faster Bo's server ran than Ann's, each against its own nominal rate
        const double annRan = ranAt(players[0].process->output()) / players[0].rate;
        const double boRan = ranAt(players[1].process->output()) / players[1].rate;
        ASSERT_GT(annRan, 0.5);
        ASSERT_GT(boRan, 0.5);
        const double apart = boRan / annRan - 1.0;
        if (std::abs(apart) > followed)
        {
            std::printf("attempt %d: the two JACK servers ran %+.0f ppm apart (Ann at %.4f, Bo at %.4f of "
                        "their rates): a loaded machine, not a pair of sound cards; again\n",
                        attempt, apart * 1e6, annRan, boRan);
            continue;
        }
        for (int i = 0; i < 2; ++i)
        {
            const auto& me = players[i];
            const auto& other = players[1 - i];
            SCOPED_TRACE(std::string(me.name) + " at " + std::to_string(me.rate) + " Hz hearing " + other.name
                         + ":\n" + me.process->output());
            const auto heard = readFloats(me.file);
            ASSERT_GE(heard.size(), (size_t) (3.0 * me.rate));
            // At its pitch, as far as the servers' drift moves it (at most 0.4 %, what the play-out
            // follows); a rate converted one way only would be 8.8 % off.
            EXPECT_NEAR(toneFrequency(heard, me.rate), other.tone, 0.004 * other.tone);
            EXPECT_LT(dropoutShare(heard, me.rate), 0.01);
        }
        return;
    }
    GTEST_SKIP() << "the dummy JACK servers ran further apart than sound cards do in three runs (a loaded "
                    "machine)";
}

} // namespace kt
