#pragma once

#include "dsp/RateConverter.h"
#include "net/ClockFollower.h"
#include "net/JitterBuffer.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kt
{

/**
    One bandmate's stream from its jitter buffer to the device: the buffer's decoded 48 kHz frames
    go through a resampler to the device's rate, at a ratio that follows the sender's clock
    (ClockFollower on the buffer's fill), so the buffer holds its level without skipping or
    concealing a frame however far the two sound cards disagree, and at any device rate.

    A new stream (another sender in the slot) starts the clock estimate and the resampler afresh;
    when play-out starts again or jumps (a catch-up), the loop takes the new level as it finds it
    and keeps what it knows of the sender's clock. A stream starts at the buffer's depth; once the
    dips of its arrivals show where the level may go (about two seconds in), the whole frames above
    that are dropped in one jump and the set point goes straight there. A frame the buffer had to
    make up (it came too late) puts the stream a frame later: the loop takes that back with the
    clock estimate held, as it is no news about the sender's clock. A surplus far above the level the loop holds
    (this player's device stalled, or the network let a held stretch go one frame at a time) is
    not played off at the loop's pace, seconds of extra delay, but dropped by the buffer in one
    jump.

    prepare() allocates (device start); render() runs on the audio thread and never allocates.
    The statistics are atomics for the user interface and the benchmarks.
*/
class BandmatePlayout
{
public:
    /** The least spare the automatic depth keeps beyond what a block takes, in stream samples,
        when the jitter safety is 0 (half a millisecond). */
    static constexpr double leastMargin = 24.0;
    /** Over each stretch this long, the least fill before a block is compared with the level the
        loop holds. A frame or two above it, even at its lowest, the loop plays off within a second
        or two (a ratio a few tenths of a percent faster, which no one hears); `jumpFrames` or more
        (this player's device stalled for a while) the buffer drops in one jump, bridged by one
        concealed frame, rather than the delay staying up for seconds. */
    static constexpr double surplusSeconds = 0.15;
    static constexpr int jumpFrames = 3;

    /** Sets up for a device rate and device blocks of up to maxBlock samples (the device's start;
        allocates). */
    void prepare(double deviceRate, int maxBlock);

    /** Writes n device-rate samples of the bandmate into left and right (replacing what they
        held). n is at most the prepared block. Audio thread. */
    void render(JitterBuffer& buffer, float* left, float* right, int n) noexcept;

    double getDeviceRate() const noexcept { return deviceRate; }

    // statistics (audio thread writes, anyone reads)
    std::atomic<float> clockPpm { 0.0f };      ///< how far the sender's clock runs from ours
    std::atomic<float> correctionPpm { 0.0f }; ///< how much faster the stream is played now
    std::atomic<float> resamplerMs { 0.0f };   ///< the delay the resampler adds
    std::atomic<float> bufferedMs { 0.0f };    ///< what the jitter buffer holds, smoothed
    std::atomic<float> setPointMs { 0.0f };    ///< what the pacing holds it at
    std::atomic<int64_t> resamplerNs { 0 };    ///< time spent resampling and steering, in total

private:
    void takeInput(JitterBuffer& buffer, int frames) noexcept;
    RateConverter& active() noexcept { return activeChannels == 1 ? mono : stereo; }

    double deviceRate = 48000.0;
    // A mono stream (both sides the same) is converted once: half the work.
    RateConverter mono, stereo;
    int activeChannels = 2;
    ClockFollower follower;
    JitterBuffer::PlayOutEvents seen;
    int seenUnderruns = 0;
    std::vector<float> stagedL, stagedR;  ///< stream samples taken from the buffer
    std::vector<float> packed, converted; ///< interleaved for the converter, and what it made
    int stagedCount = 0, stagedFrom = 0;
    int maxBlock = 0;
    double surplusFor = 0.0; ///< seconds into the stretch the least fill is taken over
    double leastFill = 0.0;  ///< the least fill before a block in it, in stream samples
    bool settling = true;    ///< a stream's start: its first level not yet cut down to the dips'
};

} // namespace kt
