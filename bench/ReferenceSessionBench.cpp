// One 128-sample block (2.667 ms at 48 kHz) of the reference session: 16 mono audio tracks, each
// with its EQ on and all eight bands on (Low Cut 24 dB/oct, High Cut 12 dB/oct) and two
// post-fader aux sends, the four aux returns, the Band Send and the Stereo Out. The share of the
// block's real-time budget that one block takes is printed after the table.

#include "ReferenceSession.h"
#include "TestFolders.h"
#include "engine/AudioEngine.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace
{
constexpr int tracks = 16;
constexpr int blockSize = 128;
constexpr double blockSeconds = blockSize / 48000.0;

struct Inputs
{
    Inputs()
    {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        for (auto& c : in)
        {
            c.resize(blockSize);
            for (auto& x : c)
                x = d(rng);
            inPtrs.push_back(c.data());
        }
        for (auto& c : out)
        {
            c.resize(blockSize);
            outPtrs.push_back(c.data());
        }
    }
    std::vector<float> in[tracks], out[2];
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
};

void BM_Baseline_CopyInputs(benchmark::State& state)
{
    Inputs io;
    std::vector<float> sink(blockSize);
    for (auto _ : state)
    {
        for (auto* ch : io.inPtrs)
            std::memcpy(sink.data(), ch, blockSize * sizeof(float));
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    state.counters["budget_us"] = blockSeconds * 1e6;
}

void BM_ReferenceSession(benchmark::State& state)
{
    juce::PropertySet settings;
    kt::AudioEngine engine(settings, kt::test::engineFolders());
    engine.prepareForTesting();

    kt::test::buildReferenceSession(engine);

    Inputs io;
    for (auto _ : state)
    {
        engine.audioDeviceIOCallbackWithContext(io.inPtrs.data(), tracks, io.outPtrs.data(), 2, blockSize,
                                                {});
        benchmark::DoNotOptimize(io.outPtrs[0][blockSize - 1]);
    }
    state.counters["budget_us"] = blockSeconds * 1e6;
}
} // namespace

BENCHMARK(BM_Baseline_CopyInputs);
BENCHMARK(BM_ReferenceSession);
