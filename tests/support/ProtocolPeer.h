#pragma once

#include "net/ByteIO.h"
#include "net/Endpoint.h"
#include "net/JamServer.h"
#include "net/Packets.h"
#include "net/UdpSocket.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kt::test
{

/** One end of the jam protocol written by hand for tests: it sends packets to a server and waits
    for the ones it expects, over a real UDP socket on loopback. */
class ProtocolPeer
{
public:
    explicit ProtocolPeer(int serverPort) : server(Endpoint::fromIPv4(0x7f000001, serverPort))
    {
        std::string error;
        socket.open(0, error);
    }

    template <typename Packet> void send(PacketType type, const Packet& p)
    {
        ByteWriter w;
        buildPacket(w, type, p);
        socket.send(w, server);
    }

    void sendRaw(const std::vector<uint8_t>& bytes) { socket.send(bytes.data(), bytes.size(), server); }

    void sendBye()
    {
        ByteWriter w;
        beginPacket(w, PacketType::Bye);
        socket.send(w, server);
    }

    /** The next datagram of that type within the time-out (others are skipped). */
    std::optional<std::vector<uint8_t>> waitFor(PacketType type,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(3))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        uint8_t buffer[UdpSocket::receiveBufferBytes];
        while (std::chrono::steady_clock::now() < deadline)
        {
            Endpoint from;
            const int n = socket.receive(buffer, sizeof(buffer), from, 10);
            if (n >= 5 && buffer[4] == (uint8_t) type)
                return std::vector<uint8_t>(buffer, buffer + n);
        }
        return std::nullopt;
    }

    /** Parses the next packet of that type into p. */
    template <typename Packet>
    bool receive(PacketType type, Packet& p, std::chrono::milliseconds timeout = std::chrono::seconds(3))
    {
        const auto bytes = waitFor(type, timeout);
        if (!bytes)
            return false;
        ByteReader r(bytes->data(), (int) bytes->size());
        uint8_t t = 0;
        return readPacketType(r, t) && readBody(r, p);
    }

    /** The whole handshake: Hello (asking for `askedFor`), the proof for the Challenge, Auth.
        Returns the member id of the Welcome, or 0 when the server rejected (the reason goes to
        `rejected`) or did not answer. */
    uint16_t join(const std::string& password, const std::string& name, const std::string& instrument = {},
                  const std::string& askedFor = {}, RejectPacket* rejected = nullptr)
    {
        send(PacketType::Hello, HelloPacket { 1, askedFor });
        ChallengePacket challenge;
        if (!receive(PacketType::Challenge, challenge))
            return 0;
        send(PacketType::Auth,
             AuthPacket { challenge.nonce, passwordProof(challenge.nonce, challenge.serverName, password),
                          name, instrument });

        // the answer is a Welcome or a Reject, whichever comes
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        uint8_t buffer[UdpSocket::receiveBufferBytes];
        while (std::chrono::steady_clock::now() < deadline)
        {
            Endpoint from;
            const int n = socket.receive(buffer, sizeof(buffer), from, 10);
            if (n < 5)
                continue;
            ByteReader r(buffer, n);
            uint8_t type = 0;
            readPacketType(r, type);
            if (type == (uint8_t) PacketType::Welcome)
            {
                WelcomePacket w;
                return readBody(r, w) ? w.memberId : 0;
            }
            if (type == (uint8_t) PacketType::Reject)
            {
                if (rejected != nullptr)
                    readBody(r, *rejected);
                return 0;
            }
        }
        return 0;
    }

    /** Drops everything received so far. */
    void drain()
    {
        uint8_t buffer[UdpSocket::receiveBufferBytes];
        Endpoint from;
        while (socket.receive(buffer, sizeof(buffer), from, 0) > 0)
        {
        }
    }

    UdpSocket socket;
    Endpoint server;
};

} // namespace kt::test
