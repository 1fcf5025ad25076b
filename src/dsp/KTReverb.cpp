/*
 * Wraps juce::Reverb. Each block copies the five percent parameters into its Parameters as
 * fractions and processes the first two channels, or the only one, in place. prepareToPlay sets
 * the rate and clears the reverb's state.
 */
#include "dsp/KTReverb.h"

namespace kt
{
namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout reverbLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(BuiltInPlugin::fparam("size", "Room Size", { 0.0f, 100.0f, 1.0f, 1.0f }, 45.0f, "%"));
    layout.add(BuiltInPlugin::fparam("damping", "Damping", { 0.0f, 100.0f, 1.0f, 1.0f }, 50.0f, "%"));
    layout.add(BuiltInPlugin::fparam("width", "Width", { 0.0f, 100.0f, 1.0f, 1.0f }, 100.0f, "%"));
    layout.add(BuiltInPlugin::fparam("wet", "Wet", { 0.0f, 100.0f, 1.0f, 1.0f }, 25.0f, "%"));
    layout.add(BuiltInPlugin::fparam("dry", "Dry", { 0.0f, 100.0f, 1.0f, 1.0f }, 100.0f, "%"));
    return layout;
}
} // namespace

KTReverb::KTReverb()
    : BuiltInPlugin("Room Reverb", "kt.reverb", "Reverb", reverbLayout()), size(rawParameter("size")),
      damping(rawParameter("damping")), width(rawParameter("width")), wet(rawParameter("wet")),
      dry(rawParameter("dry"))
{
}

void KTReverb::prepareToPlay(double sampleRate, int)
{
    reverb.setSampleRate(sampleRate);
    reverb.reset();
}

void KTReverb::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The parameters are rebuilt and set every block, so changes take effect from the next block;
    // freeze stays off.
    juce::Reverb::Parameters p;
    p.roomSize = size.load(std::memory_order_relaxed) / 100.0f;
    p.damping = damping.load(std::memory_order_relaxed) / 100.0f;
    p.wetLevel = wet.load(std::memory_order_relaxed) / 100.0f;
    p.dryLevel = dry.load(std::memory_order_relaxed) / 100.0f;
    p.width = width.load(std::memory_order_relaxed) / 100.0f;
    p.freezeMode = 0.0f;
    reverb.setParameters(p);

    const int n = buffer.getNumSamples();
    // Channels past the second are left as they are, and a buffer without channels passes through
    // untouched.
    if (buffer.getNumChannels() >= 2)
        reverb.processStereo(buffer.getWritePointer(0), buffer.getWritePointer(1), n);
    else if (buffer.getNumChannels() == 1)
        reverb.processMono(buffer.getWritePointer(0), n);
}

} // namespace kt
