// The channel EQ against the framework's IIR filter cascade: the same sections (every band of a
// busy setting), the same stereo blocks, the same double-precision filtering with float samples
// between sections. The printed ratio of BM_ChannelEQ is ours per sample over the framework's.

#include "dsp/ChannelEQ.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <random>

namespace
{
// Every band is switched on, with gains read by band index. The outer two bands get slopes, so
// both benchmarks filter through the same active sections computed from this one setting.
kt::ChannelEQ::Params busySetting()
{
    kt::ChannelEQ::Params p;
    p.enabled = true;
    p.gain = -1.0f;
    const float gains[] = { 0, 3, -4, 2.5f, -3, 4, -2, 0 };
    for (int i = 0; i < kt::ChannelEQ::numBands; ++i)
    {
        p.bands[(size_t) i].on = true;
        p.bands[(size_t) i].gain = gains[i];
    }
    p.bands[0].slope = 24;
    p.bands[7].slope = 12;
    return p;
}

// Seed 1 gives both benchmarks identical stereo noise, uniform in [-0.5, 0.5].
juce::AudioBuffer<float> noiseBlock(int samples)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    juce::AudioBuffer<float> b(2, samples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample(ch, i, d(rng));
    return b;
}

void BM_Baseline_JuceIIRCascade(benchmark::State& state)
{
    const int n = (int) state.range(0);
    const auto coeffs = kt::ChannelEQ::computeCoeffs(busySetting(), 48000.0);
    // Each channel gets its own chain because each Filter keeps its own history. The sections' b0,
    // b1, b2, a1 and a2 are passed with a0 fixed at 1.0.
    std::vector<juce::dsp::IIR::Filter<double>> filters[2];
    for (auto& s : coeffs.sections)
        if (s.active)
            for (auto& chain : filters)
                chain.emplace_back(
                    new juce::dsp::IIR::Coefficients<double>(s.b0, s.b1, s.b2, 1.0, s.a1, s.a2));

    const auto source = noiseBlock(n);
    auto buffer = source;
    for (auto _ : state)
    {
        buffer.makeCopyOf(source, true);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* data = buffer.getWritePointer(ch);
            // Each section filters the whole block before the next one runs. Every sample is
            // widened to double and narrowed back to float in between.
            for (auto& f : filters[ch])
                for (int i = 0; i < n; ++i)
                    data[i] = (float) f.processSample((double) data[i]);
            // The EQ's output gain is applied after the cascade, so both benchmarks do the same
            // work.
            juce::FloatVectorOperations::multiply(data, coeffs.outputGain, n);
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0)[n - 1]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ChannelEQ(benchmark::State& state)
{
    const int n = (int) state.range(0);
    kt::ChannelEQ eq;
    eq.setParams(busySetting());
    // The EQ is prepared at the same 48 kHz that computeCoeffs used for the baseline's sections.
    eq.prepare(48000.0);

    const auto source = noiseBlock(n);
    auto buffer = source;
    for (auto _ : state)
    {
        buffer.makeCopyOf(source, true);
        eq.process(buffer, n);
        benchmark::DoNotOptimize(buffer.getReadPointer(0)[n - 1]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
} // namespace

// Arg(128) sets state.range(0), so both benchmarks run on 128-sample blocks. The reads at n - 1
// need n of at least 1.
BENCHMARK(BM_Baseline_JuceIIRCascade)->Arg(128);
BENCHMARK(BM_ChannelEQ)->Arg(128);
