#include "engine/DemoSignal.h"

#include <cmath>

namespace kt
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double chord[] = { 82.41, 123.47, 164.81, 207.65, 246.94, 329.63 }; // E major, open
constexpr double chordLevel[] = { 0.16, 0.13, 0.11, 0.09, 0.08, 0.07 };
constexpr double strumSeconds = 2.5;
constexpr double bassNotes[] = { 41.20, 41.20, 49.00, 55.00, 61.74, 55.00, 49.00, 73.42 };
constexpr double beatSeconds = 60.0 / 96.0;
} // namespace

void DemoSignal::render(float* first, float* second, int n, double sampleRate) noexcept
{
    const double dt = 1.0 / (sampleRate > 0.0 ? sampleRate : 48000.0);
    const bool sing = voice.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
    {
        // the chord, struck again every few seconds and dying away
        const double sinceStrum = std::fmod(time, strumSeconds);
        double a = 0.0;
        if (sing)
        {
            // a held vowel: a few harmonics with a slow vibrato
            const double f = 220.0 * (1.0 + 0.006 * std::sin(twoPi * 5.0 * time));
            phases[6] = std::fmod(phases[6] + f * dt, 1.0);
            const double p = twoPi * phases[6];
            a = 0.22
                * (std::sin(p) + 0.5 * std::sin(2.0 * p) + 0.3 * std::sin(3.0 * p) + 0.12 * std::sin(5.0 * p))
                * (0.8 + 0.2 * std::sin(twoPi * 0.4 * time));
        }
        else
        {
            for (int s = 0; s < 6; ++s)
            {
                // the strings are struck one after the other, 12 ms apart
                const double t = sinceStrum - 0.012 * s;
                phases[s] = std::fmod(phases[s] + chord[s] * dt, 1.0);
                if (t >= 0.0)
                    a += chordLevel[s] * std::exp(-1.6 * t) * std::sin(twoPi * phases[s]);
            }
            noiseState = noiseState * 1664525u + 1013904223u;
            a += 0.002 * ((double) (noiseState >> 8) / 8388608.0 - 1.0);
        }

        // the bass: a note on every beat, decaying
        const auto beat = (long) (time / beatSeconds);
        const double sinceBeat = time - (double) beat * beatSeconds;
        const double f = bassNotes[beat % 8];
        phases[7] = std::fmod(phases[7] + f * dt, 1.0);
        const double p = twoPi * phases[7];
        const double b = 0.35 * std::exp(-2.2 * sinceBeat) * (std::sin(p) + 0.35 * std::sin(2.0 * p));

        first[i] = (float) a;
        second[i] = (float) b;
        time += dt;
    }
}

} // namespace kt
