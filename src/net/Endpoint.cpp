/*
 * Stores an IPv4 endpoint as a sockaddr_in. It is filled by name through getaddrinfo or from a
 * host-order address. Port, address and text are read back in host order.
 */
#include "net/Endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace kt
{
namespace
{
// Strips spaces, tabs and line ends from both sides. An all-whitespace string gives an empty name,
// which resolve() rejects.
std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}
} // namespace

Endpoint Endpoint::resolve(const std::string& host, int port)
{
    Endpoint result;
    const auto name = trimmed(host);
    // An empty name or a port outside 0-65535 never reaches the resolver and returns the all-zero
    // endpoint.
    if (name.empty() || port < 0 || port > 65535)
        return result;

    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* answers = nullptr;
    const auto service = std::to_string(port);
    if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &answers) != 0 || answers == nullptr)
        return result;

    // Only the first answer that is IPv4 and long enough for a sockaddr_in is copied. The answer
    // list is freed whether or not one matched.
    for (auto* a = answers; a != nullptr; a = a->ai_next)
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in))
        {
            std::memcpy(&result.addr, a->ai_addr, sizeof(sockaddr_in));
            break;
        }
    ::freeaddrinfo(answers);
    return result;
}

Endpoint Endpoint::fromIPv4(uint32_t hostOrderAddress, int port)
{
    Endpoint e;
    e.addr.sin_family = AF_INET;
    // The address and port are stored in network byte order, as the socket calls take them.
    e.addr.sin_addr.s_addr = htonl(hostOrderAddress);
    e.addr.sin_port = htons((uint16_t) port);
    return e;
}

bool Endpoint::usable() const noexcept
{
    return addr.sin_family == AF_INET && addr.sin_port != 0;
}

int Endpoint::port() const noexcept
{
    return ntohs(addr.sin_port);
}

uint32_t Endpoint::ipv4() const noexcept
{
    return ntohl(addr.sin_addr.s_addr);
}

std::string Endpoint::toString() const
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(port());
}

bool Endpoint::operator==(const Endpoint& other) const noexcept
{
    // Family and padding are ignored, so two endpoints with the same address and port compare
    // equal.
    return addr.sin_addr.s_addr == other.addr.sin_addr.s_addr && addr.sin_port == other.addr.sin_port;
}

} // namespace kt
