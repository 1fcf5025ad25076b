/*
 * Mixes the chime into both channels on the audio thread: a pending request restarts it from
 * sample 0, then each sample advances the position until both notes have played, when the position
 * returns to −1.
 */
#include "engine/NotificationCue.h"

#include <cmath>

namespace kt
{

void NotificationCue::addTo(float* left, float* right, int n, double sampleRate) noexcept
{
    if (requested.exchange(false, std::memory_order_acquire))
    {
        position = 0;
        phase = 0.0;
    }
    if (position < 0)
        return;
    const double sr = sampleRate > 0.0 ? sampleRate : 48000.0;
    const int noteLength = (int) (sr * 0.09); // two notes of 90 ms, a fifth apart, at -22 dB
    for (int i = 0; i < n; ++i, ++position)
    {
        if (position >= 2 * noteLength)
        {
            position = -1;
            return;
        }
        const bool second = position >= noteLength;
        const int inNote = second ? position - noteLength : position;
        phase += (second ? 1318.5 : 880.0) / sr;
        phase -= std::floor(phase);
        const double t = (double) inNote / sr;
        // Rises over the first 4 ms, then decays; at the note's end, 90 ms in, exp(−2.52) leaves
        // about 8% of the peak.
        const double envelope = std::min(1.0, t / 0.004) * std::exp(-t * 28.0);
        const auto v = (float) (0.08 * envelope * std::sin(6.283185307179586 * phase));
        left[i] += v;
        right[i] += v;
    }
}

} // namespace kt
