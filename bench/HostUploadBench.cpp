// What hosting costs the host's internet upload. The host's computer (the jam server and the
// host's own client, joined to it on 127.0.0.1, as the program does) sits in a network namespace
// of its own behind one link; the other members' clients share a second namespace, the rest of
// the internet, so that what they send each other never crosses the host's link. Every client
// sends its defaults (Opus 128 kbit/s, 2.5 ms frames, mono) with a dense signal, white noise at
// -20 dBFS, so that the variable-rate codec spends what music costs. The host's upload is what the
// kernel counted leaving by the host's link over the measured seconds: every datagram, with its
// IP and UDP headers. Two runs per band: every stream through the server's relay (direct paths
// turned off, as before they existed), and direct paths on (the measurement starts once every
// pair goes direct, which on these clean paths they all do).
//
// The benchmark makes its namespaces inside one of its own (it starts itself again under
// `unshare --net --map-root-user` when it may not make one directly), so nothing leaves it.
//
//   bench_host_upload [seconds per run, default 10] [band sizes, default 4 6]

#include "AudioFeed.h"
#include "NetworkLab.h"

#include "net/Clock.h"
#include "net/JamClient.h"
#include "net/JamServer.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace kt;
using test::NetworkLab;

constexpr const char* hostAddress = "203.0.113.1";
constexpr const char* internetAddress = "203.0.113.2";

struct Result
{
    double hostKbps = NAN;
    int directPairs = 0; ///< directions of pairs whose stream arrives directly
    bool ok = false;
};

Result measure(int members, double seconds, bool direct)
{
    NetworkLab lab;
    auto& host = lab.add("host");
    auto& internet = lab.add("internet");
    if (!lab.link(host, "uplink", std::string(hostAddress) + "/24", internet, "hostlink",
                  std::string(internetAddress) + "/24"))
    {
        std::fprintf(stderr, "could not make the network:\n%s", lab.errors.c_str());
        std::exit(1);
    }

    JamServer server;
    {
        const NetworkLab::Inside in(host);
        juce::String error;
        if (!in.ok() || !server.start({ "Upload", "pw", 0, 16 }, error))
        {
            std::fprintf(stderr, "server: %s\n", error.toRawUTF8());
            std::exit(1);
        }
    }

    std::vector<std::unique_ptr<JamClient>> clients;
    for (int i = 0; i < members; ++i)
    {
        const bool isHost = i == 0;
        const NetworkLab::Inside in(isHost ? host : internet);
        auto c = std::make_unique<JamClient>();
        c->setEncoderSettings({});
        c->connectDirectly = direct;
        JamClient::ConnectParams p;
        p.host = isHost ? "127.0.0.1" : hostAddress;
        p.port = server.getPort();
        p.password = "pw";
        p.playerName = isHost ? "Host" : "Member " + juce::String(i);
        c->connect(p);
        clients.push_back(std::move(c));
    }

    const auto deadline = nowUs() + 10'000'000;
    auto everybodyListed = [&]
    {
        for (auto& c : clients)
            if (c->getState() != JamClient::State::Connected || (int) c->getPeers().size() != members - 1)
                return false;
        return true;
    };
    while (!everybodyListed() && nowUs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Result r;
    if (!everybodyListed())
        return r;

    std::vector<JamClient*> feed;
    for (auto& c : clients)
        feed.push_back(c.get());
    test::AudioFeed noise(feed);
    auto directPairs = [&]
    {
        int n = 0;
        for (auto& c : clients)
            for (const auto& p : c->getPeers())
                n += p.slot >= 0 && c->slotIsDirect(p.slot) ? 1 : 0;
        return n;
    };
    const int allPairs = members * (members - 1);
    for (int i = 0; direct && i < 500 && directPairs() < allPairs; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // the band settles: every stream runs, the buffers fill
    std::this_thread::sleep_for(std::chrono::seconds(3));

    const auto before = NetworkLab::sentIpBytes(host, "uplink");
    const auto t0 = nowUs();
    std::this_thread::sleep_for(std::chrono::milliseconds((int) (seconds * 1000)));
    const auto after = NetworkLab::sentIpBytes(host, "uplink");
    const auto t1 = nowUs();
    r.hostKbps = (double) (after - before) * 8.0 / 1000.0 / ((double) (t1 - t0) * 1e-6);
    r.ok = before >= 0 && after >= before;
    r.directPairs = directPairs();
    for (auto& c : clients)
        c->disconnect();
    server.stop();
    return r;
}

// Runs the benchmark in a network namespace of its own: directly when it may make one, otherwise
// again under unshare with root mapped.
void ownNetwork(char** argv)
{
    if (::unshare(CLONE_NEWNET) == 0)
        return;
    if (std::getenv("ENSEMBLO_BENCH_UNSHARED") == nullptr)
    {
        ::setenv("ENSEMBLO_BENCH_UNSHARED", "1", 1);
        std::vector<char*> args { (char*) "unshare", (char*) "--net", (char*) "--map-root-user" };
        for (char** a = argv; *a != nullptr; ++a)
            args.push_back(*a);
        args.push_back(nullptr);
        ::execvp("unshare", args.data());
    }
    std::fprintf(stderr, "bench_host_upload needs a network namespace of its own (unshare --net)\n");
    std::exit(1);
}
} // namespace

int main(int argc, char** argv)
{
    ownNetwork(argv);
    NetworkLab lab;
    lab.run({ "ip", "link", "set", "lo", "up" });

    double seconds = 10.0;
    std::vector<int> sizes;
    if (argc > 1)
        seconds = std::max(2.0, std::atof(argv[1]));
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::clamp(std::atoi(argv[i]), 2, 16));
    if (sizes.empty())
        sizes = { 4, 6 };

    const juce::ScopedJuceInitialiser_GUI juce;
    std::printf(
        "The host's upload (IP and UDP headers included), every client at its defaults with white noise "
        "at -20 dBFS, %.0f s per run\n\n",
        seconds);
    std::printf("%-6s %-8s %14s %14s %10s\n", "band", "paths", "host upload", "direct ways", "per stream");
    for (const int n : sizes)
        for (const bool direct : { false, true })
        {
            const auto r = measure(n, seconds, direct);
            const char* paths = direct ? "direct" : "relay";
            // the streams the host's link carries: its own to each bandmate directly, or every
            // stream to every remote member through the relay
            const int streams = direct ? n - 1 : (n - 1) * (n - 1);
            if (!r.ok)
                std::printf("%-6d %-8s %14s\n", n, paths, "(no band)");
            else
                std::printf("%-6d %-8s %7.0f kbit/s %8d of %-3d %5.0f kbit/s\n", n, paths, r.hostKbps,
                            r.directPairs, n * (n - 1), r.hostKbps / streams);
            std::fflush(stdout);
        }
    return 0;
}
