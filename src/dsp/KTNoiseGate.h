#pragma once

#include "dsp/BuiltInPlugin.h"

namespace kt
{

/**
    The built-in noise gate: opens when the linked peak of all channels rises above the
    threshold, stays open while it stays above threshold − hysteresis and for the hold time after
    it falls below, then closes with the release time down to the reduction floor.
*/
class KTNoiseGate : public BuiltInPlugin
{
public:
    KTNoiseGate();

    bool reportsGainReduction() const override { return true; }
    void prepareToPlay(double sampleRate, int blockSize) override;
    using BuiltInPlugin::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    std::atomic<float>& threshold;
    std::atomic<float>& reduction;
    std::atomic<float>& attack;
    std::atomic<float>& hold;
    std::atomic<float>& release;
    std::atomic<float>& hysteresis;

    double fs = 48000.0;
    float envelope = 0.0f;
    int holdCounter = 0;
    bool open = false;
};

} // namespace kt
