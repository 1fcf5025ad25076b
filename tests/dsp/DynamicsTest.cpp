/*
 * Checks the built-in gate, compressor, limiter and reverb by feeding them constant levels, noise
 * or impulses, then reading back the output samples and the published gainReduction value. Each
 * test builds a processor through make, which sets parameters in their own units and prepares it
 * at 48 kHz with blocks of up to 512. The test then drives it in blocks, either through
 * runConstant or by calling processBlock directly. Expected gains are compared in decibels via db,
 * so an output-to-input ratio of 0.001 reads as -60 dB.
 */
#include "dsp/BuiltInPlugin.h"
#include "dsp/KTCompressor.h"

#include <gtest/gtest.h>

#include <random>

namespace kt
{
namespace
{
constexpr double fs = 48000.0;

// Values in settings are given in each parameter's own range and turned into the normalised 0 to 1
// value with convertTo0to1. Every name must be a parameter of the plugin, since the result of
// getParameter is dereferenced unchecked. Parameters are set before prepareToPlay, so the prepared
// state starts from them.
std::unique_ptr<BuiltInPlugin> make(const char* id, std::map<const char*, float> settings = {})
{
    auto p = BuiltInPlugin::create(id);
    for (auto& [param, value] : settings)
    {
        auto* ranged = p->getValueTreeState().getParameter(param);
        ranged->setValueNotifyingHost(ranged->convertTo0to1(value));
    }
    p->prepareToPlay(fs, 512);
    return p;
}

// Runs a constant level through the processor in blocks; returns the output samples.
std::vector<float> runConstant(BuiltInPlugin& p, float level, int samples, int channels = 2, int block = 256)
{
    std::vector<float> out;
    // One buffer of block samples is reused. The view wraps its channel pointers with a shorter
    // length, so a partial last block is processed at its real size: 4800 samples in blocks of 256
    // end with one of 192.
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    for (int done = 0; done < samples; done += block)
    {
        const int n = std::min(block, samples - done);
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), channels, n);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill(view.getWritePointer(ch), level, n);
        p.processBlock(view, midi);
        // Only channel 0 is recorded.
        for (int i = 0; i < n; ++i)
            out.push_back(view.getSample(0, i));
    }
    return out;
}

float db(float gain)
{
    // A gain of 1 is 0 dB and 0.1 is -20 dB; a gain of zero gives minus infinity from log10.
    return 20.0f * std::log10(gain);
}
} // namespace

TEST(NoiseGate, SilenceSettlesOnTheFloor)
{
    auto gate = make("kt.gate");
    // A level of 1e-6 is -120 dB, far below the threshold. After one second the gate sits at its
    // floor: output over input is 0.001, which is the 60 dB of reduction checked next.
    const auto out = runConstant(*gate, 1.0e-6f, 48000);
    EXPECT_NEAR(out.back() / 1.0e-6f, 0.001f, 1e-5f) << "the -60 dB floor";
    EXPECT_NEAR(gate->gainReduction.load(), 60.0f, 0.01f);
}

// Above the threshold the gate opens; below threshold − hysteresis it stays open for the hold
// time (40 ms = 1920 samples at 48 kHz, counting the last loud sample) and then closes.
TEST(NoiseGate, OpensHoldsAndCloses)
{
    auto gate = make("kt.gate");
    const float loud = 0.1f;    // -20 dB, above -50
    const float quiet = 0.001f; // -60 dB, below -54
    // One second of loud signal leaves the gate fully open, so the measurement below starts from
    // no reduction.
    runConstant(*gate, loud, 48000);
    EXPECT_NEAR(gate->gainReduction.load(), 0.0f, 1e-3f);

    // With 100-sample blocks, sample 1920 falls inside a block rather than on its edge.
    const auto after = runConstant(*gate, quiet, 48000, 2, 100);
    int firstClosing = -1;
    for (int i = 0; i < (int) after.size(); ++i)
        if (after[(size_t) i] / quiet < 0.9999f)
        {
            firstClosing = i;
            break;
        }
    EXPECT_GE(firstClosing, 1918);
    EXPECT_LE(firstClosing, 1920);
    EXPECT_LT(after.back() / quiet, 0.01f) << "closing with the 120 ms release";
}

TEST(NoiseGate, BetweenTheTwoLevelsTheGateKeepsItsState)
{
    // 10^(-52/20) is about 0.0025, inside the band between the closing level of -54 dB and the
    // opening level of -50 dB.
    const float between = std::pow(10.0f, -52.0f / 20.0f); // between -54 and -50 dB
    auto closed = make("kt.gate");
    // A short stretch of silence closes the gate first, so the in-between level must keep it
    // closed for two seconds.
    runConstant(*closed, 0.0f, 4800);
    const auto stillClosed = runConstant(*closed, between, 96000);
    EXPECT_NEAR(stillClosed.back() / between, 0.001f, 1e-5f);

    auto open = make("kt.gate");
    // A loud second opens it; the same in-between level must then keep it open at unity gain.
    runConstant(*open, 0.5f, 48000);
    const auto stillOpen = runConstant(*open, between, 96000);
    EXPECT_NEAR(stillOpen.back() / between, 1.0f, 1e-5f);
}

TEST(Compressor, StaticCurveSettles)
{
    struct Case
    {
        const char* name;
        float inputDb, threshold, ratio, knee;
        // The expected steady gain reduction in dB, checked against both the reported value and
        // the measured output gain.
        float reduction;
    };
    // 12 dB over at ratio 3 leaves 12/3 = 4 dB above the threshold, a reduction of 8. 20 dB over
    // at ratio 20 leaves 1 dB, a reduction of 19. At the threshold with a 6 dB knee, (0 + 3)² /
    // (2·6) · (1 - 1/3) = 0.5.
    const Case cases[] = {
        { "12 dB over, ratio 3, hard knee", -6.0f, -18.0f, 3.0f, 0.0f, 8.0f },
        { "at the threshold, 6 dB knee", -18.0f, -18.0f, 3.0f, 6.0f, 0.5f },
        { "below the knee", -30.0f, -18.0f, 3.0f, 6.0f, 0.0f },
        { "20 dB over, ratio 20", 0.0f, -20.0f, 20.0f, 0.0f, 19.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto comp =
            make("kt.compressor", { { "threshold", c.threshold }, { "ratio", c.ratio }, { "knee", c.knee } });
        const float in = std::pow(10.0f, c.inputDb / 20.0f);
        // Two seconds lets the envelope settle before the last sample is read.
        const auto out = runConstant(*comp, in, 96000);
        EXPECT_NEAR(comp->gainReduction.load(), c.reduction, 0.01f);
        EXPECT_NEAR(db(out.back() / in), -c.reduction, 0.01f);
    }
    // Matches the second case: 0 dB from the threshold, 2/3 being 1 - 1/3 for ratio 3, and a 6 dB
    // knee.
    EXPECT_FLOAT_EQ(KTCompressor::staticReduction(0.0f, 2.0f / 3.0f, 6.0f), 0.5f);
}

TEST(Compressor, AutoMakeUpAndParallelMix)
{
    const float in = std::pow(10.0f, -40.0f / 20.0f); // far below the threshold: no reduction
    auto autoGain = make("kt.compressor", { { "auto", 1.0f }, { "makeup", 1.5f } });
    const auto out = runConstant(*autoGain, in, 4800);
    EXPECT_NEAR(db(out.back() / in), 6.0f + 1.5f, 0.01f) << "-0.5 * (1 - 1/3) * -18 = 6 dB on top";

    // A threshold of -60 dB and 12 dB of make-up would change the compressed path strongly, so any
    // of it leaking through at mix 0 would show.
    auto dry = make("kt.compressor", { { "mix", 0.0f }, { "threshold", -60.0f }, { "makeup", 12.0f } });
    juce::AudioBuffer<float> noise(2, 512);
    // A fixed seed keeps the noise, and so the test, repeatable.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            noise.setSample(ch, i, d(rng));
    auto copy = noise;
    juce::MidiBuffer midi;
    dry->processBlock(copy, midi);
    // Exact equality: mix 0 must pass the input through bit for bit, not merely close to it.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(copy.getSample(0, i), noise.getSample(0, i)) << "mix 0 is the dry signal untouched";
}

TEST(Limiter, NeverAboveTheCeiling)
{
    // 24 dB of gain on full-scale noise drives the limiter hard, which is why the reduction must
    // end above 10 dB.
    auto limiter = make("kt.limiter", { { "gain", 24.0f } });
    // -1 dB as a linear gain, about 0.891.
    const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    juce::MidiBuffer midi;
    for (int block = 0; block < 200; ++block)
    {
        // 97 is prime, so the block edges never line up with any power-of-two length.
        juce::AudioBuffer<float> b(2, 97);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 97; ++i)
                b.setSample(ch, i, d(rng));
        limiter->processBlock(b, midi);
        // within one float rounding of the ceiling
        ASSERT_LE(b.getMagnitude(0, 97), ceiling * (1.0f + 1e-6f)) << "block " << block;
        ASSERT_LE(b.getMagnitude(1, 0, 97), ceiling * (1.0f + 1e-6f));
    }
    EXPECT_GT(limiter->gainReduction.load(), 10.0f);
}

TEST(Limiter, WithoutChannelsTheEnvelopeRelaxes)
{
    auto limiter = make("kt.limiter");
    runConstant(*limiter, 1.0f, 4800); // pushes the envelope down
    const float before = limiter->gainReduction.load();
    ASSERT_GT(before, 0.5f);

    // A buffer with no channels but 4800 samples: processBlock still runs, and the reported
    // reduction must fall rather than stay where the loud signal left it.
    juce::AudioBuffer<float> none(0, 4800);
    juce::MidiBuffer midi;
    limiter->processBlock(none, midi);
    limiter->processBlock(none, midi);
    EXPECT_LT(limiter->gainReduction.load(), before);
}

TEST(Dynamics, ZeroSampleBlocksReportNoReduction)
{
    for (const char* id : { "kt.gate", "kt.compressor", "kt.limiter" })
    {
        SCOPED_TRACE(id);
        auto p = make(id);
        runConstant(*p, 1.0e-5f, 4800); // the gate closes: a reduction to forget
        // Zero samples on two channels: whatever was reduced before, the reported value must
        // become exactly 0.
        juce::AudioBuffer<float> empty(2, 0);
        juce::MidiBuffer midi;
        p->processBlock(empty, midi);
        EXPECT_EQ(p->gainReduction.load(), 0.0f);
    }
}

TEST(Reverb, MonoStereoWidthAndTail)
{
    juce::MidiBuffer midi;

    // Dry 0 and wet 100 leave only the reverberated signal in the output.
    auto mono = make("kt.reverb", { { "dry", 0.0f }, { "wet", 100.0f } });
    juce::AudioBuffer<float> m(1, 4800);
    m.clear();
    m.setSample(0, 0, 1.0f);
    mono->processBlock(m, midi);
    EXPECT_GT(m.getMagnitude(0, 0, 4800), 0.001f) << "a mono buffer is reverberated";

    auto narrow = make("kt.reverb", { { "dry", 0.0f }, { "wet", 100.0f }, { "width", 0.0f } });
    juce::AudioBuffer<float> s(2, 4800);
    s.clear();
    narrow->processBlock(s, midi); // the reverb glides to new levels over 10 ms: let it settle
    s.clear();
    s.setSample(0, 0, 1.0f); // left only
    narrow->processBlock(s, midi);
    ASSERT_GT(s.getMagnitude(0, 0, 4800), 0.001f);
    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ(s.getSample(0, i), s.getSample(1, i)) << "width 0: the same wet signal both sides";

    // after the input stops the tail goes on, decaying
    juce::AudioBuffer<float> tail(2, 4800);
    // Starts huge so that the first tail block always counts as smaller.
    float previous = 1.0e9f;
    for (int block = 0; block < 3; ++block)
    {
        tail.clear();
        narrow->processBlock(tail, midi);
        // The RMS of the left channel over each 100 ms block must stay above zero and fall block
        // after block.
        const float level = tail.getRMSLevel(0, 0, 4800);
        EXPECT_GT(level, 0.0f) << "block " << block;
        EXPECT_LT(level, previous);
        previous = level;
    }
}

} // namespace kt
