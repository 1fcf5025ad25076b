/*
 * Adds a click to a stereo block one sample at a time, following the shared transport's beat. The
 * click's state (phase, samples remaining, last beat clicked) lives across calls, so one click can
 * run over several blocks and a beat clicks only once. reset() is for a device start, and addTo()
 * runs once per block on the audio thread, reading the atomic settings at the block's start.
 */
#include "engine/Metronome.h"

#include <cmath>

namespace kt
{

void Metronome::reset() noexcept
{
    phase = 0.0;
    remaining = 0;
    lastBeat = noClickBeat;
}

void Metronome::addTo(float* left, float* right, int n, double beats, const TransportState& transport,
                      double sr) noexcept
{
    const bool running = transport.running;
    // Forgetting the beat makes the next start behave like a join, so it only clicks on a beat
    // that begins right at that moment.
    if (!running)
        lastBeat = noClickBeat; // a click already sounding finishes
    // When stopped with nothing left sounding, there is nothing to add.
    if (!running && remaining < 1)
        return;

    const float db = level.load(std::memory_order_relaxed);
    // Level in dB becomes linear gain, for example −6 dB gives about 0.501. Switched off, or at
    // −100 dB or below, the gain is 0.
    const float gain = on.load(std::memory_order_relaxed) && db > -100.0f ? std::pow(10.0f, db / 20.0f) : 0.0f;
    const int kind = sound.load(std::memory_order_relaxed);
    const int bar = juce::jmax(1, transport.beatsPerBar);
    // For example, 120 bpm at 48000 Hz is 2 / 48000, about 0.0000417 beats per sample.
    const double beatsPerSample = transport.bpm / 60.0 / sr;

    for (int k = 0; k < n; ++k)
    {
        if (running)
        {
            const double b = beats + beatsPerSample * k;
            const auto B = (int64_t) std::floor(b);
            // No click before beat 0, and none twice for the same beat.
            if (B != lastBeat && b >= 0.0)
            {
                // after a start or a join, only a beat that began within the last two samples
                const bool starts = lastBeat != noClickBeat || (b - (double) B) < 2.0 * beatsPerSample;
                lastBeat = B;
                if (starts)
                {
                    // The position in the bar, for example B = 9 in 4/4 gives 1 (not accented).
                    const auto beatInBar = ((B % bar) + bar) % bar;
                    const bool accent = beatInBar == 0;
                    // Rows are the sounds, columns are plain and accented. The third row's
                    // frequency is never used because that sound is noise and its phase is not
                    // advanced.
                    static constexpr double frequencies[3][2] = { { 1046.5, 1568.0 },
                                                                  { 900.0, 1250.0 },
                                                                  { 0.0, 0.0 } };
                    const int soundIndex = juce::jlimit(0, 2, kind);
                    frequency = frequencies[soundIndex][accent ? 1 : 0];
                    decay = soundIndex == 2 ? 120.0f : 45.0f;
                    accentLevel = accent ? 1.0f : 0.7f;
                    phase = 0.0;
                    // Each click lasts 80 ms: 3840 samples at 48000 Hz.
                    remaining = length = (int) (sr * 0.08);
                }
            }
        }

        if (remaining >= 1 && gain > 0.0f)
        {
            // The envelope starts at 1 and decays exponentially, for example to exp(−3.6), about
            // 0.027, after 80 ms at a decay of 45.
            const float env = std::exp(-(float) (length - remaining) / (float) sr * decay);
            float s;
            if (kind == 1)
                s = 0.7f * std::tanh(3.0f * env * (float) std::sin(phase));
            else if (kind == 2)
                s = env * (2.0f * noise.nextFloat() - 1.0f) * 0.6f;
            else
                s = env * (float) std::sin(phase);
            if (kind != 2)
                phase += frequency * juce::MathConstants<double>::twoPi / sr;
            left[k] += gain * s * accentLevel;
            right[k] += gain * s * accentLevel;
        }
        // The count runs down even at zero gain, so a click muted midway does not resume later.
        if (remaining >= 1)
            --remaining;
    }
}

} // namespace kt
