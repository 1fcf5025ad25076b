#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace kt
{

/**
    A gain that glides in a straight line to a new target over a set number of samples, so that a
    level change never clicks. Each sample is played at the current gain, then the gain steps:
    a ramp from a to b over n samples plays a + (b − a) × k / n at sample k and holds b after it.
    A target equal to the one set before (within a float's relative precision) leaves a running
    ramp alone.

    One owner thread (normally the audio thread); plain C++, no allocation.
*/
class GainRamp
{
public:
    GainRamp() = default;
    explicit GainRamp(float initial) noexcept : current(initial), target(initial) {}

    /** The number of samples a new target takes to reach (at least 1). */
    void setLength(int samples) noexcept { length = std::max(1, samples); }
    int getLength() const noexcept { return length; }

    /** Starts a ramp from the current gain to a new target; an equal target changes nothing. */
    void setTarget(float newTarget) noexcept
    {
        const auto scale = std::max({ std::abs(newTarget), std::abs(target), 1.0e-30f });
        if (std::abs(newTarget - target) <= std::numeric_limits<float>::epsilon() * scale)
            return;
        target = newTarget;
        start = current;
        done = 0;
        remaining = length;
        step = (target - current) / (float) length;
    }

    /** Sets the length and the target together: a ramp over exactly `samples` samples. */
    void rampTo(float newTarget, int samples) noexcept
    {
        setLength(samples);
        setTarget(newTarget);
    }

    /** Ends any ramp at its target. */
    void jumpToTarget() noexcept
    {
        current = target;
        remaining = 0;
    }

    /** Sets the gain at once, with no ramp. */
    void jumpTo(float gain) noexcept
    {
        current = target = gain;
        remaining = 0;
    }

    float getCurrent() const noexcept { return current; }
    float getTarget() const noexcept { return target; }
    bool isMoving() const noexcept { return remaining > 0; }

    /** The gain for this sample; the ramp then moves on by one sample. */
    float next() noexcept
    {
        const float gain = current;
        if (remaining > 0)
        {
            // from the start of the ramp each time, so that a long ramp does not drift
            --remaining;
            ++done;
            current = remaining == 0 ? target : start + step * (float) done;
        }
        return gain;
    }

    /** Multiplies n samples by the ramp's gains. */
    void applyTo(float* samples, int n) noexcept
    {
        if (!isMoving())
        {
            const float gain = current;
            for (int i = 0; i < n; ++i)
                samples[i] *= gain;
            return;
        }
        for (int i = 0; i < n; ++i)
            samples[i] *= next();
    }

    /** Adds n samples of src, scaled by the ramp's gains, into dst; nothing when the gain is 0
        and not moving. */
    void addTo(float* dst, const float* src, int n) noexcept
    {
        if (!isMoving())
        {
            const float gain = current;
            if (gain != 0.0f)
                for (int i = 0; i < n; ++i)
                    dst[i] += src[i] * gain;
            return;
        }
        for (int i = 0; i < n; ++i)
            dst[i] += src[i] * next();
    }

    /** The stereo form of addTo: both sides take the same gains. */
    void addStereoTo(float* dstLeft, float* dstRight, const float* srcLeft, const float* srcRight,
                     int n) noexcept
    {
        if (!isMoving())
        {
            const float gain = current;
            if (gain != 0.0f)
                for (int i = 0; i < n; ++i)
                {
                    dstLeft[i] += srcLeft[i] * gain;
                    dstRight[i] += srcRight[i] * gain;
                }
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            const float gain = next();
            dstLeft[i] += srcLeft[i] * gain;
            dstRight[i] += srcRight[i] * gain;
        }
    }

private:
    float current = 0.0f, target = 0.0f, start = 0.0f, step = 0.0f;
    int remaining = 0, done = 0, length = 1;
};

} // namespace kt
