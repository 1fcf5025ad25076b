#pragma once

#include "dsp/BuiltInPlugin.h"

namespace kt
{

/** The built-in peak limiter: input gain, then an instant-attack envelope that keeps every
    output sample at or below the ceiling, releasing with the release time. */
class KTLimiter : public BuiltInPlugin
{
public:
    KTLimiter();

    bool reportsGainReduction() const override { return true; }
    void prepareToPlay(double sampleRate, int blockSize) override;
    using BuiltInPlugin::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    std::atomic<float>& gain;
    std::atomic<float>& ceiling;
    std::atomic<float>& release;

    double fs = 48000.0;
    float envelope = 1.0f;
};

} // namespace kt
