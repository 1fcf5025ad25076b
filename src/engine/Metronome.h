#pragma once

#include "engine/Transport.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace kt
{

/**
    The click every player makes for themselves from the shared transport: a short tone (or a
    tick) on each beat, accented on the first beat of the bar, added to what the player hears.

    The settings are atomics the message thread writes; the click itself runs on the audio thread.
*/
class Metronome
{
public:
    std::atomic<bool> on { true };
    std::atomic<float> level { -6.0f }; ///< dB; −100 or below is off
    std::atomic<int> sound { 0 };       ///< 0 beep, 1 woodblock, 2 hi-hat tick

    /** Forgets any click sounding and the last beat clicked (a device start). */
    void reset() noexcept;

    /** Adds the block's clicks to left and right: `beats` is the beat of the block's first sample
        under the given transport state. A click already sounding when the transport stops
        finishes. Audio thread. */
    void addTo(float* left, float* right, int numSamples, double beats, const TransportState& transport,
               double sampleRate) noexcept;

private:
    static constexpr int64_t noClickBeat = -1000000;

    double phase = 0.0, frequency = 1000.0;
    float decay = 45.0f, accentLevel = 1.0f;
    int remaining = 0, length = 1;
    int64_t lastBeat = noClickBeat;
    juce::Random noise;
};

} // namespace kt
