#pragma once

#include <atomic>
#include <cstdint>

namespace kt
{

/**
    A synthesised band for screenshots: a strummed E-major chord (or a voice-like tone) and a bass
    line at 96 beats per minute, so that the meters of a demo session move. Audio thread; never
    allocates.
*/
class DemoSignal
{
public:
    /** Writes n samples of the chord (or voice) into `first` and of the bass into `second`. */
    void render(float* first, float* second, int n, double sampleRate) noexcept;

    std::atomic<bool> voice { false }; ///< a sung tone instead of the chord

private:
    double time = 0.0;        ///< seconds since the start
    double phases[8] {};      ///< the chord's six strings, the voice, the bass
    uint32_t noiseState = 1u; ///< a little white noise on the chord
};

} // namespace kt
