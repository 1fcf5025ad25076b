/*
 * Feed-forward compressor. Each block, processBlock reads every parameter atomic once, then
 * handles each sample in turn. It takes the linked peak of the first two channels in dB, passes
 * its excess over the threshold through staticReduction, and smooths that reduction with separate
 * attack and release one-pole coefficients. Both channels are then scaled by the resulting gain,
 * blended with the dry signal. The smoothed reduction is the only state kept between blocks;
 * prepareToPlay clears it and stores the rate the coefficients use.
 */
#include "dsp/KTCompressor.h"

#include "dsp/Dynamics.h"

namespace kt
{
namespace
{
// These IDs must match the rawParameter lookups in the constructor, which bind each atomic by
// name.
juce::AudioProcessorValueTreeState::ParameterLayout compressorLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(BuiltInPlugin::fparam("threshold", "Threshold", { -60.0f, 0.0f, 0.1f, 1.0f }, -18.0f, "dB"));
    layout.add(BuiltInPlugin::fparam("ratio", "Ratio", { 1.0f, 20.0f, 0.0f, 0.3755212724f }, 3.0f, ":1"));
    layout.add(BuiltInPlugin::fparam("knee", "Knee", { 0.0f, 24.0f, 0.1f, 1.0f }, 6.0f, "dB"));
    layout.add(BuiltInPlugin::fparam("attack", "Attack", { 0.1f, 200.0f, 0.0f, 0.2306429446f }, 10.0f, "ms"));
    layout.add(
        BuiltInPlugin::fparam("release", "Release", { 5.0f, 2000.0f, 0.0f, 0.2643918991f }, 120.0f, "ms"));
    layout.add(BuiltInPlugin::fparam("makeup", "Make-Up", { -12.0f, 30.0f, 0.1f, 1.0f }, 0.0f, "dB"));
    layout.add(
        std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "auto", 1 }, "Auto Gain", false));
    layout.add(BuiltInPlugin::fparam("mix", "Mix", { 0.0f, 100.0f, 1.0f, 1.0f }, 100.0f, "%"));
    return layout;
}

// Floor for the detected level, so that a zero peak still gives a finite value in dB.
constexpr float silenceDb = -120.0f;
} // namespace

KTCompressor::KTCompressor()
    : BuiltInPlugin("Compressor", "kt.compressor", "Dynamics", compressorLayout()),
      threshold(rawParameter("threshold")), ratio(rawParameter("ratio")), knee(rawParameter("knee")),
      attack(rawParameter("attack")), release(rawParameter("release")), makeup(rawParameter("makeup")),
      autoGain(rawParameter("auto")), mix(rawParameter("mix"))
{
}

void KTCompressor::prepareToPlay(double sampleRate, int)
{
    fs = sampleRate;
    envelope = 0.0f;
}

// With knee k, the curve is quadratic for |over| < k/2 and meets the straight line s·over at both
// edges. With k = 6 and ratio 3 (s ≈ 0.667) it gives 0.5 dB at the threshold and 2 dB at over = 3,
// which equals s·3. A zero knee gives a hard corner.
float KTCompressor::staticReduction(float over, float s, float k) noexcept
{
    if (k > 0.0f && std::abs(over) < k / 2.0f)
    {
        const float x = over + k / 2.0f;
        return s * x * x / (2.0f * k);
    }
    return over > 0.0f ? s * over : 0.0f;
}

void KTCompressor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    using namespace dynamics;
    const juce::ScopedNoDenormals noDenormals;

    const float thresholdDb = threshold.load(std::memory_order_relaxed);
    // The fraction of the excess that is removed: ratio 3 gives 0.667, and ratio 1 gives 0 (no
    // compression).
    const float s = 1.0f - 1.0f / ratio.load(std::memory_order_relaxed);
    const float k = knee.load(std::memory_order_relaxed);
    float makeupDb = makeup.load(std::memory_order_relaxed);
    if (autoGain.load(std::memory_order_relaxed) > 0.5f)
        makeupDb -= 0.5f * s * thresholdDb;
    const float M = dbToGain(makeupDb);
    const float m = mix.load(std::memory_order_relaxed) / 100.0f;
    const float a = onePole(attack.load(std::memory_order_relaxed), fs);
    const float r = onePole(release.load(std::memory_order_relaxed), fs);

    const int n = buffer.getNumSamples();
    const int chans = buffer.getNumChannels();
    // Only the first two channels are detected and scaled; a mono buffer uses the left channel
    // alone.
    float* left = chans > 0 ? buffer.getWritePointer(0) : nullptr;
    float* right = chans > 1 ? buffer.getWritePointer(1) : nullptr;

    float largest = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        float peak = left != nullptr ? std::abs(left[i]) : 0.0f;
        if (right != nullptr)
            peak = std::fmax(peak, std::abs(right[i]));
        const float level = peak > 0.0f ? std::fmax(20.0f * std::log10(peak), silenceDb) : silenceDb;

        const float gr = staticReduction(level - thresholdDb, s, k);
        // Attack while more reduction is wanted, release while it lets go.
        const float coefficient = gr > envelope ? a : r;
        envelope = envelope * coefficient + (1.0f - coefficient) * gr;

        const float gain = envelope < 100.0f ? std::pow(10.0f, -0.05f * envelope) : 0.0f;
        // Dry and wet are folded into one factor: m = 1 is fully compressed, and m = 0 leaves the
        // signal unchanged.
        const float total = (1.0f - m) + gain * M * m;
        if (left != nullptr)
            left[i] *= total;
        if (right != nullptr)
            right[i] *= total;
        largest = std::fmax(largest, envelope);
    }

    // Reports the deepest smoothed reduction of the block, in dB.
    gainReduction.exchange(n > 0 ? largest : 0.0f);
}

} // namespace kt
