/*
 * Exercises UdpSocket and Endpoint over loopback: two sockets bound to system-chosen ports
 * exchange a four-byte datagram, and receive is pinned to return the byte count, 0 when nothing is
 * waiting or the wait times out, and -1 on a closed socket. Sends return -1 when the socket is
 * closed, the endpoint is unusable or has port 0, or the writer is too long; Endpoint resolution
 * is checked for trimming, name lookup, equality that ignores padding, and rejecting bad hosts or
 * ports.
 */
#include "net/UdpSocket.h"
#include "net/ByteIO.h"
#include "net/Endpoint.h"

#include <gtest/gtest.h>

namespace kt
{

TEST(UdpSocket, SendsAndReceivesOnLoopback)
{
    UdpSocket a, b;
    std::string error;
    // Port 0 lets the system pick a free port, so localPort afterwards reports the one actually
    // bound, which the sender needs as its target.
    ASSERT_TRUE(a.open(0, error)) << error;
    ASSERT_TRUE(b.open(0, error)) << error;
    ASSERT_GT(b.localPort(), 0);

    ByteWriter w;
    w.u32(0xDEADBEEF);
    const auto to = Endpoint::resolve("127.0.0.1", b.localPort());
    ASSERT_TRUE(to.usable());
    EXPECT_EQ(a.send(w, to), 4);

    uint8_t buffer[UdpSocket::receiveBufferBytes];
    Endpoint from;
    EXPECT_EQ(b.receive(buffer, sizeof(buffer), from, 1000), 4);
    // The datagram's source port is the one socket a bound, so the origin identifies the sender.
    EXPECT_EQ(from.port(), a.localPort());
    EXPECT_EQ(from.ipv4(), 0x7f000001u);
    EXPECT_EQ(b.receive(buffer, sizeof(buffer), from, 0), 0) << "nothing more: 0, not an error";
    EXPECT_EQ(b.receive(buffer, sizeof(buffer), from, 20), 0) << "a time-out is 0 too";
}

TEST(UdpSocket, ATakenPortFailsWithItsNumber)
{
    UdpSocket first, second;
    std::string error;
    ASSERT_TRUE(first.open(0, error));
    const int port = first.localPort();

    // Binding to a port another socket already holds fails, and the error text names that port.
    EXPECT_FALSE(second.open(port, error));
    EXPECT_EQ(error, "Port " + std::to_string(port) + " is already in use");
    EXPECT_FALSE(second.isOpen());
    uint8_t buffer[16];
    Endpoint from;
    EXPECT_EQ(second.receive(buffer, sizeof(buffer), from, 0), -1) << "a closed socket";
}

TEST(UdpSocket, SendsThatCannotGoAreSkipped)
{
    UdpSocket s;
    std::string error;
    ByteWriter w;
    w.u8(1);
    const auto loopback = Endpoint::resolve("127.0.0.1", 9);
    EXPECT_EQ(s.send(w, loopback), -1) << "closed";

    ASSERT_TRUE(s.open(0, error));
    EXPECT_EQ(s.send(w, Endpoint {}), -1) << "unusable endpoint";
    EXPECT_EQ(s.send(w, Endpoint::resolve("127.0.0.1", 0)), -1) << "port 0";

    ByteWriter overflowed;
    std::vector<uint8_t> big(1401);
    overflowed.bytes(big.data(), 1401);
    // A writer holding 1401 bytes is refused with -1 like the other unsendable cases.
    EXPECT_EQ(s.send(overflowed, loopback), -1);
}

TEST(Endpoint, ResolvingAndComparing)
{
    const auto a = Endpoint::resolve("  127.0.0.1 ", 47100);
    EXPECT_TRUE(a.usable());
    EXPECT_EQ(a.toString(), "127.0.0.1:47100");
    EXPECT_EQ(Endpoint::resolve("localhost", 47100), a);
    EXPECT_NE(Endpoint::resolve("127.0.0.1", 47101), a);

    auto padded = a;
    padded.addr.sin_zero[3] = 9;
    // sin_zero is the IPv4 address padding; equality must ignore it, so a changed byte there still
    // compares equal.
    EXPECT_EQ(padded, a) << "the padding is not compared";

    EXPECT_FALSE(Endpoint::resolve("no-such-host.invalid", 47100).usable());
    EXPECT_FALSE(Endpoint::resolve("", 47100).usable());
    // 70000 exceeds the 16-bit port range, so resolution gives an unusable endpoint.
    EXPECT_FALSE(Endpoint::resolve("127.0.0.1", 70000).usable());
}

} // namespace kt
