#pragma once

#include "ImpairmentSchedule.h"

#include "net/Endpoint.h"
#include "net/UdpSocket.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace kt::netsim
{

/**
    A UDP relay for tests and benchmarks: it listens on a loopback port, forwards every datagram
    from its client to a target and the target's answers back to the client, and applies a seeded
    impairment schedule to each direction (the one given towards the target, the same settings
    with the next seed on the way back).
*/
class NetSim
{
public:
    struct Counters
    {
        std::atomic<int64_t> forwarded { 0 }, dropped { 0 }, duplicated { 0 };
    };

    NetSim(const ImpairmentConfig& config, const Endpoint& target, int listenPort = 0);
    ~NetSim();

    /** Whether the relay's socket opened; the error text says why not. */
    bool isRunning() const noexcept { return running; }
    const std::string& getError() const noexcept { return error; }

    /** The endpoint clients send to (on 127.0.0.1). */
    Endpoint getEndpoint() const;

    /** Writes one line per datagram and decision to the file (nullptr: no log). */
    void setLog(std::FILE* file);

    const Counters& getCounters() const noexcept { return counters; }

    void stop();

private:
    struct Pending
    {
        double dueMs;
        bool towardsTarget;
        std::vector<uint8_t> bytes;
        bool operator>(const Pending& other) const { return dueMs > other.dueMs; }
    };

    void run();
    void schedule(const uint8_t* data, int size, bool towardsTarget, double nowMs);

    ImpairmentSchedule outbound, inbound;
    Endpoint target;
    Endpoint client;
    UdpSocket clientSide;       ///< clients send here
    UdpSocket targetSide;       ///< the target sees the relay from here
    std::vector<Pending> queue; ///< a heap by due time (relay thread only)
    Counters counters;
    std::mutex logLock;
    std::FILE* log = nullptr;
    std::atomic<bool> stopping { false };
    bool running = false;
    std::string error;
    std::thread thread;
};

} // namespace kt::netsim
