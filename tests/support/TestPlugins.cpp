/*
 * Implements the test plug-in, a JUCE plug-in instance whose buses follow the channel counts given
 * to its constructor. It remembers its prepare arguments and copies each block's input. A helper
 * wraps a new instance in a prepared PluginSlot.
 */
#include "TestPlugins.h"

#include "engine/ChannelStrip.h"

namespace kt::test
{
TestPlugin::TestPlugin(int ins, int outs, juce::String pluginName)
    : juce::AudioPluginInstance(busesFor(ins, outs)), name(std::move(pluginName))
{
}

juce::AudioProcessor::BusesProperties TestPlugin::busesFor(int ins, int outs)
{
    // A count of zero leaves that bus out entirely; otherwise the count maps to its canonical set,
    // so 2 gives stereo.
    BusesProperties buses;
    if (ins > 0)
        buses = buses.withInput("Input", juce::AudioChannelSet::canonicalChannelSet(ins), true);
    if (outs > 0)
        buses = buses.withOutput("Output", juce::AudioChannelSet::canonicalChannelSet(outs), true);
    return buses;
}

void TestPlugin::prepareToPlay(double sampleRate, int blockSize)
{
    preparedRate = sampleRate;
    preparedBlock = blockSize;
    // At least one buffer is kept, so a plug-in without inputs still has lastInput[0]. Each buffer
    // holds blockSize samples.
    lastInput.assign((size_t) juce::jmax(getTotalNumInputChannels(), 1),
                     std::vector<float>((size_t) blockSize));
}

void TestPlugin::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    ++blocksProcessed;
    lastNumSamples = buffer.getNumSamples();
    lastMidiEvents = midi.getNumEvents();
    // Each copy writes the block's full length into a vector sized at prepare time, so blocks must
    // be no longer than the prepared block size.
    for (int ch = 0; ch < getTotalNumInputChannels() && ch < (int) lastInput.size(); ++ch)
        std::copy(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + buffer.getNumSamples(),
                  lastInput[(size_t) ch].begin());

    if (markOutputSilent)
    {
        buffer.clear();
        return;
    }
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        // A non-zero constantOutput overrides gain on every channel. Otherwise channels past the
        // input count are silenced and the rest are scaled by gain.
        if (constantOutput != 0.0f)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), constantOutput,
                                              buffer.getNumSamples());
        else if (ch >= getTotalNumInputChannels())
            buffer.clear(ch, 0, buffer.getNumSamples());
        else
            buffer.applyGain(ch, 0, buffer.getNumSamples(), gain);
    }
}

void TestPlugin::fillInPluginDescription(juce::PluginDescription& d) const
{
    d.name = name;
    d.pluginFormatName = "Test";
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();
}

std::unique_ptr<PluginSlot> makeSlot(int ins, int outs, TestPlugin*& plugin, double sampleRate, int blockSize)
{
    auto slot = std::make_unique<PluginSlot>();
    auto p = std::make_unique<TestPlugin>(ins, outs);
    // The raw pointer is taken before ownership moves into the slot, and stays valid while the
    // slot holds the processor.
    plugin = p.get();
    slot->processor = std::move(p);
    slot->prepare(sampleRate, blockSize);
    return slot;
}

} // namespace kt::test
