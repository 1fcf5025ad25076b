/*
 * Wraps one IPv4 UDP descriptor kept in an atomic int: open fills it, close swaps it back to −1,
 * and every other method loads it first and returns early (−1, 0 or nothing) when it is closed.
 * Opening sets large buffers, a type-of-service byte and a socket priority, then leaves the
 * descriptor non-blocking. receive polls for one datagram, receiveMany reads a batch with
 * recvmmsg, and the send methods use sendto or sendmmsg. setReceiveTimeout turns blocking back on
 * so a waiting receiveMany can sleep, which is why each call that must not wait passes
 * MSG_DONTWAIT itself.
 */
#include "net/UdpSocket.h"

#include "net/ByteIO.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kt
{

UdpSocket::~UdpSocket()
{
    close();
}

bool UdpSocket::open(int port, std::string& error)
{
    // Reopening drops any earlier descriptor first, so calling open twice does not leak the first
    // one.
    close();

    // SOCK_CLOEXEC keeps the descriptor from being inherited by child processes the program
    // spawns.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
    {
        error = "Could not create socket";
        return false;
    }

    // On Linux, address reuse on a UDP socket would let a second program bind the same port and
    // take half of its datagrams; the port must stay exclusive, so it is not set here.
    const int bufferBytes = 1 << 20;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes));
    // These options are best effort: their results are not checked, and a refused one leaves the
    // system default in place.
    const int expeditedForwarding = 0xB8;
    ::setsockopt(s, IPPROTO_IP, IP_TOS, &expeditedForwarding, sizeof(expeditedForwarding));
    const int voicePriority = 6;
    ::setsockopt(s, SOL_SOCKET, SO_PRIORITY, &voicePriority, sizeof(voicePriority));

    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons((uint16_t) port);
    // Port 0 lets the system choose, and localPort reads the choice back. On any failure the new
    // descriptor is closed before returning, so fd stays −1.
    if (port < 0 || port > 65535 || ::bind(s, (const sockaddr*) &local, sizeof(local)) != 0)
    {
        error = "Port " + std::to_string(port) + " is already in use";
        ::close(s);
        return false;
    }

    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL, 0) | O_NONBLOCK);
    // Published only after every option and the bind are done, so another thread that loads fd
    // never sees a half-prepared socket.
    fd.store(s);
    return true;
}

void UdpSocket::close()
{
    // exchange hands the old value to exactly one caller, so close after close, or the destructor
    // after close, never closes the same descriptor twice.
    const int s = fd.exchange(-1);
    if (s >= 0)
        ::close(s);
}

int UdpSocket::localPort() const
{
    const int s = fd.load();
    if (s < 0)
        return 0;
    sockaddr_in local {};
    socklen_t len = sizeof(local);
    if (::getsockname(s, (sockaddr*) &local, &len) != 0)
        return 0;
    return ntohs(local.sin_port);
}

int UdpSocket::receive(void* buffer, size_t capacity, Endpoint& from, int timeoutMs)
{
    const int s = fd.load();
    if (s < 0)
        return -1;

    // With timeoutMs 0 or below the poll is skipped, and MSG_DONTWAIT makes recvfrom return at
    // once.
    if (timeoutMs > 0)
    {
        pollfd p { s, POLLIN, 0 };
        const int ready = ::poll(&p, 1, timeoutMs);
        // An interrupted poll counts as "nothing arrived", so a caller simply loops.
        if (ready < 0)
            return errno == EINTR ? 0 : -1;
        if (ready == 0)
            return 0;
    }

    // len is in and out: recvfrom writes the sender's address straight into from.addr.
    socklen_t len = sizeof(from.addr);
    const auto n = ::recvfrom(s, buffer, capacity, MSG_DONTWAIT, (sockaddr*) &from.addr, &len);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    return (int) n;
}

void UdpSocket::setReceiveTimeout(int milliseconds)
{
    const int s = fd.load();
    if (s < 0)
        return;
    // Splits milliseconds into seconds and microseconds; for example, 1500 becomes { 1, 500000 }.
    timeval timeout { milliseconds / 1000, (milliseconds % 1000) * 1000 };
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // A waiting receive needs a blocking socket; every other call passes MSG_DONTWAIT, so sends
    // still never wait for room.
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL, 0) & ~O_NONBLOCK);
}

int UdpSocket::receiveMany(Datagram* datagrams, int capacity, bool wait)
{
    const int s = fd.load();
    if (s < 0)
        return -1;

    // The batch is capped at 64 so the header arrays fit on the stack; a larger capacity still
    // reads at most 64 per call.
    constexpr int maxBatch = 64;
    capacity = std::min(capacity, maxBatch);
    mmsghdr messages[maxBatch];
    iovec vectors[maxBatch];
    for (int i = 0; i < capacity; ++i)
    {
        vectors[i] = { datagrams[i].bytes, sizeof(datagrams[i].bytes) };
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &datagrams[i].from.addr;
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_WAITFORONE blocks only for the first datagram, and only once setReceiveTimeout has made
    // the descriptor blocking; later ones are taken without waiting.
    const int n = ::recvmmsg(s, messages, (unsigned) capacity, wait ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; ++i)
    {
        datagrams[i].size = (int) messages[i].msg_len;
        // MSG_TRUNC in the per-message flags marks a datagram longer than receiveBufferBytes,
        // whose size is then the cut length.
        datagrams[i].cut = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    return n;
}

int UdpSocket::send(const ByteWriter& writer, const Endpoint& to)
{
    if (writer.overflowed())
        return -1;
    return send(writer.data(), (size_t) writer.size(), to);
}

int UdpSocket::send(const void* data, size_t size, const Endpoint& to)
{
    const int s = fd.load(std::memory_order_relaxed);
    if (s < 0 || !to.usable())
        return -1;
    // The result of sendto is passed on unchanged, so a full send buffer also gives −1 because
    // MSG_DONTWAIT never waits for room.
    const auto n =
        ::sendto(s, data, size, MSG_NOSIGNAL | MSG_DONTWAIT, (const sockaddr*) &to.addr, sizeof(to.addr));
    return (int) n;
}

int UdpSocket::sendToMany(const void* data, size_t size, const Endpoint* targets, int count)
{
    const int s = fd.load(std::memory_order_relaxed);
    if (s < 0 || count <= 0)
        return 0;

    // Targets go in groups of 32, and every message shares the one iovec because the payload is
    // the same for all.
    constexpr int batch = 32;
    mmsghdr messages[batch];
    iovec vector { const_cast<void*>(data), size };
    int sent = 0;
    for (int first = 0; first < count; first += batch)
    {
        int n = 0;
        for (int i = first; i < count && i < first + batch; ++i)
        {
            // Skipped endpoints leave the group shorter than 32, and a group with none usable
            // makes no system call.
            if (!targets[i].usable())
                continue;
            auto& m = messages[n++];
            m = {};
            m.msg_hdr.msg_name = const_cast<sockaddr_in*>(&targets[i].addr);
            m.msg_hdr.msg_namelen = sizeof(sockaddr_in);
            m.msg_hdr.msg_iov = &vector;
            m.msg_hdr.msg_iovlen = 1;
        }
        if (n == 0)
            continue;
        // sendmmsg may take fewer than n. The rest of the group is not retried, and a failed call
        // adds nothing, so the total counts only the copies actually handed over.
        const int r = ::sendmmsg(s, messages, (unsigned) n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0)
            sent += r;
    }
    return sent;
}

} // namespace kt
