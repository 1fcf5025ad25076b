#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kt
{

/**
    The SHA-256 digest (FIPS 180-4) of a run of bytes, fed in pieces of any size. A plain value
    type with no allocation; one object belongs to one thread at a time.
*/
class Sha256
{
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256() noexcept;

    /** Adds `size` bytes to the message. */
    void update(const void* data, size_t size) noexcept;

    /** Pads the message and returns its digest; the object then starts over on a new message. */
    Digest finish() noexcept;

    /** The digest of one run of bytes. */
    static Digest of(const void* data, size_t size) noexcept;

    /** HMAC-SHA-256 (RFC 2104) of a message under a key of any length. */
    static Digest hmac(const void* key, size_t keySize, const void* message, size_t messageSize) noexcept;

private:
    void compress(const uint8_t* block) noexcept;

    std::array<uint32_t, 8> state {};
    std::array<uint8_t, 64> pending {};
    size_t pendingBytes = 0;
    uint64_t totalBytes = 0;
};

} // namespace kt
