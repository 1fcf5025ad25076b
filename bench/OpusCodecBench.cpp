// Opus encode + decode of one frame at 128 kbit/s, for each frame size (120, 240, 480 samples)
// and channel count, against copying the frame. The share of the frame's own duration that the
// round trip takes is printed after the table.

#include "net/AudioCodec.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
std::vector<float> tone(int samples, double hz, int offset)
{
    std::vector<float> v((size_t) samples);
    for (int i = 0; i < samples; ++i)
        v[(size_t) i] = 0.4f * (float) std::sin(2.0 * M_PI * hz * (offset + i) / 48000.0);
    return v;
}

void BM_Baseline_CopyFrame(benchmark::State& state)
{
    const auto frames = (size_t) state.range(0);
    const auto in = tone((int) frames, 440.0, 0);
    std::vector<float> out(frames);
    for (auto _ : state)
    {
        std::memcpy(out.data(), in.data(), frames * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_OpusEncodeDecode(benchmark::State& state)
{
    const int frames = (int) state.range(0);
    const int channels = (int) state.range(1);
    kt::AudioEncoder encoder;
    encoder.init({ kt::CodecType::opus, channels, frames, 128000 });
    kt::AudioDecoder decoder;

    // a few different frames of music-like signal, so that the encoder does real work
    std::vector<std::vector<float>> left, right;
    for (int k = 0; k < 16; ++k)
    {
        left.push_back(tone(frames, 220.0 + 37.0 * k, k * frames));
        right.push_back(tone(frames, 330.0 + 29.0 * k, k * frames));
    }
    uint8_t payload[kt::Codec::maxPayload];
    float outL[kt::Codec::maxFrameSamples], outR[kt::Codec::maxFrameSamples];
    size_t k = 0;
    for (auto _ : state)
    {
        const int n = encoder.encode(left[k].data(), right[k].data(), payload);
        const int decoded =
            decoder.decode(kt::Codec::opus, (uint8_t) channels, frames, payload, n, outL, outR);
        benchmark::DoNotOptimize(decoded);
        k = (k + 1) % left.size();
    }
    state.counters["budget_us"] = frames * 1e6 / 48000.0; // the frame's duration
}
} // namespace

BENCHMARK(BM_Baseline_CopyFrame)->Arg(120);
BENCHMARK(BM_OpusEncodeDecode)
    ->ArgsProduct({ { 120, 240, 480 }, { 1, 2 } })
    ->ArgNames({ "frames", "channels" });
