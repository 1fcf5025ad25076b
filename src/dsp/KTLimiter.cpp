/*
 * Peak limiter. For each sample, the linked peak of all channels after the input gain sets the
 * target gain that would bring it down to the ceiling. The envelope drops to that target at once,
 * recovers toward it by a release step per sample, and every channel is scaled by input gain times
 * envelope.
 */
#include "dsp/KTLimiter.h"

#include "dsp/Dynamics.h"

namespace kt
{
namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout limiterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(BuiltInPlugin::fparam("gain", "Gain", { 0.0f, 24.0f, 0.1f, 1.0f }, 0.0f, "dB"));
    layout.add(BuiltInPlugin::fparam("ceiling", "Output Level", { -12.0f, 0.0f, 0.1f, 1.0f }, -1.0f, "dB"));
    layout.add(
        BuiltInPlugin::fparam("release", "Release", { 1.0f, 1000.0f, 0.0f, 0.2299045473f }, 50.0f, "ms"));
    return layout;
}
} // namespace

KTLimiter::KTLimiter()
    : BuiltInPlugin("Limiter", "kt.limiter", "Dynamics", limiterLayout()), gain(rawParameter("gain")),
      ceiling(rawParameter("ceiling")), release(rawParameter("release"))
{
}

void KTLimiter::prepareToPlay(double sampleRate, int)
{
    fs = sampleRate;
    envelope = 1.0f;
}

void KTLimiter::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    using namespace dynamics;
    const juce::ScopedNoDenormals noDenormals;

    const float G = dbToGain(gain.load(std::memory_order_relaxed));
    const float limit = dbToGain(ceiling.load(std::memory_order_relaxed));
    // The fraction of the remaining distance to the target that is covered per sample during
    // release.
    const float k = 1.0f - onePole(release.load(std::memory_order_relaxed), fs);

    const int n = buffer.getNumSamples();
    const int chans = buffer.getNumChannels();
    // Null when there are no channels; linkedPeak and the channel loop then touch nothing.
    float* const* data = chans > 0 ? buffer.getArrayOfWritePointers() : nullptr;

    float smallest = 1.0f;
    for (int i = 0; i < n; ++i)
    {
        const float peak = linkedPeak(data, chans, i, G);

        // Example: gain 6 dB (about ×2) and ceiling −1 dB (0.891); a sample of 0.8 gives peak 1.6,
        // target 0.557, and output 0.8 × 2 × 0.557 ≈ 0.891.
        const float target = peak > limit ? limit / peak : 1.0f;
        envelope = target < envelope ? target : envelope + (target - envelope) * k;

        const float total = G * envelope;
        for (int ch = 0; ch < chans; ++ch)
            data[ch][i] *= total;
        smallest = std::fmin(smallest, envelope);
    }

    // The deepest envelope of the block, reported as dB of reduction and capped at 60.
    gainReduction.exchange(n > 0 ? dynamics::reductionOfGain(smallest) : 0.0f);
}

} // namespace kt
