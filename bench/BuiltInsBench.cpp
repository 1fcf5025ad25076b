// Each built-in processor on one 128-sample stereo block at 48 kHz (2.667 ms of audio), against
// copying the block. The share of the block's real-time budget is printed after the table.

#include "dsp/BuiltInPlugin.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr int blockSize = 128;
// 128 / 48000 × 1e6 ≈ 2666.67 µs is the real time one block stands for. The reporter prints each
// benchmark's CPU time per iteration as a percentage of this.
constexpr double budgetUs = blockSize / 48000.0 * 1e6;

// The fixed seed gives every run and every processor the same stereo noise, uniform in [-0.8,
// 0.8].
juce::AudioBuffer<float> noiseBlock()
{
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(-0.8f, 0.8f);
    juce::AudioBuffer<float> b(2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            b.setSample(ch, i, d(rng));
    return b;
}

// Its name starts with BM_Baseline, so the reporter divides every other benchmark's CPU time by
// this one's. It copies just as runBuiltIn does, so a ratio above 1 is roughly the processing on
// top of the copy.
void BM_Baseline_CopyBlock(benchmark::State& state)
{
    const auto source = noiseBlock();
    auto buffer = source;
    for (auto _ : state)
    {
        buffer.makeCopyOf(source, true);
        benchmark::DoNotOptimize(buffer.getReadPointer(0)[blockSize - 1]);
    }
    state.counters["budget_us"] = budgetUs;
}

void runBuiltIn(benchmark::State& state, const char* id)
{
    auto plugin = kt::BuiltInPlugin::create(id);
    plugin->prepareToPlay(48000.0, blockSize);
    const auto source = noiseBlock();
    auto buffer = source;
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // Restoring the source each iteration feeds the processor the same noise every time, not
        // its own previous output.
        buffer.makeCopyOf(source, true);
        plugin->processBlock(buffer, midi);
        // Reading the last sample keeps the compiler from discarding the block's work.
        benchmark::DoNotOptimize(buffer.getReadPointer(0)[blockSize - 1]);
    }
    state.counters["budget_us"] = budgetUs;
    // An item is one sample per channel, so the reported rate is frames per second.
    state.SetItemsProcessed(state.iterations() * blockSize);
}

void BM_Compressor(benchmark::State& state)
{
    runBuiltIn(state, "kt.compressor");
}
void BM_NoiseGate(benchmark::State& state)
{
    runBuiltIn(state, "kt.gate");
}
void BM_Limiter(benchmark::State& state)
{
    runBuiltIn(state, "kt.limiter");
}
void BM_RoomReverb(benchmark::State& state)
{
    runBuiltIn(state, "kt.reverb");
}
} // namespace

BENCHMARK(BM_Baseline_CopyBlock);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_NoiseGate);
BENCHMARK(BM_Limiter);
BENCHMARK(BM_RoomReverb);
