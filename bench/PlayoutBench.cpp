// What following a bandmate's clock costs: one device block of a bandmate through the play-out
// (jitter buffer, decoding, the loop on the fill and the resampler to the device's rate), against
// the same block pulled from the jitter buffer alone, as bandmates were played before they were
// resampled. The frames are 16-bit PCM (decoding costs next to nothing), so the difference is the
// resampler and its loop. Each iteration is one device block of 128 samples; its share of the
// block's real-time budget is the share of one core a bandmate takes.

#include "engine/BandmatePlayout.h"
#include "net/AudioCodec.h"
#include "net/JitterBuffer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int block = 128;

/** A bandmate whose frames arrive just as they are needed. */
struct Stream
{
    std::unique_ptr<kt::JitterBuffer> buffer = std::make_unique<kt::JitterBuffer>();
    uint8_t payload[kt::Codec::maxPayload] {};
    int length = 0, channels = 1;
    uint32_t seq = 0;
    double sent = 0.0, taken = 0.0; // stream samples

    explicit Stream(int streamChannels) : channels(streamChannels)
    {
        kt::AudioEncoder encoder;
        encoder.init({ kt::CodecType::pcm16, channels, 120, 0 });
        std::vector<float> l(120), r(120);
        for (int i = 0; i < 120; ++i)
        {
            l[(size_t) i] = 0.3f * std::sin(0.06f * (float) i);
            r[(size_t) i] = 0.3f * std::sin(0.05f * (float) i);
        }
        length = encoder.encode(l.data(), r.data(), payload);
    }

    /** Frames up to three ahead of what a block at this ratio takes. */
    void arrive(double streamSamplesPerBlock)
    {
        taken += streamSamplesPerBlock;
        for (; sent < taken + 3 * 120; sent += 120)
            buffer->push(seq++, kt::Codec::pcm16, (uint8_t) channels, 120, payload, length, sent / 48.0);
    }
};

void BM_Baseline_JitterBufferPull(benchmark::State& state)
{
    Stream stream((int) state.range(0));
    std::vector<float> l(block), r(block);
    for (auto _ : state)
    {
        stream.arrive(block);
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        stream.buffer->pull(l.data(), r.data(), block);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["budget_us"] = block * 1e6 / 48000.0;
}

void BM_Playout(benchmark::State& state)
{
    const double rate = (double) state.range(0);
    Stream stream((int) state.range(1));
    kt::BandmatePlayout playout;
    playout.prepare(rate, 512);
    std::vector<float> l(block), r(block);
    for (auto _ : state)
    {
        stream.arrive(block * 48000.0 / rate);
        playout.render(*stream.buffer, l.data(), r.data(), block);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["budget_us"] = block * 1e6 / rate;
}
} // namespace

BENCHMARK(BM_Baseline_JitterBufferPull)->Arg(1)->ArgName("channels");
BENCHMARK(BM_Baseline_JitterBufferPull)->Arg(2)->ArgName("channels");
BENCHMARK(BM_Playout)->ArgsProduct({ { 48000, 44100, 96000 }, { 1, 2 } })->ArgNames({ "rate", "channels" });
