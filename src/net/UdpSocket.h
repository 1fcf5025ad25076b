#pragma once

#include "net/Endpoint.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace kt
{

class ByteWriter;

/**
    A non-blocking IPv4 UDP socket with a polled receive, set up for steady low latency: 1 MB
    buffers, the expedited-forwarding type-of-service byte and the voice priority.

    One thread receives; sends may come from several threads (a datagram send needs no lock).
    Sends to a closed socket, to an unusable endpoint or of an overflowed writer are skipped.
*/
class UdpSocket
{
public:
    static constexpr int receiveBufferBytes = 1464;

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    /** Opens on a port (0: any free port). On failure `error` says why and the socket stays
        closed. */
    bool open(int port, std::string& error);

    void close();
    bool isOpen() const noexcept { return fd.load(std::memory_order_relaxed) >= 0; }

    /** The descriptor, for waiting on several sockets at once (−1 when closed). */
    int nativeHandle() const noexcept { return fd.load(std::memory_order_relaxed); }

    /** The local port the socket is bound to (0 when closed). */
    int localPort() const;

    /** Waits up to timeoutMs for a datagram and reads it: its size (> 0), 0 when none arrived
        (or the wait was interrupted), −1 on an error or when closed. timeoutMs 0 does not wait. */
    int receive(void* buffer, size_t capacity, Endpoint& from, int timeoutMs);

    /** One datagram of a batch read by receiveMany. */
    struct Datagram
    {
        uint8_t bytes[receiveBufferBytes];
        int size = 0;     ///< bytes read (at most receiveBufferBytes)
        bool cut = false; ///< the datagram was longer than the buffer: only its start was read
        Endpoint from;
    };

    /** Reads up to `capacity` waiting datagrams in one system call; returns how many (0 when
        none, −1 on an error or when closed). Without `wait` it returns at once; with it, it
        sleeps until the first datagram comes or the receive time-out passes, then takes what
        else is waiting. */
    int receiveMany(Datagram* datagrams, int capacity, bool wait = false);

    /** How long a waiting receiveMany sleeps at most. */
    void setReceiveTimeout(int milliseconds);

    /** Sends a finished writer; returns the bytes sent, or −1 when skipped or failed. */
    int send(const ByteWriter& writer, const Endpoint& to);

    /** Sends a prepared byte run; returns the bytes sent, or −1 when skipped or failed. */
    int send(const void* data, size_t size, const Endpoint& to);

    /** Sends the same datagram to several endpoints with as few system calls as the platform
        allows (unusable endpoints are skipped); returns how many copies left. */
    int sendToMany(const void* data, size_t size, const Endpoint* targets, int count);

private:
    std::atomic<int> fd { -1 };
};

} // namespace kt
