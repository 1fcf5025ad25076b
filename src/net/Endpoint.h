#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace kt
{

/** An IPv4 address and a UDP port, kept as the platform's socket address so that it goes to and
    comes from the socket calls unchanged. Usable when it is IPv4 with a non-zero port; nothing
    is ever sent to an endpoint that is not usable. */
struct Endpoint
{
    sockaddr_in addr {};

    /** The first IPv4 address the resolver gives for the (trimmed) host, with the port; an
        all-zero, unusable endpoint when the host does not resolve. May block on the resolver:
        never call it from the audio thread. */
    static Endpoint resolve(const std::string& host, int port);

    /** An endpoint from an address in host byte order and a port. */
    static Endpoint fromIPv4(uint32_t hostOrderAddress, int port);

    bool usable() const noexcept;
    int port() const noexcept;
    uint32_t ipv4() const noexcept; ///< host byte order

    /** "a.b.c.d:port". */
    std::string toString() const;

    /** Same address and port (the padding is not compared). */
    bool operator==(const Endpoint& other) const noexcept;
    bool operator!=(const Endpoint& other) const noexcept { return !(*this == other); }
};

} // namespace kt
