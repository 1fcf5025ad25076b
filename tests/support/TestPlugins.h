#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/ChannelStrip.h"

#include <functional>

namespace kt::test
{

/**
    A small plug-in for strip and mix tests: chosen input and output channel counts, a reported
    latency, a gain applied to what it passes (input channel i to output channel i, missing
    inputs as silence), an optional constant it writes instead (an "instrument"), and a record of
    the last block it saw.
*/
class TestPlugin : public juce::AudioPluginInstance
{
public:
    TestPlugin(int ins, int outs, juce::String pluginName = "Test");

    float gain = 1.0f;
    float constantOutput = 0.0f;   ///< when non-zero, every output sample is this value
    bool markOutputSilent = false; ///< clear the buffer and mark it silent

    // What the last processBlock saw.
    int lastNumSamples = 0;
    int lastMidiEvents = 0;
    std::vector<std::vector<float>> lastInput;
    int blocksProcessed = 0;
    double preparedRate = 0.0;
    int preparedBlock = 0;

    void setLatency(int samples) { setLatencySamples(samples); }

    /** Which bus layouts the plug-in accepts (unset: any). */
    std::function<bool(const BusesLayout&)> acceptsLayout;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        return acceptsLayout ? acceptsLayout(layout) : true;
    }

    const juce::String getName() const override { return name; }
    void prepareToPlay(double sampleRate, int blockSize) override;
    void releaseResources() override {}
    using juce::AudioPluginInstance::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    void fillInPluginDescription(juce::PluginDescription& d) const override;

private:
    static BusesProperties busesFor(int ins, int outs);

    juce::String name;
};

/** A prepared slot holding a new TestPlugin; `plugin` points at it. */
std::unique_ptr<PluginSlot> makeSlot(int ins, int outs, TestPlugin*& plugin, double sampleRate = 48000.0,
                                     int blockSize = 512);

} // namespace kt::test
