#include "net/ClockFollower.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kt
{
namespace
{
constexpr double none = std::numeric_limits<double>::infinity();
constexpr double damping = 0.9;
} // namespace

void ClockFollower::reset() noexcept
{
    integral = correction = 0.0;
    runningSeconds = 0.0;
    haveSetPoint = haveFloor = settleNow = false;
    windowSeconds = 0.0;
    windowLows.fill(none);
    previousLows.fill(none);
    havePreviousWindow = false;
    restart();
    retakeLeft = 0.0; // nothing to hold yet: the loop is finding the clock
}

void ClockFollower::restart() noexcept
{
    haveLevel = false;
    moving = 0.0;
    pendingLows.fill(none);
    waitingLows.fill(none);
    pendingSeconds = 0.0;
    retakeLeft = retakeSeconds;
}

void ClockFollower::keepLow(Lows& lows, double value) noexcept
{
    // the lowest values seen, in rising order
    if (!(value < lows.back()))
        return;
    size_t i = lows.size() - 1;
    for (; i > 0 && lows[i - 1] > value; --i)
        lows[i] = lows[i - 1];
    lows[i] = value;
}

double ClockFollower::bandwidth() const noexcept
{
    if (runningSeconds < findingSeconds)
        return wideBandwidth;
    const double narrowing = std::exp(-(runningSeconds - findingSeconds) / narrowingSeconds);
    return narrowBandwidth + (wideBandwidth - narrowBandwidth) * narrowing;
}

double ClockFollower::update(double fill, double need, double depth, double margin, double seconds) noexcept
{
    if (!(seconds > 0.0) || !std::isfinite(fill))
        return correction;
    runningSeconds += seconds;
    const bool retaking = retakeLeft > 0.0;
    retakeLeft = std::max(retakeLeft - seconds, 0.0);

    const double w = retaking ? std::max(bandwidth(), wideBandwidth) : bandwidth();
    if (!haveLevel)
    {
        smoothed = fill;
        haveLevel = true;
    }
    else
    {
        const double smoothing = std::clamp(0.25 / w, 0.2, 1.0);
        smoothed += (fill - smoothed) * std::min(1.0, seconds / smoothing);
    }

    // How far below its mean the level dips before a block, beyond what the block takes. The mean
    // at which the few lowest dips of the last two seconds leave `margin` is as low as the level may
    // go; a lower dip now and then (a hiccup of either device) is no reason for a deeper buffer: if
    // it runs dry, the buffer's own rules conceal and catch up, as for any outlier. A dip waits a
    // quarter to half a second before it counts: one that comes before the play-out jumps or starts
    // again (restart() drops it) is the buffer running down while the network held frames back.
    keepLow(pendingLows, fill - need - smoothed);
    pendingSeconds += seconds;
    if (pendingSeconds >= confirmSeconds)
    {
        for (const double d : waitingLows)
            keepLow(windowLows, d);
        waitingLows = pendingLows;
        pendingLows.fill(none);
        pendingSeconds = 0.0;
    }
    windowSeconds += seconds;
    if (windowSeconds >= spareWindowSeconds)
    {
        if (havePreviousWindow)
        {
            auto lows = windowLows;
            for (const double d : previousLows)
                keepLow(lows, d);
            floorLevel = margin - lows.back();
            haveFloor = std::isfinite(floorLevel);
        }
        previousLows = windowLows;
        havePreviousWindow = true;
        windowLows.fill(none);
        windowSeconds = 0.0;
    }
    // Gently, and only for a change worth making; up faster than down (at a new start, at once).
    const double wanted = haveFloor ? std::min(depth, floorLevel) : depth;
    const double before = setPoint;
    if (!haveSetPoint || (settleNow && wanted < setPoint))
        setPoint = wanted;
    else if (std::abs(wanted - setPoint) > setPointDeadBand || moving != 0.0)
        setPoint = std::clamp(wanted, setPoint - setPointFall * seconds, setPoint + setPointRise * seconds);
    moving = haveSetPoint && !settleNow ? (setPoint - before) / seconds : 0.0;
    haveSetPoint = true;
    settleNow = false;

    const double error = smoothed - setPoint;
    const double kp = 2.0 * damping * w / rate;
    const double ki = w * w / rate;
    if (!retaking)
        integral = std::clamp(integral + ki * error * seconds, -maxCorrection, maxCorrection);
    // a moving set point is followed by playing that much slower or faster, not by the integral
    correction = std::clamp(integral + kp * error - moving / rate, -maxCorrection, maxCorrection);
    return correction;
}

} // namespace kt
