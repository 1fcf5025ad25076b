// The jam server's relay cost. N members on loopback (4, 8, 12, 16) each send 400 audio frames
// a second (16-byte header + 240-byte payload) through the headless server running as its own
// process; the same load then goes through a bare relay (recvmmsg, then one send per other
// member) in a child process, as the baseline. For each: the relay process's CPU time as a share
// of one core (from /proc), datagrams relayed per second and the share lost.
//
//   bench_relay [seconds per run, default 30]

#include "net/ByteIO.h"
#include "net/JamServer.h"
#include "net/Packets.h"
#include "net/UdpSocket.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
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

double cpuSecondsOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // fields after the command name in parentheses; utime and stime are the 14th and 15th
    const auto close = line.rfind(')');
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= line.size(); ++i)
    {
        if (i == line.size() || line[i] == ' ')
        {
            fields.push_back(field);
            field.clear();
        }
        else
            field += line[i];
    }
    if (fields.size() < 13)
        return 0.0;
    const double ticks = (double) sysconf(_SC_CLK_TCK);
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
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
[[noreturn]] void bareRelay(int port, int members)
{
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
};

bool handshake(UdpSocket& s, const Endpoint& server)
{
    kt::ByteWriter hello;
    kt::buildPacket(hello, kt::PacketType::Hello, kt::HelloPacket { 1, "" });
    s.send(hello, server);
    uint8_t buffer[UdpSocket::receiveBufferBytes];
    Endpoint from;
    const auto deadline = steady_clock::now() + seconds(3);
    while (steady_clock::now() < deadline)
    {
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
            kt::AuthPacket auth { c.nonce, kt::passwordProof(c.nonce, c.serverName, "bench"),
                                  "m", "" };
            kt::ByteWriter w;
            kt::buildPacket(w, kt::PacketType::Auth, auth);
            s.send(w, server);
        }
        if (type == (uint8_t) kt::PacketType::Welcome)
            return true;
    }
    return false;
}

// Streams through the relay at `port` and measures the relay process `pid`.
Result stream(pid_t pid, int port, int members, double runSeconds, bool joinFirst)
{
    const auto server = Endpoint::fromIPv4(0x7f000001, port);
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    for (int m = 0; m < members; ++m)
    {
        auto s = std::make_unique<UdpSocket>();
        std::string e;
        s->open(0, e);
        if (joinFirst)
        {
            if (!handshake(*s, server))
                std::fprintf(stderr, "bench_relay: member %d was not admitted\n", m);
        }
        else
        {
            const uint8_t hello = 0;
            s->send(&hello, 1, server);
        }
        sockets.push_back(std::move(s));
    }
    std::this_thread::sleep_for(milliseconds(300));

    std::atomic<bool> receiving { true };
    std::atomic<int64_t> received { 0 };
    std::thread receiver(
        [&]
        {
            std::vector<pollfd> fds;
            for (auto& s : sockets)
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
                    for (int i = 0; i < n; ++i)
                        if (messages[i].msg_len >= 16
                            && buffers[i][4] == (uint8_t) kt::PacketType::AudioFrame)
                            ++received;
                }
            }
        });

    std::vector<uint8_t> frame(16 + payloadBytes, 0x33);
    const int ticks = (int) (runSeconds * framesPerSecond);
    const double cpuBefore = cpuSecondsOf(pid);
    const auto start = steady_clock::now();
    for (int t = 0; t < ticks; ++t)
    {
        std::this_thread::sleep_until(start + microseconds((int64_t) t * 1'000'000 / framesPerSecond));
        for (int m = 0; m < members; ++m)
        {
            kt::writeAudioHeader(frame.data(), kt::AudioHeader { 0, (uint32_t) t, 2, 1, 120 });
            sockets[(size_t) m]->send(frame.data(), frame.size(), server);
        }
    }
    const double elapsed = duration_cast<duration<double>>(steady_clock::now() - start).count();
    const double cpuAfter = cpuSecondsOf(pid);
    std::this_thread::sleep_for(milliseconds(300)); // let the last datagrams arrive
    receiving = false;
    receiver.join();

    Result r;
    const double expected = (double) ticks * members * (members - 1);
    r.cpuShare = (cpuAfter - cpuBefore) / elapsed;
    r.relayedPerSecond = (double) received.load() / elapsed;
    r.loss = 1.0 - (double) received.load() / expected;
    return r;
}

pid_t spawnServer(int port, int members)
{
    std::vector<std::string> args = {
        ENSEMBLO_APP_PATH,    "--server",   "--name", "Bench",         "--port",
        std::to_string(port), "--password", "bench",  "--max-players", std::to_string(std::max(members, 2))
    };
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
    const double runSeconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    std::printf("Relay of 400 frames/s per member (16 + %d bytes), %.0f s per run, on loopback.\n\n",
                payloadBytes, runSeconds);
    std::printf("%-8s %-10s %12s %16s %10s %14s\n", "members", "relay", "CPU (core)", "relayed/s", "loss",
                "CPU vs bare");

    for (int members : { 4, 8, 12, 16 })
    {
        const int port = freePort();
        const pid_t server = spawnServer(port, members);
        std::this_thread::sleep_for(milliseconds(700));
        const auto ours = stream(server, port, members, runSeconds, true);
        stopProcess(server);

        const int barePort = freePort();
        const pid_t bare = fork();
        if (bare == 0)
            bareRelay(barePort, members);
        std::this_thread::sleep_for(milliseconds(300));
        const auto baseline = stream(bare, barePort, members, runSeconds, false);
        stopProcess(bare);

        std::printf("%-8d %-10s %11.2f%% %16.0f %9.3f%% %14s\n", members, "Ensemblo", 100.0 * ours.cpuShare,
                    ours.relayedPerSecond, 100.0 * ours.loss, "");
        std::printf("%-8d %-10s %11.2f%% %16.0f %9.3f%% %14.2f\n", members, "bare", 100.0 * baseline.cpuShare,
                    baseline.relayedPerSecond, 100.0 * baseline.loss,
                    baseline.cpuShare > 0 ? ours.cpuShare / baseline.cpuShare : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
