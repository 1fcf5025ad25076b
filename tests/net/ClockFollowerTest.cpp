#include "net/ClockFollower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace kt
{
namespace
{
constexpr double rate = 48000.0;
constexpr int frame = 120; // stream samples a frame
constexpr int block = 128; // device samples a block

/**
    Two clocks in simulated time: a sender whose card runs `ppm` fast sends a frame of 120 samples
    every 2.5 ms of its own clock, each arriving up to `jitterMs` late (in order); a device at 48 kHz
    of our clock takes a block of 128 samples every 2.67 ms through the correction the follower
    gives. The fill is what has arrived and not been taken.
*/
struct Clocks
{
    ClockFollower follower;
    double ppm = 0.0, jitterMs = 0.0;
    double depth = 2.5 * frame, margin = frame;
    std::mt19937 random { 1 };
    double now = 0.0;         // s
    double nextSend = 0.0;    // s, the sender's next frame
    double lastArrival = 0.0; // s
    double lateOnceMs = 0.0;  // the next frame comes this much later (and the ones after it wait)
    double arrived = 3 * frame, taken = 0.0;
    double lowestSpare = 1e9; // over the measured stretch: the fill before a block beyond what it took
    int underruns = 0;
    double sumFill = 0.0;
    int blocks = 0;

    Clocks(double senderPpm, double jitter, unsigned seed) : ppm(senderPpm), jitterMs(jitter), random(seed) {}

    double fill() const { return arrived - taken; }

    void run(double seconds, bool measure)
    {
        const double end = now + seconds;
        std::uniform_real_distribution<double> late(0.0, jitterMs * 1e-3);
        while (now < end)
        {
            // frames that have arrived by now
            while (true)
            {
                const double at = std::max(lastArrival, nextSend + (jitterMs > 0.0 ? late(random) : 0.0)
                                                            + lateOnceMs * 1e-3);
                if (at > now)
                    break;
                lateOnceMs = 0.0;
                arrived += frame;
                lastArrival = at;
                nextSend += frame / (rate * (1.0 + ppm * 1e-6));
            }
            const double need = block * (1.0 + follower.getCorrection());
            const double c = follower.update(fill(), need, depth, margin, block / rate);
            const double take = block * (1.0 + c);
            if (measure)
            {
                lowestSpare = std::min(lowestSpare, fill() - take);
                sumFill += fill();
                ++blocks;
            }
            if (fill() < take)
            {
                ++underruns;
                taken = arrived - take; // concealed: the play-out waited
            }
            taken += take;
            now += block / rate;
        }
    }
    double meanFill() const { return blocks > 0 ? sumFill / blocks : 0.0; }
};
} // namespace

// Whatever the two cards do, within +-2000 ppm and on a clean or a jittery network: the estimate of
// the sender's clock converges within a few ppm, the buffer never runs dry once it has, and the level
// holds still: from the second to the fifth minute the mean fill moves less than a tenth of a
// millisecond.
TEST(ClockFollower, ConvergesOnTheSendersClockAndHoldsTheLevel)
{
    for (const double jitterMs : { 0.0, 2.0 })
        for (const double ppm : { -2000.0, -1000.0, -250.0, -50.0, 0.0, 50.0, 250.0, 1000.0, 2000.0 })
        {
            const unsigned seed = 4000u + (unsigned) (ppm + 3000.0) + (jitterMs > 0.0 ? 1u : 0u);
            SCOPED_TRACE(std::to_string(ppm) + " ppm, jitter " + std::to_string(jitterMs) + " ms, seed "
                         + std::to_string(seed));
            Clocks c(ppm, jitterMs, seed);
            c.depth = (jitterMs > 0.0 ? 4.5 : 2.5) * frame;
            c.run(30.0, false);
            EXPECT_NEAR(c.follower.getClockOffset() * 1e6, ppm, 50.0) << "found within 30 s";
            c.run(30.0, false);
            EXPECT_NEAR(c.follower.getClockOffset() * 1e6, ppm, 10.0) << "and within a minute";
            c.run(60.0, true);
            const double second = c.meanFill();
            c.blocks = 0;
            c.sumFill = 0.0;
            c.run(180.0, true);
            EXPECT_NEAR(c.follower.getClockOffset() * 1e6, ppm, 3.0);
            EXPECT_EQ(c.underruns, 0);
            EXPECT_GT(c.lowestSpare, 0.0);
            EXPECT_NEAR(c.meanFill(), second, 0.1 * rate / 1000.0);
            EXPECT_NEAR(c.meanFill(), c.follower.getSetPoint(), 10.0) << "at its set point";
        }
}

// The other card warms up: its clock moves 100 ppm over a minute, then steps by 50. The loop
// follows without running dry, and its correction never jumps: from block to block it changes by a
// few ppm at most, which the resampler glides over besides.
TEST(ClockFollower, FollowsAMovingClockSmoothly)
{
    Clocks c(300.0, 0.0, 7);
    c.run(60.0, false);
    double last = c.follower.getCorrection(), biggestStep = 0.0;
    for (int i = 0; i < 120 * 375; ++i)
    {
        c.ppm = i < 60 * 375 ? 300.0 - 100.0 * i / (60.0 * 375.0) : 250.0;
        c.run(block / rate, true);
        biggestStep = std::max(biggestStep, std::abs(c.follower.getCorrection() - last));
        last = c.follower.getCorrection();
    }
    EXPECT_EQ(c.underruns, 0);
    EXPECT_NEAR(c.follower.getClockOffset() * 1e6, 250.0, 3.0);
    EXPECT_LT(biggestStep * 1e6, 10.0);
}

// After a catch-up (the level jumps) the clock estimate stays; after a reset (another sender) it
// starts over. Either way the level comes back to the set point.
TEST(ClockFollower, RestartKeepsTheClockAndResetForgetsIt)
{
    Clocks c(800.0, 0.0, 11);
    c.run(90.0, false);
    ASSERT_NEAR(c.follower.getClockOffset() * 1e6, 800.0, 5.0);

    c.taken -= 2 * frame; // the play-out started again two frames deeper
    c.follower.restart();
    c.run(block / rate, false);
    EXPECT_NEAR(c.follower.getClockOffset() * 1e6, 800.0, 5.0) << "the same sender";
    c.run(60.0, false);
    c.run(30.0, true);
    EXPECT_NEAR(c.meanFill(), c.follower.getSetPoint(), 10.0);

    c.follower.reset();
    EXPECT_EQ(c.follower.getClockOffset(), 0.0);
    EXPECT_EQ(c.follower.getRunningSeconds(), 0.0);
    c.ppm = -500.0;
    c.run(60.0, false);
    EXPECT_NEAR(c.follower.getClockOffset() * 1e6, -500.0, 10.0);
}

// The automatic depth in whole frames keeps more than a clean network needs (an extra frame after
// a hiccup, say): the set point comes down to what the arrivals need plus the margin within a few
// seconds. A single deeper dip (a hiccup) moves nothing; dips that keep coming raise it.
TEST(ClockFollower, GivesBackWhatTheLevelSpares)
{
    Clocks c(0.0, 0.0, 13);
    c.depth = 4.5 * frame; // two frames more than the clean arrivals need
    c.run(20.0, false);
    // the least fill before a block: the block, the margin, and the arrivals' own pattern
    EXPECT_LT(c.follower.getSetPoint(), c.depth - 1.5 * frame);
    c.run(20.0, true);
    EXPECT_EQ(c.underruns, 0);
    EXPECT_NEAR(c.lowestSpare, c.margin, 0.25 * frame) << "it keeps its margin, no more";

    const double floor = c.follower.getSetPoint();
    c.lateOnceMs = 4.0; // one frame late, a hiccup
    c.run(5.0, false);
    EXPECT_NEAR(c.follower.getSetPoint(), floor, 10.0) << "a single hiccup";

    c.jitterMs = 3.0; // from now on frames come up to 3 ms late
    c.run(10.0, false);
    EXPECT_GT(c.follower.getSetPoint(), floor + 20.0) << "a lasting spread";
    c.lowestSpare = 1e9;
    c.underruns = 0;
    c.run(20.0, true);
    EXPECT_EQ(c.underruns, 0);
    EXPECT_GT(c.lowestSpare, 0.5 * c.margin);
}

} // namespace kt
