#pragma once

#include <array>
#include <cstdint>

namespace kt
{

/**
    Follows a sender's clock through the fill of its jitter buffer. No two sound cards run at quite
    the same rate: a sender whose card runs fast sends more samples a second than this player's card
    plays, and its buffer fills up; one whose card runs slow lets it run dry. The play-out takes the
    stream through a resampler whose ratio this loop sets, so that it takes exactly as much as
    arrives and the buffer keeps its level without skipping or concealing anything.

    Once a device block, the loop is told how much the buffer holds (in stream samples) and how
    much the block will take. It smooths the fill (over a quarter of the loop's time constant, a
    fifth of a second to a second) and steers it to a set point with a proportional and an
    integral term; the integral is its estimate of how far the two clocks are apart. It starts with a wide
   loop that finds the other clock within seconds, then narrows to a slow one (a period of about a minute)
   that jitter on the network cannot move. The correction changes a little each block, never in steps.

    The set point is the level the buffer's depth asks for, lowered by what the level can spare:
    before each block the buffer holds more or less than its mean as frames come and go; the set
    point moves (down half a millisecond a second at most, up two; the play-out quickened or slowed
    by as much meanwhile, so that the clock estimate is not led astray) to the mean at which the few
    lowest of those dips over the last two seconds would leave exactly the margin beyond what a
    block takes, the depth at most (at a stream's start the play-out may settle() it there at
    once, having cut the level down by as much). So on a clean network the delay settles at what the arrivals
    need plus the margin, whatever the depth says in whole frames. A single deeper dip (a hiccup of
    either device) moves nothing: if the buffer runs dry, its own rules conceal and catch up.
    Nor does a stretch the network held back: the buffer running down while nothing came in, and
    running dry until the held frames came in together, is an event its catch-up deals with, not
    the spread of the arrivals. A dip counts only once a quarter to half a second has passed
    without the play-out jumping or starting again; a restart drops those not yet counted.

    Deterministic and allocation-free; owned by one thread (the audio thread).
*/
class ClockFollower
{
public:
    /** The furthest the correction goes either way (the resampler is set within it). */
    static constexpr double maxCorrection = 0.004;
    static constexpr double setPointFall = 24.0;    ///< stream samples a second the set point may fall
    static constexpr double setPointRise = 96.0;    ///< and rise
    static constexpr double setPointDeadBand = 6.0; ///< a change smaller than this is not made
    /** The dips a window remembers: the set point leaves the margin at the fourth lowest of two
        windows (about one block in 200), not at the single lowest. */
    static constexpr int lowsKept = 4;
    static constexpr double spareWindowSeconds = 1.0;
    /** How long dips wait, at least, before they count (the same again at most). */
    static constexpr double confirmSeconds = 0.25;
    static constexpr double wideBandwidth = 0.8;    ///< rad/s, while the other clock is found
    static constexpr double narrowBandwidth = 0.08; ///< rad/s, once it is
    static constexpr double findingSeconds = 3.0;   ///< how long the wide loop runs
    static constexpr double narrowingSeconds = 8.0; ///< the time constant it narrows with after that
    /** After a restart the level is taken back to the set point with the wide loop for this long,
        the estimate of the clock held as it was: the new level is no news about the clock. */
    static constexpr double retakeSeconds = 1.5;

    explicit ClockFollower(double streamRate = 48000.0) noexcept : rate(streamRate) { reset(); }

    /** Another sender (or a new stream from it): nothing is known of its clock. */
    void reset() noexcept;

    /** The play-out started again, or jumped: the level is a new one, the clock and the network
        the same. The loop takes the level as it finds it and keeps its estimate of the clock and
        its set point; the dips of the moments before (the buffer running down while the network
        held the frames back) are not counted. For a second and a half it steers the level back to
        the set point as quickly as while it was finding the clock (a jump lands in whole frames,
        a frame is 2.5 ms or more, and the slow loop would take many seconds to take that back),
        holding its estimate of the clock meanwhile. */
    void restart() noexcept;

    /** The level has drifted off the set point by more than the slow loop should take seconds to
        play off (this player's device missed a block): it is steered back as after a restart,
        quickly and with the clock estimate held, without taking the level afresh. */
    void retake() noexcept { retakeLeft = retakeSeconds; }

    /** The set point goes to where the dips put it at the next block, not gently: for a stream's
        first level, which the play-out has just cut down to it. */
    void settle() noexcept { settleNow = true; }

    /** The dips have told where the level may go (two windows after a reset). */
    bool hasFloor() const noexcept { return haveFloor; }
    /** The lowest level the dips allow, in stream samples (meaningful once hasFloor()). */
    double getFloor() const noexcept { return floorLevel; }

    /**
        One device block. `fill` is what the buffer holds before the block, `need` what the block
        will take from it, `depth` the level the buffer's depth asks for and `margin` the spare it
        should keep beyond what a block takes (all in stream samples); `seconds` is the block's
        length. Returns the correction c: the play-out takes 1 + c stream samples for each one its
        nominal ratio would take.
    */
    double update(double fill, double need, double depth, double margin, double seconds) noexcept;

    double getCorrection() const noexcept { return correction; }
    /** The estimate of how far the sender's clock runs from ours (the integral term), as a
        fraction: 1e-4 is 100 ppm fast. */
    double getClockOffset() const noexcept { return integral; }
    /** The level the loop steers to, in stream samples. */
    double getSetPoint() const noexcept { return setPoint; }
    /** The smoothed fill, in stream samples. */
    double getSmoothedFill() const noexcept { return smoothed; }
    /** Seconds since the last reset. */
    double getRunningSeconds() const noexcept { return runningSeconds; }

private:
    double bandwidth() const noexcept;
    using Lows = std::array<double, lowsKept>;
    static void keepLow(Lows& lows, double value) noexcept;

    const double rate;
    double integral = 0.0, correction = 0.0;
    double smoothed = 0.0;
    bool haveLevel = false;
    double runningSeconds = 0.0;
    double retakeLeft = 0.0; ///< seconds the level is still being taken back after a restart
    double setPoint = 0.0;
    double moving = 0.0; ///< how fast the set point moves now, stream samples a second
    bool haveSetPoint = false;
    bool settleNow = false;
    double floorLevel = 0.0; ///< the lowest mean the dips allow
    bool haveFloor = false;
    double windowSeconds = 0.0;
    Lows windowLows {}, previousLows {};
    /** Dips not yet counted: the newest quarter second, and the one before it. */
    Lows pendingLows {}, waitingLows {};
    double pendingSeconds = 0.0;
    bool havePreviousWindow = false;
};

} // namespace kt
