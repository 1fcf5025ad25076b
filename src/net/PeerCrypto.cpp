/*
 * Implements the peer extension's keys and seals on libsodium. The session key is a BLAKE2b
 * (crypto_generichash) hash of a label, the handshake nonce, the lowered server name, a zero byte
 * and the password. Control messages are sealed with ChaCha20-Poly1305 under that key, with a
 * nonce built from the direction and a counter. A pair key is split by the KDF into four subkeys,
 * a cipher key and a SipHash key for each direction, and pairKeys decides by comparing ids which
 * half a member sends with. Direct datagrams are encrypted in place with the ChaCha20 stream and
 * tagged over the clear header plus the ciphertext, and openDirect checks that tag before it
 * decrypts.
 */
#include "net/PeerCrypto.h"

#include "net/ByteIO.h"

#include <sodium.h>

#include <cstring>

namespace kt::PeerCrypto
{
namespace
{
// Hashed first into every session key, together with its terminating zero, because sizeof counts
// it.
constexpr char sessionLabel[] = "Ensemblo peer session 1";
// crypto_kdf_derive_from_key reads exactly crypto_kdf_CONTEXTBYTES bytes of context; the array's
// extra byte holds the string's terminating zero.
constexpr char pairContext[crypto_kdf_CONTEXTBYTES + 1] = "EnsPairs";

// These tie the header's sizes to libsodium's, so a change on either side fails the build instead
// of producing buffers of the wrong size.
static_assert(controlTagBytes == crypto_aead_chacha20poly1305_ietf_ABYTES);
static_assert(keyBytes == crypto_aead_chacha20poly1305_ietf_KEYBYTES);
static_assert(keyBytes == crypto_stream_chacha20_ietf_KEYBYTES);
static_assert(directTagBytes == crypto_shorthash_siphash24_BYTES);
static_assert(macKeyBytes == crypto_shorthash_siphash24_KEYBYTES);

// Builds the 12-byte IETF nonce: byte 0 is the direction, bytes 1–3 are zero and bytes 4–11 hold
// the counter little-endian. For example, toMember with counter 258 gives 01 00 00 00 02 01 00 …
// 00. Since the direction byte differs, the server's messages and a member's messages with the
// same counter never share a nonce under the shared key.
void controlNonce(Way way, uint64_t counter, uint8_t* nonce) noexcept
{
    std::memset(nonce, 0, crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
    nonce[0] = (uint8_t) way;
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = (uint8_t) (counter >> (8 * i));
}

// Uses the same layout as the control nonce with the kind in byte 0, so an audio frame and a probe
// with the same number get different keystreams.
void directNonce(DirectKind kind, uint64_t number, uint8_t* nonce) noexcept
{
    std::memset(nonce, 0, crypto_stream_chacha20_ietf_NONCEBYTES);
    nonce[0] = (uint8_t) kind;
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = (uint8_t) (number >> (8 * i));
}

// The tag of the clear header followed by the encrypted bytes (a datagram is at most 1400 bytes,
// so the two fit on the stack together).
bool directTag(const DirectionKeys& keys, const uint8_t* clear, int clearLength, const uint8_t* data,
               int length, uint8_t* tag) noexcept
{
    // Negative lengths, and a total beyond one datagram buffer that would overflow joined, make
    // the function return false.
    if (clearLength < 0 || length < 0 || clearLength + length > ByteWriter::capacity)
        return false;
    uint8_t joined[ByteWriter::capacity];
    std::memcpy(joined, clear, (size_t) clearLength);
    if (length > 0)
        std::memcpy(joined + clearLength, data, (size_t) length);
    // Computes SipHash over the clear header and then the ciphertext, keyed with the direction's
    // MAC key, and writes the 8-byte result to tag.
    crypto_shorthash_siphash24(tag, joined, (unsigned long long) (clearLength + length), keys.mac.data());
    return true;
}
} // namespace

bool init() noexcept
{
    // sodium_init returns 0 on first success, 1 when it has already run and -1 on failure, so
    // calling it again still returns true.
    return sodium_init() >= 0;
}

Key sessionKey(const std::array<uint8_t, Wire::nonceSize>& nonce, std::string_view serverName,
               std::string_view password) noexcept
{
    Key key {};
    crypto_generichash_state state;
    // Unkeyed (nullptr, 0) with a 32-byte output, the size of Key.
    crypto_generichash_init(&state, nullptr, 0, key.size());
    crypto_generichash_update(&state, (const unsigned char*) sessionLabel, sizeof(sessionLabel));
    crypto_generichash_update(&state, nonce.data(), nonce.size());
    // The name is fed one byte at a time so that only ASCII A–Z are lowered, matching
    // passwordProof. Every other byte, UTF-8 sequences included, passes unchanged, so "Band" and
    // "BAND" give the same key.
    for (const char c : serverName)
    {
        const auto lowered = (unsigned char) (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        crypto_generichash_update(&state, &lowered, 1);
    }
    // the name's end, so that a name and a password never run into each other
    const unsigned char end = 0;
    crypto_generichash_update(&state, &end, 1);
    crypto_generichash_update(&state, (const unsigned char*) password.data(), password.size());
    crypto_generichash_final(&state, key.data(), key.size());
    return key;
}

Key randomKey() noexcept
{
    Key key;
    // randombytes_buf fills every byte, so the uninitialised array needs no zeroing first.
    randombytes_buf(key.data(), key.size());
    return key;
}

int sealControl(const Key& key, Way way, uint64_t counter, const uint8_t* clear, int clearLength,
                const uint8_t* body, int bodyLength, uint8_t* out) noexcept
{
    uint8_t nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES];
    controlNonce(way, counter, nonce);
    unsigned long long written = 0;
    // out must hold bodyLength + controlTagBytes, and written returns that sum. The secret-nonce
    // argument is nullptr because the IETF construction takes none.
    crypto_aead_chacha20poly1305_ietf_encrypt(out, &written, body, (unsigned long long) bodyLength, clear,
                                              (unsigned long long) clearLength, nullptr, nonce, key.data());
    return (int) written;
}

int openControl(const Key& key, Way way, uint64_t counter, const uint8_t* clear, int clearLength,
                const uint8_t* sealed, int sealedLength, uint8_t* out) noexcept
{
    // A sealed message shorter than its tag is refused up front, which also keeps the plaintext
    // length from going negative.
    if (sealedLength < controlTagBytes || clearLength < 0)
        return -1;
    uint8_t nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES];
    controlNonce(way, counter, nonce);
    unsigned long long written = 0;
    // Any mismatch of key, way, counter, clear header or ciphertext fails the tag check and gives
    // -1.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out, &written, nullptr, sealed,
                                                  (unsigned long long) sealedLength, clear,
                                                  (unsigned long long) clearLength, nonce, key.data())
        != 0)
        return -1;
    return (int) written;
}

PairKeys pairKeys(const Key& pairKey, uint16_t ownId, uint16_t peerId) noexcept
{
    // subkeys 1 and 2: the lower id's sending direction; 3 and 4: the higher id's
    DirectionKeys lowToHigh, highToLow;
    crypto_kdf_derive_from_key(lowToHigh.cipher.data(), lowToHigh.cipher.size(), 1, pairContext,
                               pairKey.data());
    crypto_kdf_derive_from_key(lowToHigh.mac.data(), lowToHigh.mac.size(), 2, pairContext, pairKey.data());
    crypto_kdf_derive_from_key(highToLow.cipher.data(), highToLow.cipher.size(), 3, pairContext,
                               pairKey.data());
    crypto_kdf_derive_from_key(highToLow.mac.data(), highToLow.mac.size(), 4, pairContext, pairKey.data());
    // Worked example with ids 3 and 7: member 3 sends with subkeys 1 and 2 and receives with 3 and
    // 4, and member 7 gets the reverse. Each side's send keys are therefore the other side's
    // receive keys.
    const bool low = ownId < peerId;
    return { low ? lowToHigh : highToLow, low ? highToLow : lowToHigh };
}

void sealDirect(const DirectionKeys& keys, DirectKind kind, uint64_t number, const uint8_t* clear,
                int clearLength, uint8_t* data, int length, uint8_t* tagOut) noexcept
{
    uint8_t nonce[crypto_stream_chacha20_ietf_NONCEBYTES];
    directNonce(kind, number, nonce);
    // Encrypts first and then tags the ciphertext. With a length of zero the stream call is
    // skipped and only the header is tagged.
    if (length > 0)
        crypto_stream_chacha20_ietf_xor(data, data, (unsigned long long) length, nonce, keys.cipher.data());
    // directTag fails only on lengths out of range; tagOut is then zeroed rather than left holding
    // earlier bytes.
    if (!directTag(keys, clear, clearLength, data, length, tagOut))
        std::memset(tagOut, 0, directTagBytes);
}

bool openDirect(const DirectionKeys& keys, DirectKind kind, uint64_t number, const uint8_t* clear,
                int clearLength, uint8_t* data, int length, const uint8_t* tag) noexcept
{
    uint8_t expected[directTagBytes];
    // The tag is checked over the still-encrypted bytes before anything is decrypted, so a
    // rejected datagram leaves data unchanged. sodium_memcmp compares in constant time.
    if (!directTag(keys, clear, clearLength, data, length, expected)
        || sodium_memcmp(expected, tag, directTagBytes) != 0)
        return false;
    uint8_t nonce[crypto_stream_chacha20_ietf_NONCEBYTES];
    directNonce(kind, number, nonce);
    if (length > 0)
        crypto_stream_chacha20_ietf_xor(data, data, (unsigned long long) length, nonce, keys.cipher.data());
    return true;
}

} // namespace kt::PeerCrypto
