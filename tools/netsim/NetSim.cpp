/*
 * Relays UDP datagrams between one client and a target on a single thread. run polls both sockets
 * and passes each datagram to schedule. schedule asks that direction's impairment schedule for the
 * datagram's fate and queues the surviving copies in a heap by due time, after which run sends
 * every copy that has come due. The client's address is taken from the latest datagram on the
 * client side, and only datagrams from the target are relayed back.
 */
#include "NetSim.h"

#include "net/Clock.h"

#include <algorithm>
#include <functional>
#include <poll.h>

namespace kt::netsim
{
namespace
{
// Gives the return direction the same settings but its own random sequence.
ImpairmentConfig nextSeed(ImpairmentConfig c)
{
    c.seed += 1;
    return c;
}

double nowMs()
{
    return (double) nowUs() * 0.001;
}
} // namespace

NetSim::NetSim(const ImpairmentConfig& config, const Endpoint& t, int listenPort)
    : outbound(config), inbound(nextSeed(config)), target(t)
{
    running = clientSide.open(listenPort, error) && targetSide.open(0, error);
    if (running)
        thread = std::thread([this] { run(); });
}

NetSim::~NetSim()
{
    stop();
}

void NetSim::stop()
{
    stopping = true;
    // Joined before the sockets close, so the relay thread never uses a closed socket; it notices
    // stopping within its 5 ms poll.
    if (thread.joinable())
        thread.join();
    clientSide.close();
    targetSide.close();
}

Endpoint NetSim::getEndpoint() const
{
    return Endpoint::fromIPv4(0x7f000001, clientSide.localPort());
}

void NetSim::setLog(std::FILE* file)
{
    const std::lock_guard<std::mutex> l(logLock);
    log = file;
}

void NetSim::schedule(const uint8_t* data, int size, bool towardsTarget, double now)
{
    auto& plan = towardsTarget ? outbound : inbound;
    // Drawn for every datagram, dropped ones included, so each direction's sequence of decisions
    // stays repeatable.
    const auto d = plan.next(now);
    {
        const std::lock_guard<std::mutex> l(logLock);
        if (log != nullptr)
            std::fprintf(log, "%.3f %s %d bytes: %s delay %.3f%s\n", now, towardsTarget ? "->" : "<-", size,
                         d.drop ? "drop" : "pass", d.delayMs, d.duplicate ? " duplicate" : "");
    }
    if (d.drop)
    {
        ++counters.dropped;
        return;
    }
    auto push = [&](double delay)
    {
        queue.push_back({ now + delay, towardsTarget, std::vector<uint8_t>(data, data + size) });
        // With std::greater the heap keeps the earliest due copy at the front.
        std::push_heap(queue.begin(), queue.end(), std::greater<>());
    };
    push(d.delayMs);
    if (d.duplicate)
    {
        ++counters.duplicated;
        push(d.duplicateDelayMs);
    }
}

void NetSim::run()
{
    uint8_t buffer[UdpSocket::receiveBufferBytes];
    while (!stopping.load())
    {
        // Wait for either side, but never past the next delivery.
        int waitMs = 5;
        if (!queue.empty())
            waitMs = std::clamp((int) (queue.front().dueMs - nowMs()), 0, 5);
        pollfd fds[2] = { { clientSide.nativeHandle(), POLLIN, 0 },
                          { targetSide.nativeHandle(), POLLIN, 0 } };
        ::poll(fds, 2, waitMs);

        Endpoint from;
        int n = clientSide.receive(buffer, sizeof(buffer), from, 0);
        while (n > 0)
        {
            client = from;
            schedule(buffer, n, true, nowMs());
            n = clientSide.receive(buffer, sizeof(buffer), from, 0);
        }
        n = targetSide.receive(buffer, sizeof(buffer), from, 0);
        while (n > 0)
        {
            if (from == target)
                schedule(buffer, n, false, nowMs());
            n = targetSide.receive(buffer, sizeof(buffer), from, 0);
        }

        const double now = nowMs();
        while (!queue.empty() && queue.front().dueMs <= now)
        {
            std::pop_heap(queue.begin(), queue.end(), std::greater<>());
            auto p = std::move(queue.back());
            queue.pop_back();
            ++counters.forwarded; // counted before it leaves, so a receiver never sees it uncounted
            if (p.towardsTarget)
                targetSide.send(p.bytes.data(), p.bytes.size(), target);
            else
                clientSide.send(p.bytes.data(), p.bytes.size(), client);
        }
    }
}

} // namespace kt::netsim
