#pragma once

#include "net/Endpoint.h"
#include "net/Packets.h"

#include <array>
#include <cstdint>

namespace kt
{

/**
    The nonces the jam server sends in its Challenges, made so that the server keeps nothing
    between a Hello and the Auth that answers it: a nonce carries the time it was made and a
    message authentication code of that time and the endpoint it was made for, under a secret
    that only this server holds. An Auth is checked by making the code again, so a flood of
    Hellos from any number of ports costs the server no memory, and a nonce is good only for the
    endpoint it was sent to and only for `lifetimeMs`.

    Bytes 0-3: the server's clock in milliseconds (low 32 bits, big-endian) when the nonce was
    made; bytes 4-15: the first 12 bytes of HMAC-SHA-256(secret, address, port, those 4 bytes).
    To the client a nonce is 16 opaque bytes, as it always was.
*/
class ChallengeNonce
{
public:
    using Nonce = std::array<uint8_t, Wire::nonceSize>;
    using Secret = std::array<uint8_t, 32>;

    /** A secret from the operating system's random source (a weaker one if that fails). */
    static Secret freshSecret() noexcept;

    explicit ChallengeNonce(const Secret& secret, double lifetimeMs) noexcept;

    Nonce make(const Endpoint& to, double nowMs) const noexcept;

    /** True when the nonce was made by this object for this endpoint no more than `lifetimeMs`
        ago (and not in the future). */
    bool isGood(const Nonce& nonce, const Endpoint& from, double nowMs) const noexcept;

private:
    Nonce makeAt(const Endpoint& to, uint32_t stamp) const noexcept;

    Secret secret;
    double lifetimeMs;
};

} // namespace kt
