// The cost of one device callback of the engine, against copying the same block of audio: how
// much of the audio thread's time the engine's framing (lateness check, chunking, metering,
// output clearing) takes before any mixing.

#include "engine/AudioEngine.h"
#include "TestFolders.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
struct Block
{
    Block(int channels, int samples)
        : in((size_t) channels, std::vector<float>((size_t) samples, 0.1f)),
          out((size_t) channels, std::vector<float>((size_t) samples, 0.0f))
    {
        for (auto& c : in)
            inPtrs.push_back(c.data());
        for (auto& c : out)
            outPtrs.push_back(c.data());
    }
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
};

// Copying every input channel to its output: the least any audio callback does.
void BM_Baseline_CopyBlock(benchmark::State& state)
{
    const int samples = (int) state.range(0);
    Block block(2, samples);
    for (auto _ : state)
    {
        for (size_t ch = 0; ch < block.in.size(); ++ch)
            std::memcpy(block.outPtrs[ch], block.inPtrs[ch], (size_t) samples * sizeof(float));
        benchmark::DoNotOptimize(block.outPtrs[0][0]);
        benchmark::ClobberMemory();
    }
}

void BM_EngineCallback(benchmark::State& state)
{
    const int samples = (int) state.range(0);
    const int channels = (int) state.range(1);
    juce::PropertySet noSettings;
    kt::AudioEngine engine(noSettings, kt::test::engineFolders());
    engine.prepareForTesting();
    engine.addStrip(kt::StripKind::Audio, "Audio 1", 0, false);
    Block block(channels, samples);
    const juce::AudioIODeviceCallbackContext context {};

    for (auto _ : state)
    {
        engine.audioDeviceIOCallbackWithContext(block.inPtrs.data(), channels, block.outPtrs.data(), channels,
                                                samples, context);
        benchmark::DoNotOptimize(block.outPtrs[0][0]);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK(BM_Baseline_CopyBlock)->Arg(128);
BENCHMARK(BM_EngineCallback)->Args({ 128, 2 })->Args({ 128, 64 })->Args({ 1024, 2 });
