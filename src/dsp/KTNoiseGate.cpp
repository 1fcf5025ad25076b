/*
 * Noise gate. The open flag and the hold counter form a small state machine, driven by the linked
 * peak of all channels compared against an opening level and a lower closing level. A one-pole
 * envelope chases either unity or the reduction floor and scales every channel. Envelope, counter
 * and flag persist across blocks; prepareToPlay resets them to closed with zero gain.
 */
#include "dsp/KTNoiseGate.h"

#include "dsp/Dynamics.h"

namespace kt
{
namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout gateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(BuiltInPlugin::fparam("threshold", "Threshold", { -90.0f, 0.0f, 0.1f, 1.0f }, -50.0f, "dB"));
    layout.add(BuiltInPlugin::fparam("reduction", "Reduction", { -100.0f, 0.0f, 0.1f, 1.0f }, -60.0f, "dB"));
    layout.add(BuiltInPlugin::fparam("attack", "Attack", { 0.05f, 50.0f, 0.0f, 0.2137236893f }, 0.5f, "ms"));
    layout.add(BuiltInPlugin::fparam("hold", "Hold", { 0.0f, 500.0f, 0.0f, 0.3010299802f }, 40.0f, "ms"));
    layout.add(
        BuiltInPlugin::fparam("release", "Release", { 5.0f, 2000.0f, 0.0f, 0.2643918991f }, 120.0f, "ms"));
    layout.add(BuiltInPlugin::fparam("hysteresis", "Hysteresis", { 0.0f, 20.0f, 0.1f, 1.0f }, 4.0f, "dB"));
    return layout;
}
} // namespace

KTNoiseGate::KTNoiseGate()
    : BuiltInPlugin("Noise Gate", "kt.gate", "Dynamics", gateLayout()), threshold(rawParameter("threshold")),
      reduction(rawParameter("reduction")), attack(rawParameter("attack")), hold(rawParameter("hold")),
      release(rawParameter("release")), hysteresis(rawParameter("hysteresis"))
{
}

void KTNoiseGate::prepareToPlay(double sampleRate, int)
{
    fs = sampleRate;
    envelope = 0.0f;
    holdCounter = 0;
    open = false;
}

void KTNoiseGate::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    using namespace dynamics;
    const juce::ScopedNoDenormals noDenormals;

    const float thresholdDb = threshold.load(std::memory_order_relaxed);
    const float openLevel = dbToGain(thresholdDb);
    // The closing level sits hysteresis dB below the opening level: threshold −50 with hysteresis
    // 4 closes at −54 dB, so a signal hovering near −50 does not toggle the gate.
    const float closeLevel = dbToGain(thresholdDb - hysteresis.load(std::memory_order_relaxed));
    // A reduction of −100 dB gives a floor of exactly 0.
    const float floorGain = dbToGain(reduction.load(std::memory_order_relaxed));
    const float a = onePole(attack.load(std::memory_order_relaxed), fs);
    const float r = onePole(release.load(std::memory_order_relaxed), fs);
    // Hold time in samples, truncated: 40 ms at 48 kHz is 1920.
    const int holdSamples = (int) (hold.load(std::memory_order_relaxed) * 0.001 * fs);

    const int n = buffer.getNumSamples();
    const int chans = buffer.getNumChannels();
    float* const* data = chans > 0 ? buffer.getArrayOfWritePointers() : nullptr;

    float smallest = 1.0f;
    for (int i = 0; i < n; ++i)
    {
        const float peak = linkedPeak(data, chans, i);

        float target;
        // Any peak above the threshold opens the gate and restarts the hold time.
        if (peak > openLevel)
        {
            open = true;
            holdCounter = holdSamples;
            target = 1.0f;
        }
        else if (peak < closeLevel)
        {
            // The counter stops at zero instead of running on through a long silence (where a
            // plain decrement would eventually overflow); "at most 1 before" reads the same.
            const int before = holdCounter;
            if (holdCounter > 0)
                --holdCounter;
            if (before <= 1)
                open = false;
            target = open ? 1.0f : floorGain;
        }
        else
        {
            // Between the two levels the gate keeps its state, and the hold counter does not count
            // down.
            target = open ? 1.0f : floorGain;
        }

        // Attack while opening (envelope below target), release while closing.
        const float k = envelope < target ? a : r;
        envelope += (1.0f - k) * (target - envelope);

        for (int ch = 0; ch < chans; ++ch)
            data[ch][i] *= envelope;
        smallest = std::fmin(smallest, envelope);
    }

    // The lowest gain of the block, reported as dB of reduction and capped at 60.
    gainReduction.exchange(n > 0 ? reductionOfGain(smallest) : 0.0f);
}

} // namespace kt
