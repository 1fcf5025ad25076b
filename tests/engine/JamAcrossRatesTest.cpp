#include "net/JamServer.h"

#include "TempDir.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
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
} // namespace

// Two players, each on a JACK server of its own (the dummy driver) and in a mount namespace of its
// own: one at 44.1 kHz, one at 48 kHz. Each plays a tone to the band and records what it hears.
// Each hears the other's tone at its true pitch (440 Hz is not 404 or 479 Hz: the rates were
// converted both ways) and without gaps.
TEST(JamAcrossRates, A44100DeviceJamsWithA48000One)
{
    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Rates", "pw", 0, 8 }, error)) << error.toStdString();
    const auto dir = test::TempDir::sharedRoot();
    struct Player
    {
        int rate;
        const char* name;
        double tone;
        std::string file;
        std::unique_ptr<test::TestProcess> process;
    };
    Player players[] = { { 44100, "Ann", 660.0, dir + "/jam-ann.raw", nullptr },
                         { 48000, "Bo", 440.0, dir + "/jam-bo.raw", nullptr } };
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
        o.outputFile = dir + "/jam-" + p.name + ".log";
        p.process = std::make_unique<test::TestProcess>(o);
        ASSERT_TRUE(p.process->started());
    }
    for (auto& p : players)
    {
        const auto code = p.process->waitForExit(std::chrono::seconds(60));
        ASSERT_TRUE(code.has_value()) << p.name << " still runs:\n" << p.process->output();
        ASSERT_EQ(*code, 0) << p.name << ":\n" << p.process->output();
    }
    server.stop();

    for (int i = 0; i < 2; ++i)
    {
        const auto& me = players[i];
        const auto& other = players[1 - i];
        SCOPED_TRACE(std::string(me.name) + " at " + std::to_string(me.rate) + " Hz hearing " + other.name
                     + ":\n" + me.process->output());
        const auto heard = readFloats(me.file);
        ASSERT_GE(heard.size(), (size_t) (3.5 * me.rate));
        EXPECT_NEAR(toneFrequency(heard, me.rate), other.tone, 0.5);
        EXPECT_LT(dropoutShare(heard, me.rate), 0.01);
    }
}

} // namespace kt
