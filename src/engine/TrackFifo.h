#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace kt
{

/**
    The way one source of a multitrack recording travels from the audio thread to the recorder's
    thread: whole blocks, each with the place on the recording's timeline where the audio thread
    took it and who was playing in it. One writer (the audio thread) and one reader (the
    recorder's thread), no lock; sized once, before the audio thread sees it.

    A block the FIFO has no room for is dropped whole and counted: the reader then sees the next
    block further along the timeline and knows how much is missing.
*/
class TrackFifo
{
public:
    /** What a block is: where it lies and who it comes from. */
    struct BlockInfo
    {
        int64_t position = 0; ///< samples from the start of the recording
        int numSamples = 0;
        int sourceId = -1; ///< the jam's member id of the bandmate playing (−1 for this player)
    };

    /** Room for `capacitySamples` stereo samples and `capacityBlocks` blocks. Any thread, before
        use. */
    TrackFifo(int capacitySamples, int capacityBlocks);

    /** Hands a block over (both channels). False, with the block dropped and counted, when there
        is no room for all of it. Audio thread; never waits or allocates. */
    bool push(const BlockInfo& info, const float* left, const float* right) noexcept;

    /** Takes the next block: its description, and its samples into `left` and `right` (room for
        at least info.numSamples each). False when none is waiting. Reader's thread. */
    bool pop(BlockInfo& info, float* left, float* right, int room) noexcept;

    /** The size of the next waiting block (0: none). Reader's thread. */
    int nextBlockSize() const noexcept;

    /** Blocks dropped for want of room since the FIFO was made. Any thread. */
    int64_t droppedBlocks() const noexcept { return dropped.load(std::memory_order_relaxed); }

private:
    juce::AbstractFifo samples, blocks;
    juce::AudioBuffer<float> sampleStore;
    juce::HeapBlock<BlockInfo> blockStore;
    std::atomic<int64_t> dropped { 0 };
};

} // namespace kt
