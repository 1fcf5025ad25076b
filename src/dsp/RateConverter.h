#pragma once

#include <memory>

class VResampler;

namespace kt
{

/**
    Converts a stream of one or two channels from one sample rate to another whose ratio may move
    a little while it runs: a bandmate's 48 kHz stream to the device's rate, following the sender's
    clock, and the band mix from the device's rate to the network's 48 kHz. Built on
    zita-resampler's variable-ratio resampler (a 48-tap windowed sinc, flat within 0.3 dB to 18 kHz,
    about 0.5 ms of delay); a change of ratio glides over about 100 output samples, so a tone never
    breaks its cycle.

    prepare() allocates (message thread, or the device's start); everything else runs on the audio
    thread and never allocates. Samples travel interleaved (left, right, left, ...).
*/
class RateConverter
{
public:
    /** Half the filter's length, in input samples: what the conversion delays the stream by. */
    static constexpr int halfLength = 24;

    RateConverter();
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    /** Sets up for `channels` (1 or 2) from `inputRate` to `outputRate`, history cleared. False
        for a ratio beyond what the resampler takes (more than 16 times down or 64 up). */
    bool prepare(int channels, double inputRate, double outputRate);

    bool isPrepared() const noexcept { return resampler != nullptr; }
    int getChannels() const noexcept { return channels; }
    double getInputRate() const noexcept { return inputRate; }
    double getOutputRate() const noexcept { return outputRate; }

    /** Takes `1 + correction` input samples for each one the rates alone would take (within
        +-5 %): a correction of 1e-4 plays the stream 100 ppm faster. Audio thread. */
    void setCorrection(double correction) noexcept;

    /** Forgets what it holds: the next output starts from silence (a new stream). Audio thread. */
    void clear() noexcept;

    struct Result
    {
        int used = 0; ///< input frames taken
        int made = 0; ///< output frames written
    };

    /** Takes input frames from `in` (up to inCount) and writes output frames to `out` (up to
        outCount) until either runs out. Audio thread. */
    Result process(const float* in, int inCount, float* out, int outCount) noexcept;

    /** The delay the conversion adds now, in ms: the input it holds back, at the input rate. */
    double delayMs() const noexcept;

private:
    std::unique_ptr<VResampler> resampler;
    int channels = 0;
    double inputRate = 48000.0, outputRate = 48000.0;
};

} // namespace kt
