#include "engine/BandmatePlayout.h"
#include "net/AudioCodec.h"
#include "net/JitterBuffer.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kt
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int frame = 120;
constexpr int block = 128;
constexpr double toneHz = 440.0;
constexpr float toneLevel = 0.5f;

/**
    A sender and a listener on simulated clocks, with the real jitter buffer, codec, resampler and
    loop between them. The sender's card runs `senderPpm` fast against true time and sends a 440 Hz
    tone in frames of 2.5 ms of its own clock (16-bit PCM), each arriving 1 ms after it was sent.
    The listener's card runs at `rate`, `listenerPpm` fast, and plays blocks of 128 samples.
*/
struct Duet
{
    double senderPpm = 0.0, rate = 48000.0, listenerPpm = 0.0;
    std::unique_ptr<JitterBuffer> buffer = std::make_unique<JitterBuffer>();
    BandmatePlayout playout;
    AudioEncoder encoder;
    uint32_t seq = 1000;
    int64_t sentSamples = 0; // of the tone
    double nextSendS = 0.0, nowS = 0.0;
    double holdUntilS = -1.0; // the network holds frames sent before this, then lets them go together
    struct Held
    {
        uint32_t seq;
        std::vector<uint8_t> payload;
    };
    std::vector<Held> held;
    std::vector<float> heard; // the left channel, block after block
    std::vector<float> left = std::vector<float>(block), right = std::vector<float>(block);

    int channels = 1;

    Duet(double sender, double deviceRate, double listener, int streamChannels = 1)
        : senderPpm(sender), rate(deviceRate), listenerPpm(listener), channels(streamChannels)
    {
        encoder.init({ CodecType::pcm16, channels, frame, 0 });
        playout.prepare(rate, 512);
        heard.reserve(1 << 22);
    }

    /** Radians a sample of the tone as the listener hears it. */
    double heardW() const
    {
        return 2.0 * pi * toneHz * (1.0 + senderPpm * 1e-6) / (rate * (1.0 + listenerPpm * 1e-6));
    }

    double pathS = 0.001;        // how long a frame takes to arrive, as it leaves
    bool tellPathChange = false; // the first frame that comes the new way tells the buffer
    struct OnTheWay
    {
        double arrivalS, pathS;
        uint32_t seq;
        std::vector<uint8_t> payload;
    };
    std::vector<OnTheWay> onTheWay; // in the order they arrive

    void send()
    {
        // a frame leaves once its last sample has been captured
        while (nextSendS + frame / (48000.0 * (1.0 + senderPpm * 1e-6)) <= nowS)
        {
            float samples[frame];
            for (int i = 0; i < frame; ++i)
                samples[i] =
                    toneLevel * (float) std::sin(2.0 * pi * toneHz * (double) (sentSamples + i) / 48000.0);
            sentSamples += frame;
            nextSendS += frame / (48000.0 * (1.0 + senderPpm * 1e-6));
            uint8_t payload[Codec::maxPayload];
            const int length = encoder.encode(samples, samples, payload);
            OnTheWay f { nextSendS + pathS, pathS, seq++, std::vector<uint8_t>(payload, payload + length) };
            // a shorter way: later frames overtake the ones still on the longer one
            auto at = onTheWay.end();
            while (at != onTheWay.begin() && std::prev(at)->arrivalS > f.arrivalS)
                --at;
            onTheWay.insert(at, std::move(f));
        }
        size_t arrived = 0;
        for (; arrived < onTheWay.size() && onTheWay[arrived].arrivalS <= nowS; ++arrived)
        {
            const auto& f = onTheWay[arrived];
            if (f.arrivalS - f.pathS < holdUntilS)
            {
                held.push_back({ f.seq, f.payload });
                continue;
            }
            for (const auto& h : held)
                buffer->push(h.seq, Codec::pcm16, 1, frame, h.payload.data(), (int) h.payload.size(),
                             f.arrivalS * 1000.0);
            held.clear();
            buffer->push(f.seq, Codec::pcm16, 1, frame, f.payload.data(), (int) f.payload.size(),
                         f.arrivalS * 1000.0);
            if (tellPathChange && f.pathS == pathS)
            {
                buffer->notePathChange(); // as the client does on the first direct frame
                tellPathChange = false;
            }
        }
        onTheWay.erase(onTheWay.begin(), onTheWay.begin() + (std::ptrdiff_t) arrived);
    }

    void play(double seconds, bool keep)
    {
        const double blockS = block / (rate * (1.0 + listenerPpm * 1e-6));
        for (const double end = nowS + seconds; nowS < end; nowS += blockS)
        {
            send();
            {
                // only the play-out runs as the audio thread would; the simulated network is the test's
                const test::AudioThreadScope audio;
                playout.render(*buffer, left.data(), right.data(), block);
            }
            if (keep)
                heard.insert(heard.end(), left.begin(), left.end());
        }
    }

    int missing() const { return buffer->lost.load() + buffer->underruns.load() + buffer->dropped.load(); }

    /** The largest residual of the two-tap sine predictor over what was heard, against the tone. */
    double worstBreak(size_t from = 2) const
    {
        const double c = 2.0 * std::cos(heardW());
        double worst = 0.0;
        for (size_t n = std::max<size_t>(from, 2); n < heard.size(); ++n)
            worst = std::max(worst, std::abs((double) heard[n] - c * heard[n - 1] + heard[n - 2]));
        return worst / toneLevel;
    }
};
} // namespace

// Two cards up to 2000 ppm apart, or a device at another rate than the network's: once the loop has
// found the sender's clock, nothing is skipped or concealed for minutes, the tone never breaks its
// cycle while the ratio moves, the delay stays where it settled, and the estimate of the sender's
// clock is the true one.
TEST(BandmatePlayout, FollowsTheSendersClockWithoutSkippingOrConcealing)
{
    struct Case
    {
        double sender, rate, listener;
    };
    for (const auto& c :
         { Case { 1000.0, 48000.0, 0.0 }, Case { -1000.0, 48000.0, 0.0 }, Case { 0.0, 48000.0, 2000.0 },
           Case { 50.0, 44100.0, -50.0 }, Case { -250.0, 96000.0, 0.0 }, Case { 250.0, 88200.0, 0.0 } })
    {
        SCOPED_TRACE("sender " + std::to_string(c.sender) + " ppm, listener " + std::to_string(c.rate)
                     + " Hz " + std::to_string(c.listener) + " ppm");
        Duet d(c.sender, c.rate, c.listener);
        d.play(15.0, false);
        ASSERT_TRUE(d.buffer->playing.load());
        const int missingBefore = d.missing();
        d.play(30.0, true);
        const double firstMs = d.playout.bufferedMs.load();
        d.play(45.0, true);
        EXPECT_EQ(d.missing(), missingBefore) << "a frame skipped or concealed for the clocks";
        EXPECT_LT(d.worstBreak(), 0.002) << "a broken cycle";
        EXPECT_NEAR(d.playout.bufferedMs.load(), firstMs, 0.5) << "the delay crept";
        const double relative = ((1.0 + c.sender * 1e-6) / (1.0 + c.listener * 1e-6) - 1.0) * 1e6;
        EXPECT_NEAR(d.playout.clockPpm.load(), relative, 5.0);
        EXPECT_GT(d.playout.resamplerMs.load(), 0.3f);
        EXPECT_LT(d.playout.resamplerMs.load(), 0.8f);
    }
}

// A stall on the network (200 ms of frames held, then let go together) is caught up by the jitter
// buffer's own rules; the play-out goes on through it with the clock it knew, and is whole again
// right after. A new sender in the slot (its numbers jump) starts the clock estimate afresh and the
// first sound of it comes after silence, none of the last sender's. Nothing of this allocates on
// the audio thread.
TEST(BandmatePlayout, StallsAndNewSendersStartCleanly)
{
    Duet d(600.0, 48000.0, 0.0);
    test::AllocationGuard guard;
    d.play(40.0, false);
    ASSERT_NEAR(d.playout.clockPpm.load(), 600.0, 10.0);

    d.holdUntilS = d.nowS + 0.2;
    const auto before = d.buffer->getPlayOutEvents();
    const size_t stallAt = d.heard.size();
    d.play(0.4, true);
    const auto after = d.buffer->getPlayOutEvents();
    EXPECT_GT(after.jumps + after.starts, before.jumps + before.starts) << "caught up, or started again";
    EXPECT_NEAR(d.playout.clockPpm.load(), 600.0, 20.0) << "the same sender: the clock estimate stays";
    const int missingAfterStall = d.missing();
    d.play(20.0, true);
    EXPECT_EQ(d.missing(), missingAfterStall);
    const auto settledFrom = stallAt + (size_t) (3.0 * d.rate); // three seconds after the stall
    EXPECT_LT(d.worstBreak(settledFrom), 0.002) << "whole again after the stall";

    // another sender: its numbers jump, its clock is another one
    d.seq += 50000;
    d.senderPpm = -400.0;
    const size_t newAt = d.heard.size();
    d.play(0.05, true);
    EXPECT_EQ(d.buffer->getPlayOutEvents().resets, 1u);
    EXPECT_LT(std::abs(d.playout.clockPpm.load()), 300.0f) << "the estimate started over";
    // the last sender's sound stops and the new one fades in from silence: somewhere in between
    // the output is quiet (the tone sounds at 0.5)
    float quietest = 1.0f;
    for (size_t n = newAt; n + 16 <= d.heard.size(); n += 4)
    {
        float loudest = 0.0f;
        for (size_t i = n; i < n + 16; ++i)
            loudest = std::max(loudest, std::abs(d.heard[i]));
        quietest = std::min(quietest, loudest);
    }
    EXPECT_LT(quietest, 0.05f);
    d.play(60.0, false);
    EXPECT_NEAR(d.playout.clockPpm.load(), -400.0, 10.0);
    EXPECT_EQ(guard.violations(), 0) << guard.describe();
}

// A network that holds the frames back now and then (40 ms every 2 s, as Wi-Fi does): the jitter
// buffer runs dry, and catches up when the held frames come in together. Its running down before
// each catch-up is no spread of the arrivals: the level the play-out holds between the bursts stays
// where the clean network put it, and after each catch-up it is back there within a second, not
// seconds later.
TEST(BandmatePlayout, BurstsNeitherDeepenTheDelayNorTakeSecondsToRecover)
{
    Duet d(80.0, 48000.0, 0.0);
    d.play(20.0, false);
    ASSERT_TRUE(d.buffer->playing.load());
    const double cleanMs = d.playout.bufferedMs.load();
    const double cleanSetPointMs = d.playout.setPointMs.load();

    const uint32_t jumpsBefore = d.buffer->getPlayOutEvents().jumps;
    double worstSetPointMs = 0.0, worstSettledMs = 0.0;
    for (int burst = 0; burst < 12; ++burst)
    {
        d.holdUntilS = d.nowS + 0.04;
        d.play(1.0, false); // the hold, the catch-up and a second after it
        if (burst >= 4)     // once the buffer has seen a few
            worstSettledMs = std::max(worstSettledMs, std::abs(d.playout.bufferedMs.load() - cleanMs));
        d.play(1.0, false);
        if (burst >= 4)
            worstSetPointMs = std::max(worstSetPointMs, d.playout.setPointMs.load() - cleanSetPointMs);
    }
    EXPECT_GT(d.buffer->getPlayOutEvents().jumps, jumpsBefore) << "the held frames were caught up";
    EXPECT_LT(worstSetPointMs, 1.0) << "the bursts raised the level the play-out holds";
    EXPECT_LT(worstSettledMs, 1.0) << "a second after a burst the level was not back (clean " << cleanMs
                                   << " ms)";
}

// A bandmate's stream that moves from the server's relay (40 ms on the way) to a direct path
// (2 ms): the jitter buffer, told so, drops the 15 frames it now holds too many in one jump; the
// play-out takes the new level at once (no slow pull back from it), goes on with the sender's clock
// it knew, and the tone is whole again right after, with nothing concealed but the jump.
TEST(BandmatePlayout, AShorterWayIsTakenInOneJumpWithTheClockKept)
{
    Duet d(300.0, 48000.0, 0.0);
    d.pathS = 0.040;
    d.play(30.0, false);
    ASSERT_TRUE(d.buffer->playing.load());
    const double settledMs = d.buffer->bufferedSamples() * 1000.0 / 48000.0;
    const int missingBefore = d.missing() - d.buffer->dropped.load();
    const int droppedBefore = d.buffer->dropped.load();
    const uint32_t jumpsBefore = d.buffer->getPlayOutEvents().jumps;

    d.pathS = 0.002;
    d.tellPathChange = true;
    const size_t switchAt = d.heard.size();
    d.play(0.05, true);
    EXPECT_EQ(d.buffer->getPlayOutEvents().jumps, jumpsBefore + 1) << "one jump";
    EXPECT_GE(d.buffer->dropped.load() - droppedBefore, 14);
    EXPECT_LT(d.buffer->bufferedSamples() * 1000.0 / 48000.0, settledMs + 2.5 * 2)
        << "the surplus is gone 50 ms after the switch";
    d.play(10.0, true);
    EXPECT_EQ(d.missing() - d.buffer->dropped.load(), missingBefore)
        << "nothing concealed for lack of frames";
    EXPECT_NEAR(d.playout.clockPpm.load(), 300.0, 20.0) << "the sender's clock is kept";
    EXPECT_NEAR(d.buffer->bufferedSamples() * 1000.0 / 48000.0, settledMs, 2.5)
        << "the level stays where the jump put it";
    EXPECT_LT(d.worstBreak(switchAt + (size_t) (0.5 * d.rate)), 0.002) << "whole again after the jump";
}

// This player's device stalls for 40 ms while the frames keep coming (its callback came late): the
// 16 frames the buffer now holds too many are dropped in one jump within a fraction of a second,
// not played off at the loop's pace over many seconds, and the sender's clock is kept.
TEST(BandmatePlayout, ASurplusFromAStalledDeviceIsDroppedAtOnce)
{
    Duet d(-150.0, 48000.0, 0.0);
    d.play(30.0, false);
    ASSERT_TRUE(d.buffer->playing.load());
    const double settledMs = d.playout.bufferedMs.load();
    const uint32_t jumpsBefore = d.buffer->getPlayOutEvents().jumps;

    d.nowS += 0.040; // the device's blocks of those 40 ms never came
    d.send();
    d.play(1.0, false);
    EXPECT_EQ(d.buffer->getPlayOutEvents().jumps, jumpsBefore + 1) << "one jump";
    EXPECT_NEAR(d.playout.bufferedMs.load(), settledMs, 2.0) << "the surplus is gone a second later";
    EXPECT_NEAR(d.playout.clockPpm.load(), -150.0, 20.0) << "the sender's clock is kept";
}

// A shorter hiccup: this player's device misses two blocks (5.3 ms), two frames too many in the
// buffer. They are played off, not jumped over: nothing dropped or concealed, the tone never breaks
// its cycle, and the level is back within 3 s (the slow loop alone would take half a minute).
TEST(BandmatePlayout, ASmallSurplusIsPlayedOffSmoothlyAndQuickly)
{
    Duet d(300.0, 48000.0, 0.0);
    d.play(30.0, false);
    ASSERT_TRUE(d.buffer->playing.load());
    const double settledMs = d.playout.bufferedMs.load();
    const int missingBefore = d.missing();
    const uint32_t jumpsBefore = d.buffer->getPlayOutEvents().jumps;

    d.nowS += 2 * block / 48000.0; // the device's next two blocks never came
    d.send();
    d.play(3.0, true);
    EXPECT_EQ(d.buffer->getPlayOutEvents().jumps, jumpsBefore) << "no jump";
    EXPECT_EQ(d.missing(), missingBefore) << "nothing dropped or concealed";
    EXPECT_LT(d.worstBreak(), 0.002) << "a broken cycle while it was played off";
    EXPECT_NEAR(d.playout.bufferedMs.load(), settledMs, 0.8) << "the level is back";
    EXPECT_NEAR(d.playout.clockPpm.load(), 300.0, 20.0) << "the sender's clock is kept";
}

// A stream's start: the buffer begins at its depth, and as soon as the dips of the arrivals have
// shown where the level may go, the play-out is there (whole frames dropped in one jump while the
// stream has just begun, the rest played off quickly), not half a millisecond a second later for
// many seconds; from then on nothing is dropped or concealed and the tone never breaks.
TEST(BandmatePlayout, AStreamStartsAtTheLevelItsArrivalsNeed)
{
    Duet d(0.0, 48000.0, 0.0);
    d.play(4.0, false);
    ASSERT_TRUE(d.buffer->playing.load());
    const double early = d.playout.bufferedMs.load();
    const int missingEarly = d.missing();
    EXPECT_LE(d.buffer->getPlayOutEvents().jumps, 1u) << "at most one jump";
    d.play(26.0, true);
    EXPECT_NEAR(early, d.playout.bufferedMs.load(), 0.8) << "at its level four seconds in";
    EXPECT_EQ(d.missing(), missingEarly) << "nothing dropped or concealed after";
    EXPECT_LT(d.worstBreak(), 0.002);
    EXPECT_NEAR(d.playout.clockPpm.load(), 0.0, 20.0);
}

// Now and then a frame comes too late and the buffer makes one up: the stream goes on a frame later.
// The loop takes that frame back without taking it for a faster sender: the estimate of the
// sender's clock stays where it is through a minute of such late frames.
TEST(BandmatePlayout, LateFramesDoNotMoveTheClockEstimate)
{
    Duet d(-100.0, 48000.0, 0.0);
    d.play(20.0, false);
    ASSERT_TRUE(d.buffer->playing.load());
    ASSERT_NEAR(d.playout.clockPpm.load(), -100.0, 20.0);
    const int underrunsBefore = d.buffer->underruns.load();
    for (int i = 0; i < 120; ++i)
    {
        d.pathS = 0.001 + 0.006; // one frame takes 6 ms longer
        d.play(0.0026, false);
        d.pathS = 0.001;
        d.play(0.5, false);
    }
    EXPECT_GE(d.buffer->underruns.load() - underrunsBefore, 5) << "the late frames ran the buffer dry";
    // (taken for a faster sender, each made-up frame ran the estimate hundreds of ppm away; the
    // dips of the late frames move the set point, which leaves a few tens)
    EXPECT_NEAR(d.playout.clockPpm.load(), -100.0, 60.0) << "the sender's clock is kept";
}

} // namespace kt
