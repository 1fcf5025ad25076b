#pragma once

#include <cmath>

namespace kt::dynamics
{

/** dB to linear gain; −100 dB and below is silence. */
inline float dbToGain(float db) noexcept
{
    return db > -100.0f ? std::pow(10.0f, 0.05f * db) : 0.0f;
}

/** The one-pole coefficient of a time constant in milliseconds at a sample rate. */
inline float onePole(float ms, double sampleRate) noexcept
{
    return std::exp(-1.0f / ((float) sampleRate * ms * 0.001f));
}

/** The largest |x · gain| over the channels at one sample (0 without channels): the linked
    level every channel's gain follows. */
inline float linkedPeak(const float* const* channels, int numChannels, int sample, float gain = 1.0f) noexcept
{
    float peak = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
        peak = std::fmax(peak, std::abs(channels[ch][sample] * gain));
    return peak;
}

/** Gain reduction in dB (positive) of the smallest linear gain of a block, at most 60 dB. */
inline float reductionOfGain(float smallest) noexcept
{
    return smallest <= 0.0f ? 60.0f : -std::fmax(20.0f * std::log10(smallest), -60.0f);
}

} // namespace kt::dynamics
