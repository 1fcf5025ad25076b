// End-to-end latency between two players: two engines in one process, each on a device that
// runs its own real-time thread, a real jam server and real clients on loopback (and then with
// a netsim relay in front of player B). An impulse enters player A's input every 300 ms and
// goes to the band; the bench finds it in player B's Stereo Out and reports, per codec and
// frame size, the median delay from the moment the impulse reached A's input to the moment it
// reaches B's speaker, next to the design's floor (one frame of packetising, the jitter buffer's
// level times the frame, one block, Opus's 2.5 ms look-ahead) and to B's own estimate of that
// delay. "depth" is the buffer's target, "level" the frames it held at its last play-out
// decision; both are read when the run ends.
//
//   bench_latency [seconds per run, default 6]

#include "ImpairmentSchedule.h"
#include "NetSim.h"
#include "PacedPlayer.h"

#include "engine/AudioEngine.h"
#include "engine/EngineSettings.h"
#include "net/AudioCodec.h"
#include "net/Clock.h"
#include "net/JamServer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using namespace kt;

using bench::PacedDevice;
constexpr double rate = bench::pacedRate;
constexpr int block = bench::pacedBlock;

using Player = bench::PacedPlayer;

struct Row
{
    double measuredMs = 0.0, spreadMs = 0.0, floorMs = 0.0, estimateMs = 0.0, level = 0.0;
    int depth = 0, found = 0, sent = 0, xruns = 0;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Row measure(int codec, int frame, const netsim::ImpairmentConfig* network, double seconds)
{
    JamServer server;
    bench::startServer(server, "Latency");
    const Endpoint direct = Endpoint::resolve("127.0.0.1", server.getPort());
    std::optional<netsim::NetSim> relay;
    if (network != nullptr)
        relay.emplace(*network, direct);

    Player a(codec, frame, "A", direct);
    Player b(codec, frame, "B", relay ? relay->getEndpoint() : direct);

    // a track on A's input 1, heard only by the band
    auto* track = a.engine->addStrip(StripKind::Audio, "Mic", 0, false);
    track->monitor = false;
    a.device->sendsImpulses = true;

    for (int i = 0; i < 500 && (a.engine->client.getPeers().empty() || b.engine->client.getPeers().empty());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b.engine->syncRemoteStrips();
    const int slot = b.peerSlot();
    if (slot < 0)
    {
        std::fprintf(stderr, "B does not see A\n");
        std::exit(1);
    }

    const auto t0 = nowUs() + 20'000;
    a.startAt(t0);
    b.startAt(t0 + 1'000); // the two devices' blocks do not line up
    std::this_thread::sleep_for(std::chrono::milliseconds((int) (seconds * 1000)));
    Row row;
    row.estimateMs = b.engine->estimateLatencyFromPeerMs(slot);
    const auto& buffer = b.engine->client.getJitterBuffer(slot);
    row.depth = (int) buffer.target.load();
    row.level = buffer.level.load();
    b.engine->deviceManager.removeAudioCallback(b.engine.get());
    a.engine->deviceManager.removeAudioCallback(a.engine.get());

    // each impulse: the loudest output sample in the 200 ms after it was captured
    std::vector<double> delays;
    const auto& heard = b.device->heard;
    row.xruns = a.device->xruns + b.device->xruns;
    for (const double captured : a.device->impulses)
    {
        if (captured < (double) t0 + 1.5e6) // the jitter buffer settles first
            continue;
        ++row.sent;
        size_t best = heard.size();
        float peak = 0.05f;
        for (size_t n = 0; n < heard.size(); ++n)
        {
            const double played = b.device->playTimeUs(n);
            if (played < captured)
                continue;
            if (played > captured + 200'000.0)
                break;
            if (std::abs(heard[(size_t) n]) > peak)
            {
                peak = std::abs(heard[(size_t) n]);
                best = n;
            }
        }
        if (best < heard.size())
            delays.push_back((b.device->playTimeUs(best) - captured) / 1000.0);
    }
    row.found = (int) delays.size();
    row.measuredMs = median(delays);
    if (!delays.empty())
    {
        std::sort(delays.begin(), delays.end());
        row.spreadMs = delays.back() - delays.front();
    }
    const double frameMs = frame / 48.0;
    row.floorMs = frameMs + row.level * frameMs + block / 48.0 + (codec == Codec::opus ? 2.5 : 0.0);
    server.stop();
    return row;
}
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(3.0, std::atof(argv[1])) : 6.0;
    const juce::ScopedJuceInitialiser_GUI juce; // the device manager posts messages

    netsim::ImpairmentConfig jitter;
    jitter.delayMs = 2.0;
    jitter.jitterMs = 2.0;
    struct Link
    {
        const char* name;
        const netsim::ImpairmentConfig* network;
    };
    const Link links[] = { { "loopback", nullptr }, { "netsim 2 +/- 2 ms", &jitter } };

    std::printf("End-to-end latency, A's input to B's speaker: 48 kHz, blocks of %d, mono band send, "
                "%.0f s per run (median of the impulses after the first 1.5 s)\n\n",
                block, seconds);
    std::printf("%-18s %-6s %5s %5s %5s %9s %7s %9s %9s %9s %7s %5s\n", "link", "codec", "frame", "depth",
                "level", "measured", "spread", "floor", "over", "estimate", "found", "xruns");
    for (const auto& link : links)
        for (int codec : { Codec::opus, Codec::pcm16 })
            for (int frame : { 120, 240, 480 })
            {
                const auto r = measure(codec, frame, link.network, seconds);
                std::printf("%-18s %-6s %5d %5d %5.1f %7.2fms %5.2fms %7.2fms %7.2fms %7.2fms %3d/%-3d %5d\n",
                            link.name, codec == Codec::opus ? "Opus" : "PCM16", frame, r.depth, r.level,
                            r.measuredMs, r.spreadMs, r.floorMs, r.measuredMs - r.floorMs, r.estimateMs,
                            r.found, r.sent, r.xruns);
                std::fflush(stdout);
            }
    return 0;
}
