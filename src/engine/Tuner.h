#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <vector>

namespace kt
{

/**
    The tuner's signal path and pitch detection. The audio thread copies the tuned strip's left
    channel into a lock-free FIFO (the only writer); every 40 ms the tuner view calls analyse()
    (the only reader), which keeps the newest 4096 samples and finds their period with a YIN-style
    detector. The reading (note, frequency, smoothed cents, hold) belongs to the message thread.
*/
class Tuner
{
public:
    static constexpr int fifoSize = 16384;
    static constexpr int windowSize = 4096;
    static constexpr double maxFrequency = 1200.0; ///< Hz: the shortest period looked for
    static constexpr double minFrequency = 30.0;   ///< Hz: the longest

    Tuner();

    std::atomic<int> sourceStripId { -1 };    ///< the strip being tuned, −1 none
    std::atomic<float> referenceA { 440.0f }; ///< Hz
    std::atomic<double> tunerSampleRate { 48000.0 };

    /** Copies as much of a block as the FIFO has room for; the rest is dropped. Audio thread. */
    void push(const float* samples, int numSamples) noexcept;

    struct Reading
    {
        bool hasNote = false;
        juce::String noteName;
        float frequency = 0.0f;
        float displayCents = 0.0f; ///< smoothed deviation from the nearest note
        int holdTicks = 0;
    };

    /** Drains the FIFO into the window and updates the reading. Message thread. */
    const Reading& analyse();

    const Reading& getReading() const noexcept { return reading; }

    /** One detection on a window of samples at a rate: the frequency, or 0 when there is no
        clear period (or the signal is below the level gate). */
    static float detect(const float* window, int size, double sampleRate);

private:
    juce::AbstractFifo fifo { fifoSize };
    std::vector<float> ring;
    std::vector<float> window;
    Reading reading;
};

} // namespace kt
