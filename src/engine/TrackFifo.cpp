#include "engine/TrackFifo.h"

namespace kt
{

TrackFifo::TrackFifo(int capacitySamples, int capacityBlocks)
    // a FIFO of n holds n − 1: one more each, so that the capacities are what they say
    : samples(capacitySamples + 1), blocks(capacityBlocks + 1), sampleStore(2, capacitySamples + 1),
      blockStore((size_t) capacityBlocks + 1)
{
    sampleStore.clear();
}

bool TrackFifo::push(const BlockInfo& info, const float* left, const float* right) noexcept
{
    const int n = info.numSamples;
    if (n <= 0)
        return true;
    // Both FIFOs are checked before either is written, so a block goes in whole or not at all.
    if (samples.getFreeSpace() < n || blocks.getFreeSpace() < 1)
    {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    {
        const auto scope = samples.write(n);
        const float* sources[] = { left, right };
        for (int ch = 0; ch < 2; ++ch)
        {
            if (scope.blockSize1 > 0)
                sampleStore.copyFrom(ch, scope.startIndex1, sources[ch], scope.blockSize1);
            if (scope.blockSize2 > 0)
                sampleStore.copyFrom(ch, scope.startIndex2, sources[ch] + scope.blockSize1, scope.blockSize2);
        }
    }
    const auto scope = blocks.write(1);
    blockStore[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = info;
    return true;
}

int TrackFifo::nextBlockSize() const noexcept
{
    if (blocks.getNumReady() < 1)
        return 0;
    int start1, size1, start2, size2;
    blocks.prepareToRead(1, start1, size1, start2, size2);
    return blockStore[(size_t) (size1 > 0 ? start1 : start2)].numSamples;
}

bool TrackFifo::pop(BlockInfo& info, float* left, float* right, int room) noexcept
{
    if (blocks.getNumReady() < 1)
        return false;
    {
        int start1, size1, start2, size2;
        blocks.prepareToRead(1, start1, size1, start2, size2);
        info = blockStore[(size_t) (size1 > 0 ? start1 : start2)];
    }
    const int n = info.numSamples;
    jassert(n <= room);
    {
        // The samples of a block are always written before its description, so they are there.
        const auto scope = samples.read(n);
        float* dests[] = { left, right };
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* store = sampleStore.getReadPointer(ch);
            auto copy = [&](int from, int count, int at)
            {
                if (count > 0 && at < room)
                    juce::FloatVectorOperations::copy(dests[ch] + at, store + from,
                                                      juce::jmin(count, room - at));
            };
            copy(scope.startIndex1, scope.blockSize1, 0);
            copy(scope.startIndex2, scope.blockSize2, scope.blockSize1);
        }
    }
    blocks.finishedRead(1);
    return true;
}

} // namespace kt
