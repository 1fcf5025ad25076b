// Plays a stream of 120-sample frames through a jitter buffer over simulated networks made by
// the same seeded schedules as netsim, in virtual time, and prints for each network the mean
// play-out delay, the share of concealed frames, underruns and drops: with the automatic depth
// and with fixed depths of 1, 2, 4 and 8 frames.
//
//   bench_jitter_simulation [seconds of audio per run, default 120]

#include "ImpairmentSchedule.h"

#include "net/AudioCodec.h"
#include "net/JitterBuffer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <queue>
#include <string>
#include <vector>

namespace
{
using kt::netsim::ImpairmentConfig;

constexpr int frameSamples = 120;
constexpr double frameMs = 2.5;
constexpr int seqModulus = 30000; // frames carry their number in their samples

struct Result
{
    double meanDelayMs = 0.0;
    double concealedShare = 0.0;
    int underruns = 0;
    int dropped = 0;
};

Result simulate(const ImpairmentConfig& network, int fixedDepth, double seconds)
{
    kt::netsim::ImpairmentSchedule schedule(network);
    auto buffer = std::make_unique<kt::JitterBuffer>();
    buffer->fixedDepth = fixedDepth;
    kt::AudioEncoder encoder;
    encoder.init({ kt::CodecType::pcm16, 1, frameSamples, 0 });

    struct Arrival
    {
        double timeMs;
        uint32_t seq;
        bool operator>(const Arrival& o) const { return timeMs > o.timeMs; }
    };
    std::priority_queue<Arrival, std::vector<Arrival>, std::greater<>> inFlight;

    const int frames = (int) (seconds * 1000.0 / frameMs);
    const double start = 10000.0;
    uint32_t nextSend = 0;
    double delaySum = 0.0;
    int delayCount = 0;
    int lastPlayed = -1;
    float left[frameSamples], right[frameSamples];

    for (int tick = 0; tick < frames; ++tick)
    {
        // the device asks for a frame half-way between two frame sends
        const double now = start + tick * frameMs + frameMs * 0.5;
        while (nextSend <= (uint32_t) tick)
        {
            const double sent = start + nextSend * frameMs;
            const auto d = schedule.next(sent);
            if (!d.drop)
            {
                inFlight.push({ sent + d.delayMs, nextSend });
                if (d.duplicate)
                    inFlight.push({ sent + d.duplicateDelayMs, nextSend });
            }
            ++nextSend;
        }
        while (!inFlight.empty() && inFlight.top().timeMs <= now)
        {
            const auto a = inFlight.top();
            inFlight.pop();
            float samples[frameSamples];
            for (auto& x : samples)
                x = (float) (a.seq % seqModulus) / 32767.0f;
            uint8_t payload[kt::Codec::maxPayload];
            const int n = encoder.encode(samples, samples, payload);
            buffer->push(a.seq, kt::Codec::pcm16, 1, frameSamples, payload, n, a.timeMs);
        }

        std::fill(std::begin(left), std::end(left), 0.0f);
        std::fill(std::begin(right), std::end(right), 0.0f);
        buffer->pull(left, right, frameSamples);

        // a frame played as it was sent carries an exact number in its last sample
        const double k = left[frameSamples - 1] * 32768.0;
        if (std::abs(k - std::round(k)) < 1e-3 && k >= 1.0)
        {
            const int seqMod = (int) std::round(k);
            if (seqMod != lastPlayed)
            {
                // the newest frame sent with that number
                const int64_t base = (int64_t) tick - ((int64_t) tick - seqMod) % seqModulus;
                const double sent = start + (double) base * frameMs;
                delaySum += (start + tick * frameMs) - sent; // the frame starts playing at its tick
                ++delayCount;
                lastPlayed = seqMod;
            }
        }
    }

    Result r;
    r.meanDelayMs = delayCount > 0 ? delaySum / delayCount : 0.0;
    r.underruns = buffer->underruns.load();
    r.dropped = buffer->dropped.load();
    r.concealedShare = (double) (buffer->lost.load() + buffer->underruns.load()) / frames;
    return r;
}
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 120.0;

    struct Network
    {
        const char* name;
        ImpairmentConfig config;
    };
    std::vector<Network> networks;
    ImpairmentConfig base;
    base.seed = 2026;
    base.delayMs = 10.0;
    networks.push_back({ "clean", base });
    auto jitter = base;
    jitter.jitterMs = 2.0;
    networks.push_back({ "+-2 ms jitter", jitter });
    auto loss = base;
    loss.lossChance = 0.01;
    networks.push_back({ "1% loss", loss });
    auto spike = base;
    spike.spikeEveryMs = 2000.0;
    spike.spikeMs = 20.0;
    networks.push_back({ "20 ms spike every 2 s", spike });
    auto bursts = base;
    bursts.burstChance = 0.002;
    bursts.burstLength = 5;
    networks.push_back({ "bursts of 5 lost", bursts });

    std::printf("Jitter buffer on simulated networks: 120-sample frames (2.5 ms), %.0f s of audio per run,\n"
                "10 ms one-way base delay (not counted below), seed %llu.\n\n",
                seconds, (unsigned long long) base.seed);
    std::printf("%-24s %-8s %14s %12s %10s %8s\n", "network", "depth", "delay (ms)", "concealed", "underruns",
                "drops");
    for (const auto& n : networks)
        for (int depth : { 0, 1, 2, 4, 8 })
        {
            const auto r = simulate(n.config, depth, seconds);
            const std::string depthName = depth == 0 ? "auto" : std::to_string(depth);
            std::printf("%-24s %-8s %14.2f %11.3f%% %10d %8d\n", n.name, depthName.c_str(),
                        r.meanDelayMs - n.config.delayMs, 100.0 * r.concealedShare, r.underruns, r.dropped);
        }
    return 0;
}
