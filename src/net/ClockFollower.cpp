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
    restart();
}

void ClockFollower::restart() noexcept
{
    haveLevel = false;
    haveSetPoint = false;
    trim = 0.0;
    windowSeconds = 0.0;
    windowSpare = previousWindowSpare = none;
    havePreviousWindow = false;
}

double ClockFollower::bandwidth() const noexcept
{
    if (runningSeconds < findingSeconds)
        return wideBandwidth;
    const double narrowing = std::exp(-(runningSeconds - findingSeconds) / narrowingSeconds);
    return narrowBandwidth + (wideBandwidth - narrowBandwidth) * narrowing;
}

double ClockFollower::update(double fill, double need, double depth, double margin, double seconds,
                             bool gap) noexcept
{
    if (!(seconds > 0.0) || !std::isfinite(fill))
        return correction;
    runningSeconds += seconds;

    const double w = bandwidth();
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

    // How far below its mean the level dips before a block, beyond what the block takes: the
    // mean that leaves `margin` at the lowest dip of the last two seconds is as low as it may go.
    if (gap)
    {
        trim = 0.0;
        haveSetPoint = false;
        windowSeconds = 0.0;
        windowSpare = previousWindowSpare = none;
        havePreviousWindow = false;
    }
    windowSpare = std::min(windowSpare, fill - need - smoothed);
    windowSeconds += seconds;
    if (windowSeconds >= spareWindowSeconds)
    {
        if (havePreviousWindow)
            trim = std::max(0.0, depth - (margin - std::min(windowSpare, previousWindowSpare)));
        previousWindowSpare = windowSpare;
        havePreviousWindow = true;
        windowSpare = none;
        windowSeconds = 0.0;
    }
    // Gently, either way (after a gap or a new start, at once).
    const double wanted = depth - std::min(trim, std::max(0.0, depth));
    const double before = setPoint;
    const double step = setPointSlew * seconds;
    setPoint = haveSetPoint ? std::clamp(wanted, setPoint - step, setPoint + step) : wanted;
    moving = haveSetPoint ? (setPoint - before) / seconds : 0.0;
    haveSetPoint = true;

    const double error = smoothed - setPoint;
    const double kp = 2.0 * damping * w / rate;
    const double ki = w * w / rate;
    integral = std::clamp(integral + ki * error * seconds, -maxCorrection, maxCorrection);
    // a moving set point is followed by playing that much slower or faster, not by the integral
    correction = std::clamp(integral + kp * error - moving / rate, -maxCorrection, maxCorrection);
    return correction;
}

} // namespace kt
