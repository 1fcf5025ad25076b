#pragma once

#include "net/Packets.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace kt
{

/**
    The keys and seals of the peer extension (direct paths between bandmates), on libsodium.

    Between a member and the server: a session key that both make from the handshake (its nonce,
    the server's name as the password proof takes it, and the password), so that only a player who
    knows the password can speak for a member, and only the server can introduce one. Each message
    is sealed with ChaCha20-Poly1305 (IETF) under that key; its nonce is the direction and a
    counter that grows with every message, carried in the clear, so a receiver drops a message
    that is not newer than the last it took.

    Between two members: a pair key the server makes for them, from which each direction gets a
    key of its own for ChaCha20 (the payload is encrypted) and one for a SipHash-2-4 tag of 8 bytes
    over the clear header and the encrypted bytes. The nonce of an audio datagram is its frame
    number, of a probe a counter, so nothing but the tag is added to a datagram.

    Every function works on caller-owned memory, never allocates, and may run on any thread
    (the direct audio seal runs on the audio thread).
*/
namespace PeerCrypto
{
inline constexpr int keyBytes = 32;
inline constexpr int controlTagBytes = 16; ///< Poly1305
inline constexpr int directTagBytes = 8;   ///< SipHash-2-4
inline constexpr int macKeyBytes = 16;

using Key = std::array<uint8_t, keyBytes>;

/** Prepares libsodium; true when it can be used (every other function assumes it was called). */
bool init() noexcept;

/** The session key of a member and the server: from the handshake's nonce, the server's name (its
    ASCII letters lowered, as the password proof takes it) and the password as typed. */
Key sessionKey(const std::array<uint8_t, Wire::nonceSize>& nonce, std::string_view serverName,
               std::string_view password) noexcept;

/** A fresh random key (the server's pair keys). */
Key randomKey() noexcept;

/** Which way a control message goes: its nonces never meet the other way's. */
enum class Way : uint8_t
{
    toServer = 0,
    toMember = 1
};

/** Seals `bodyLength` bytes at `body` into `out` (room for bodyLength + controlTagBytes):
    the encrypted body and its tag, authenticating the `clear` bytes too (the packet's header).
    Returns the bytes written. */
int sealControl(const Key& key, Way way, uint64_t counter, const uint8_t* clear, int clearLength,
                const uint8_t* body, int bodyLength, uint8_t* out) noexcept;

/** Opens what sealControl made: the body into `out` (room for sealedLength − controlTagBytes);
    its length, or −1 when the tag does not match (a forged, damaged or misdirected message). */
int openControl(const Key& key, Way way, uint64_t counter, const uint8_t* clear, int clearLength,
                const uint8_t* sealed, int sealedLength, uint8_t* out) noexcept;

/** The keys of one direction between two members. */
struct DirectionKeys
{
    Key cipher {};
    std::array<uint8_t, macKeyBytes> mac {};
};

/** Both directions' keys of a pair, as one member sees them: what it sends with and what it
    receives with. The member with the lower id sends with the first direction's keys. */
struct PairKeys
{
    DirectionKeys send, receive;
};
PairKeys pairKeys(const Key& pairKey, uint16_t ownId, uint16_t peerId) noexcept;

/** What a direct datagram's nonce is made of: the kind and a number unique for the kind. */
enum class DirectKind : uint8_t
{
    audio = 1,
    probe = 2
};

/** Encrypts `length` bytes at `data` in place and writes the 8-byte tag over the clear header
    and them at `tagOut`. */
void sealDirect(const DirectionKeys& keys, DirectKind kind, uint64_t number, const uint8_t* clear,
                int clearLength, uint8_t* data, int length, uint8_t* tagOut) noexcept;

/** Checks the tag of a direct datagram's encrypted bytes and, when it matches, decrypts them in
    place; false (the bytes untouched) when it does not. */
bool openDirect(const DirectionKeys& keys, DirectKind kind, uint64_t number, const uint8_t* clear,
                int clearLength, uint8_t* data, int length, const uint8_t* tag) noexcept;
} // namespace PeerCrypto

} // namespace kt
