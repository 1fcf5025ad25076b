// The jam server's relay cost. N members on loopback (every band size from 2 to 16) each send
// 400 audio frames a second (16-byte header + 240-byte payload), all at the same moment of each
// 2.5 ms tick, through the headless server running as its own process; the same load also goes
// through a bare relay (recvmmsg, then one send per other member) in a child process, as the
// baseline. The bare relay runs twice: with the real-time scheduling the server's thread asks for
// (the baseline of the "CPU vs bare" column: the relay's own work at the same scheduling) and at
// normal priority (what real-time scheduling itself costs on this machine). The three take turns
// (stretches of at most a second) so that the rest of the machine's load falls on all alike. For
// each: the relay process's CPU time as a share of one core (the run time of all its threads,
// from /proc), datagrams relayed per second, the share lost, and the time from a member's send to
// another member's receive (median and 99th percentile; what the relay adds is the difference
// from the bare relay's).
//
//   bench_relay [seconds per relay and size, default 5] [server program, default the one built
//               with this] [band sizes, default 2 to 16]

#include "net/ByteIO.h"
#include "net/JamServer.h"
#include "net/Packets.h"
#include "net/RealtimeScheduling.h"
#include "net/UdpSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using namespace std::chrono;
using kt::Endpoint;
using kt::UdpSocket;

constexpr int payloadBytes = 240;
constexpr int framesPerSecond = 400;

// The CPU time of each thread of a process, in seconds, by thread id (the scheduler's own count,
// in nanoseconds: the tick-based one in /proc/PID/stat is too coarse for a short run).
std::map<int, double> threadCpuSeconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::map<int, double> times;
    if (DIR* dir = ::opendir(tasks.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
            double runNs = 0.0;
            if (stat >> runNs)
                times[std::atoi(entry->d_name)] = runNs * 1e-9;
        }
        ::closedir(dir);
    }
    return times;
}

// The CPU time a process's threads used between two readings (a thread that ended in between is
// not counted; the relay's threads all live through a run).
double cpuSecondsBetween(const std::map<int, double>& before, const std::map<int, double>& after)
{
    double total = 0.0;
    for (const auto& [thread, seconds] : after)
    {
        const auto earlier = before.find(thread);
        total += seconds - (earlier != before.end() ? earlier->second : 0.0);
    }
    return total;
}

int64_t nowNs()
{
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

int freePort()
{
    UdpSocket s;
    std::string e;
    s.open(0, e);
    return s.localPort();
}

// The bare relay: learns its members from their first datagrams, then sends every datagram to
// all the others.
[[noreturn]] void bareRelay(int port, int members, bool realtime)
{
    if (realtime)
        kt::askForRealtimeScheduling();
    UdpSocket socket;
    std::string error;
    if (!socket.open(port, error))
        _exit(1);
    std::vector<sockaddr_in> known;
    constexpr int batch = 64;
    mmsghdr messages[batch];
    sockaddr_in from[batch];
    uint8_t buffers[batch][UdpSocket::receiveBufferBytes];
    iovec vectors[batch];
    for (;;)
    {
        pollfd p { socket.nativeHandle(), POLLIN, 0 };
        ::poll(&p, 1, 20);
        for (int i = 0; i < batch; ++i)
        {
            vectors[i] = { buffers[i], sizeof(buffers[i]) };
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &from[i];
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(socket.nativeHandle(), messages, batch, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < n; ++i)
        {
            int index = -1;
            for (size_t k = 0; k < known.size(); ++k)
                if (known[k].sin_port == from[i].sin_port
                    && known[k].sin_addr.s_addr == from[i].sin_addr.s_addr)
                    index = (int) k;
            if (index < 0 && (int) known.size() < members)
            {
                known.push_back(from[i]);
                continue; // a registration
            }
            for (size_t k = 0; k < known.size(); ++k)
                if ((int) k != index)
                    ::sendto(socket.nativeHandle(), buffers[i], messages[i].msg_len, MSG_NOSIGNAL,
                             (const sockaddr*) &known[k], sizeof(sockaddr_in));
        }
    }
}

struct Result
{
    double cpuShare = 0.0, relayedPerSecond = 0.0, loss = 0.0;
    double delayMedianUs = 0.0, delayP99Us = 0.0; ///< from a member's send to another's receive
};

bool handshake(UdpSocket& s, const Endpoint& server)
{
    kt::ByteWriter hello;
    kt::buildPacket(hello, kt::PacketType::Hello, kt::HelloPacket { 1, "" });
    uint8_t buffer[UdpSocket::receiveBufferBytes];
    Endpoint from;
    // Hello again every 2 s until a Challenge comes: a server still starting on a busy machine
    // misses the first ones (and a Hello sent while a Challenge is on its way would change the
    // nonce under the Auth).
    const auto deadline = steady_clock::now() + seconds(10);
    auto nextHello = steady_clock::now();
    bool challenged = false;
    while (steady_clock::now() < deadline)
    {
        if (!challenged && steady_clock::now() >= nextHello)
        {
            s.send(hello, server);
            nextHello += seconds(2);
        }
        const int n = s.receive(buffer, sizeof(buffer), from, 20);
        if (n < 5)
            continue;
        kt::ByteReader r(buffer, n);
        uint8_t type = 0;
        kt::readPacketType(r, type);
        if (type == (uint8_t) kt::PacketType::Challenge)
        {
            kt::ChallengePacket c;
            if (!kt::readBody(r, c))
                return false;
            challenged = true;
            kt::AuthPacket auth { c.nonce, kt::passwordProof(c.nonce, c.serverName, "bench"), "m", "" };
            kt::ByteWriter w;
            kt::buildPacket(w, kt::PacketType::Auth, auth);
            s.send(w, server);
        }
        if (type == (uint8_t) kt::PacketType::Welcome)
            return true;
    }
    return false;
}

// A relay process and its band: one socket per member, admitted (or, for the bare relay,
// announced by a first datagram).
struct Band
{
    pid_t pid = -1;
    Endpoint server;
    std::vector<std::unique_ptr<UdpSocket>> sockets;
};

Band connect(pid_t pid, int port, int members, bool joinFirst)
{
    Band band;
    band.pid = pid;
    band.server = Endpoint::fromIPv4(0x7f000001, port);
    for (int m = 0; m < members; ++m)
    {
        auto s = std::make_unique<UdpSocket>();
        std::string e;
        s->open(0, e);
        if (joinFirst)
        {
            if (!handshake(*s, band.server))
                std::fprintf(stderr, "bench_relay: member %d was not admitted\n", m);
        }
        else
        {
            const uint8_t hello = 0;
            s->send(&hello, 1, band.server);
        }
        band.sockets.push_back(std::move(s));
    }
    std::this_thread::sleep_for(milliseconds(300));
    return band;
}

// What the measured stretches of one relay add up to.
struct Tally
{
    double cpuSeconds = 0.0, elapsed = 0.0;
    int64_t received = 0, expected = 0;
    std::vector<float> delaysUs;
};

// Streams through a band's relay for a while and adds what it measured to the tally.
void measure(Band& band, double runSeconds, Tally& tally)
{
    const int members = (int) band.sockets.size();
    std::atomic<bool> receiving { true };
    std::atomic<int64_t> received { 0 };
    std::vector<float> delaysUs; // written by the receiver only, read after it has finished
    delaysUs.reserve((size_t) (runSeconds * framesPerSecond * members * (members - 1)) + 1024);
    std::thread receiver(
        [&]
        {
            std::vector<pollfd> fds;
            for (auto& s : band.sockets)
                fds.push_back({ s->nativeHandle(), POLLIN, 0 });
            constexpr int batch = 64;
            mmsghdr messages[batch];
            static uint8_t buffers[batch][UdpSocket::receiveBufferBytes];
            iovec vectors[batch];
            while (receiving.load())
            {
                ::poll(fds.data(), fds.size(), 20);
                for (auto& f : fds)
                {
                    if ((f.revents & POLLIN) == 0)
                        continue;
                    for (int i = 0; i < batch; ++i)
                    {
                        vectors[i] = { buffers[i], sizeof(buffers[i]) };
                        messages[i] = {};
                        messages[i].msg_hdr.msg_iov = &vectors[i];
                        messages[i].msg_hdr.msg_iovlen = 1;
                    }
                    const int n = ::recvmmsg(f.fd, messages, batch, MSG_DONTWAIT, nullptr);
                    const int64_t arrival = nowNs();
                    for (int i = 0; i < n; ++i)
                        if (messages[i].msg_len >= 16 + sizeof(int64_t)
                            && buffers[i][4] == (uint8_t) kt::PacketType::AudioFrame)
                        {
                            ++received;
                            int64_t sent = 0;
                            std::memcpy(&sent, buffers[i] + 16, sizeof(sent));
                            delaysUs.push_back((float) (arrival - sent) * 1e-3f);
                        }
                }
            }
        });

    // Every member sends its frame at the same moment of each tick.
    std::vector<uint8_t> frame(16 + payloadBytes, 0x33);
    const int ticks = (int) (runSeconds * framesPerSecond);
    const auto cpuBefore = threadCpuSeconds(band.pid);
    const auto start = steady_clock::now();
    for (int t = 0; t < ticks; ++t)
    {
        std::this_thread::sleep_until(start + microseconds((int64_t) t * 1'000'000 / framesPerSecond));
        for (int m = 0; m < members; ++m)
        {
            kt::writeAudioHeader(frame.data(), kt::AudioHeader { 0, (uint32_t) t, 2, 1, 120 });
            const int64_t sent = nowNs();
            std::memcpy(frame.data() + 16, &sent, sizeof(sent));
            band.sockets[(size_t) m]->send(frame.data(), frame.size(), band.server);
        }
    }
    const double elapsed = duration_cast<duration<double>>(steady_clock::now() - start).count();
    const auto cpuAfter = threadCpuSeconds(band.pid);
    std::this_thread::sleep_for(milliseconds(300)); // let the last datagrams arrive
    receiving = false;
    receiver.join();

    tally.cpuSeconds += cpuSecondsBetween(cpuBefore, cpuAfter);
    tally.elapsed += elapsed;
    tally.received += received.load();
    tally.expected += (int64_t) ticks * members * (members - 1);
    tally.delaysUs.insert(tally.delaysUs.end(), delaysUs.begin(), delaysUs.end());
}

Result summarise(Tally& tally)
{
    Result r;
    r.cpuShare = tally.cpuSeconds / tally.elapsed;
    r.relayedPerSecond = (double) tally.received / tally.elapsed;
    r.loss = 1.0 - (double) tally.received / (double) tally.expected;
    auto& delays = tally.delaysUs;
    if (!delays.empty())
    {
        auto at = [&](double share)
        {
            const auto k = (size_t) (share * (double) (delays.size() - 1));
            std::nth_element(delays.begin(), delays.begin() + (long) k, delays.end());
            return (double) delays[k];
        };
        r.delayMedianUs = at(0.5);
        r.delayP99Us = at(0.99);
    }
    return r;
}

pid_t spawnServer(const std::string& program, int port, int members)
{
    std::vector<std::string> args = { program,         "--server",
                                      "--name",        "Bench",
                                      "--port",        std::to_string(port),
                                      "--password",    "bench",
                                      "--max-players", std::to_string(std::max(members, 2)) };
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stopProcess(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}
} // namespace

int main(int argc, char** argv)
{
    const double runSeconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const std::string program = argc > 2 ? argv[2] : ENSEMBLO_APP_PATH;
    // Stretches of at most a second: a band whose relay waits out four of the others' stretches
    // must not fall silent for the server's six seconds and be dropped.
    const int rounds = std::max(3, (int) std::ceil(runSeconds));
    std::printf("Relay of 400 frames/s per member (16 + %d bytes), %.0f s per relay in %d turns each, on "
                "loopback.\n\n",
                payloadBytes, runSeconds, rounds);
    std::printf("%-8s %-14s %12s %16s %10s %14s %18s\n", "members", "relay", "CPU (core)", "relayed/s",
                "loss", "CPU vs bare", "delay p50/p99 us");

    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i)
        sizes.push_back(std::max(2, std::atoi(argv[i])));
    for (int members = 2; sizes.size() < 15 && argc <= 3; ++members)
        sizes.push_back(members);

    for (const int members : sizes)
    {
        const int port = freePort();
        const pid_t server = spawnServer(program, port, members);
        std::vector<Band> bands;
        bands.push_back(connect(server, port, members, true));
        for (const bool realtime : { true, false })
        {
            const int barePort = freePort();
            const pid_t bare = fork();
            if (bare == 0)
                bareRelay(barePort, members, realtime);
            bands.push_back(connect(bare, barePort, members, false));
        }

        // Stretches of each in turn, starting with another one each round, so that whatever else
        // the machine is doing falls on all of them.
        std::vector<Tally> tallies(bands.size());
        for (int round = 0; round < rounds; ++round)
            for (size_t k = 0; k < bands.size(); ++k)
            {
                const size_t which = (k + (size_t) round) % bands.size();
                measure(bands[which], runSeconds / rounds, tallies[which]);
            }
        for (const auto& band : bands)
            stopProcess(band.pid);

        const auto ours = summarise(tallies[0]);
        const auto bare = summarise(tallies[1]);
        const auto bareNormal = summarise(tallies[2]);
        const auto row = [&](const char* name, const Result& r, const char* versus)
        {
            std::printf("%-8d %-14s %11.2f%% %16.0f %9.3f%% %14s %8.0f/%-9.0f\n", members, name,
                        100.0 * r.cpuShare, r.relayedPerSecond, 100.0 * r.loss, versus, r.delayMedianUs,
                        r.delayP99Us);
        };
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2f", bare.cpuShare > 0 ? ours.cpuShare / bare.cpuShare : 0.0);
        row("Ensemblo", ours, ratio);
        row("bare", bare, "");
        row("bare, normal", bareNormal, "");
        std::fflush(stdout);
    }
    return 0;
}
