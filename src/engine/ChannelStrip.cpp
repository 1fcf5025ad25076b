#include "engine/ChannelStrip.h"

namespace kt
{
namespace
{
constexpr juce::uint32 palette[] = { 0xff3d9ee6, 0xff58c35a, 0xffe9c13a, 0xffe7843c, 0xffe25252,
                                     0xffc562d7, 0xff6a6ee8, 0xff3ec1c1, 0xff9aca3c, 0xffd56a9b };
} // namespace

ChannelStrip::ChannelStrip(StripKind k, int stripId) : kind(k), id(stripId), colour(defaultColour(stripId))
{
}

juce::uint32 ChannelStrip::defaultColour(int n) noexcept
{
    // |n| without overflow for the most negative int
    const auto magnitude = n < 0 ? 0u - (unsigned) n : (unsigned) n;
    return palette[magnitude % std::size(palette)];
}

void ChannelStrip::prepare(double sr, int blockSize)
{
    sampleRate = sr;
    stripBlockSize = juce::jmax(blockSize, 16);
    if (buffer.getNumChannels() != 2 || buffer.getNumSamples() != stripBlockSize)
        buffer.setSize(2, stripBlockSize);
}

} // namespace kt
