#pragma once

#include "dsp/BuiltInPlugin.h"

namespace kt
{

/** The built-in room reverb, around the framework's Freeverb-style reverb: room size, damping,
    width, wet and dry in percent. Mono buffers are reverberated in mono. */
class KTReverb : public BuiltInPlugin
{
public:
    KTReverb();

    double getTailLengthSeconds() const override { return 3.0; }
    void prepareToPlay(double sampleRate, int blockSize) override;
    using BuiltInPlugin::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    std::atomic<float>& size;
    std::atomic<float>& damping;
    std::atomic<float>& width;
    std::atomic<float>& wet;
    std::atomic<float>& dry;

    juce::Reverb reverb;
};

} // namespace kt
