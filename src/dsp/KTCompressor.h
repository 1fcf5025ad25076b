#pragma once

#include "dsp/BuiltInPlugin.h"

namespace kt
{

/**
    The built-in compressor: a feed-forward peak compressor working in dB on the linked peak of
    the first two channels, with a soft knee, make-up gain (optionally automatic) and a parallel
    dry/wet mix.
*/
class KTCompressor : public BuiltInPlugin
{
public:
    KTCompressor();

    bool reportsGainReduction() const override { return true; }
    void prepareToPlay(double sampleRate, int blockSize) override;
    using BuiltInPlugin::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The static curve: gain reduction in dB for a level `over` dB above the threshold. */
    static float staticReduction(float over, float slope, float knee) noexcept;

private:
    std::atomic<float>& threshold;
    std::atomic<float>& ratio;
    std::atomic<float>& knee;
    std::atomic<float>& attack;
    std::atomic<float>& release;
    std::atomic<float>& makeup;
    std::atomic<float>& autoGain;
    std::atomic<float>& mix;

    double fs = 48000.0;
    float envelope = 0.0f; ///< smoothed gain reduction, dB
};

} // namespace kt
