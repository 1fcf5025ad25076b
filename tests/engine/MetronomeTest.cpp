#include "engine/AudioEngine.h"
#include "TestFolders.h"

#include "AllocationGuard.h"
#include "FakeAudioDevice.h"

#include <gtest/gtest.h>

namespace kt
{
namespace
{
juce::PropertySet noSettings;

int64_t fakeNow = 0;
int64_t fakeClock() noexcept
{
    return fakeNow;
}

// An engine with nothing but its click, driven block by block on a clock that follows the
// samples; `run` returns output channel 0.
struct Click
{
    AudioEngine engine { noSettings, test::engineFolders() };
    double rate;
    double clockUs = 1'000'000'000.0;

    explicit Click(double sampleRate = 48000.0) : rate(sampleRate)
    {
        test::FakeAudioDevice device(sampleRate, 128);
        engine.audioDeviceAboutToStart(&device); // (no device manager device: no latency ahead)
        engine.outputLatencyMs = 5.0;
        engine.setClockForTesting(&fakeClock);
        fakeNow = (int64_t) clockUs;
    }

    std::vector<float> run(int samples)
    {
        std::vector<float> out;
        std::vector<float> l(128), r(128);
        float* outs[] = { l.data(), r.data() };
        test::AllocationGuard guard;
        for (int done = 0; done < samples; done += 128)
        {
            fakeNow = (int64_t) clockUs;
            {
                const test::AudioThreadScope audio;
                engine.audioDeviceIOCallbackWithContext(nullptr, 0, outs, 2, 128, {});
            }
            out.insert(out.end(), l.begin(), l.end());
            clockUs += 128.0 / rate * 1e6;
        }
        EXPECT_EQ(guard.violations(), 0) << guard.describe();
        return out;
    }

    // beat 0 on the server's clock, `beatsAgo` beats before now (negative: ahead)
    void followServer(double beatsAgo, int beatsPerBar = 4)
    {
        engine.transport.publish(
            { 120.0f, beatsPerBar, true, true, (int64_t) (clockUs - beatsAgo * 500'000.0) }); // 120 bpm
    }
};

struct ClickSeen
{
    int start, length;
    float peak;
};

// Clicks in a signal: runs of sound separated by silence.
std::vector<ClickSeen> clicksIn(const std::vector<float>& s)
{
    std::vector<ClickSeen> clicks;
    int i = 0;
    const int n = (int) s.size();
    while (i < n)
    {
        if (s[(size_t) i] == 0.0f)
        {
            ++i;
            continue;
        }
        ClickSeen c { i, 0, 0.0f };
        int last = i;
        // a click's sine passes through zero: it ends after 100 silent samples
        while (i < n && i - last < 100)
        {
            if (s[(size_t) i] != 0.0f)
            {
                last = i;
                c.peak = std::max(c.peak, std::abs(s[(size_t) i]));
            }
            ++i;
        }
        c.length = last - c.start + 1;
        clicks.push_back(c);
    }
    return clicks;
}

const float gain = std::pow(10.0f, -6.0f / 20.0f);
} // namespace

TEST(Metronome, ALocalStartClicksFromBeatOne)
{
    Click c;
    c.engine.setTransportRunning(true); // no device: beat 0 is now; the block is heard 5 ms later
    const auto clicks = clicksIn(c.run(3 * 24000));
    ASSERT_GE(clicks.size(), 2u);
    // beat 1 is 24000 samples after beat 0, heard 5 ms (240 samples) early
    EXPECT_NEAR(clicks[0].start, 24000 - 240, 128);
    EXPECT_NEAR(clicks[0].peak, gain * 0.7f, 0.02f) << "an ordinary beat";
    EXPECT_NEAR(clicks[1].start - clicks[0].start, 24000, 128);
}

TEST(Metronome, FollowingTheServer)
{
    struct Case
    {
        const char* name;
        double beatsAgo;
        int beatsPerBar;
        double firstBeat; // the beat of the first click
        std::vector<bool> accents;
    };
    const Case cases[] = {
        { "a start ahead clicks on beat 0 with the accent",
          -0.5,
          4,
          0.0,
          { true, false, false, false, true } },
        { "joining mid-bar waits for the next beat", 2.3, 4, 3.0, { false, true, false } },
        { "three beats per bar", -0.1, 3, 0.0, { true, false, false, true, false, false, true } },
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE(t.name);
        Click c;
        c.followServer(t.beatsAgo, t.beatsPerBar);
        const auto clicks = clicksIn(c.run((int) (24000 * (t.accents.size() + 1))));
        ASSERT_GE(clicks.size(), t.accents.size());
        // heard 5 ms (240 samples) early, as the block reaches the speakers 5 ms later
        const double firstSample = (t.firstBeat - 0.01 - t.beatsAgo) * 24000.0;
        EXPECT_NEAR(clicks[0].start, firstSample, 128);
        for (size_t i = 0; i < t.accents.size(); ++i)
            EXPECT_NEAR(clicks[i].peak, gain * (t.accents[i] ? 1.0f : 0.7f), 0.02f) << "click " << i;
    }
}

TEST(Metronome, LengthsLevelsAndStopping)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        Click c(rate);
        c.followServer(-0.2);
        const auto clicks = clicksIn(c.run(48000));
        ASSERT_FALSE(clicks.empty());
        EXPECT_NEAR(clicks[0].length, (int) (rate * 0.08), 2) << "80 ms";
    }

    Click quiet;
    quiet.engine.metronome.level = -100.0f;
    quiet.followServer(-0.2);
    EXPECT_TRUE(clicksIn(quiet.run(48000)).empty()) << "-100 dB is silent";

    Click off;
    off.engine.metronome.on = false;
    off.followServer(-0.2);
    EXPECT_TRUE(clicksIn(off.run(48000)).empty());

    // stopping during a click lets it finish, and no further click comes
    Click stopping;
    stopping.followServer(-0.01); // beat 0 starts at once (after the 5 ms)
    auto first = stopping.run(1024);
    auto stopped = stopping.engine.transport.getState();
    stopped.running = false;
    stopping.engine.transport.publish(stopped);
    const auto rest = stopping.run(48000);
    first.insert(first.end(), rest.begin(), rest.end());
    const auto clicks = clicksIn(first);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_NEAR(clicks[0].length, 3840, 2);
}

TEST(Metronome, ThePlayHeadFollowsTheTransport)
{
    Click c;
    c.followServer(5.0, 4);
    c.run(128);
    const auto position = c.engine.transport.playHead.getPosition();
    ASSERT_TRUE(position.hasValue());
    EXPECT_TRUE(position->getIsPlaying());
    EXPECT_NEAR(*position->getPpqPosition(), 5.01, 1e-3);
    EXPECT_EQ(*position->getPpqPositionOfLastBarStart(), 4.0);
    EXPECT_EQ(*position->getBpm(), 120.0);
    EXPECT_EQ(position->getTimeSignature()->numerator, 4);
    EXPECT_NEAR(c.engine.transport.beatPosition.load(), 5.01, 1e-3);
}

} // namespace kt
