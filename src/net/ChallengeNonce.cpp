/*
 * Builds and checks challenge nonces that need no stored state. makeAt() lays the endpoint's
 * address, port and a 32-bit millisecond stamp out as ten big-endian bytes and signs them with
 * HMAC-SHA-256 under the object's secret. The nonce is the stamp followed by the first bytes of
 * that code. isGood() reads the stamp back, rejects it when too old, and rebuilds the nonce for
 * the claimed sender with that stamp. The answer is good only when every byte of the two nonces
 * matches.
 */
#include "net/ChallengeNonce.h"

#include "net/Sha256.h"

#include <chrono>
#include <cmath>
#include <random>
#include <sys/random.h>

namespace kt
{
namespace
{
uint32_t stampOf(double nowMs) noexcept
{
    // The clock's low 32 bits: the age of a nonce is taken modulo 2^32 ms (49 days), far longer
    // than any nonce lives.
    return (uint32_t) (uint64_t) (int64_t) std::floor(nowMs);
}
} // namespace

ChallengeNonce::Secret ChallengeNonce::freshSecret() noexcept
{
    Secret s {};
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, so each pass appends what it got until the
    // secret is full.
    while (got < s.size())
    {
        const auto n = ::getrandom(s.data() + got, s.size() - got, 0);
        // An error or a zero return stops the loop; the fallback below then fills the secret.
        if (n <= 0)
            break;
        got += (size_t) n;
    }
    // The fallback overwrites every byte, including any that getrandom already filled. The
    // generator is seeded from two random_device draws and the steady clock.
    if (got < s.size())
    {
        std::random_device device;
        std::seed_seq seed { (uint32_t) device(), (uint32_t) device(),
                             (uint32_t) std::chrono::steady_clock::now().time_since_epoch().count() };
        std::mt19937 generator(seed);
        for (auto& b : s)
            b = (uint8_t) generator();
    }
    return s;
}

ChallengeNonce::ChallengeNonce(const Secret& s, double lifetime) noexcept : secret(s), lifetimeMs(lifetime)
{
}

ChallengeNonce::Nonce ChallengeNonce::makeAt(const Endpoint& to, uint32_t stamp) const noexcept
{
    const uint32_t address = to.ipv4();
    const auto port = (uint16_t) to.port();
    // Ten bytes, each field big-endian: the address in bytes 0-3, the port in 4-5 and the stamp in
    // 6-9.
    const uint8_t message[10] = { (uint8_t) (address >> 24), (uint8_t) (address >> 16),
                                  (uint8_t) (address >> 8),  (uint8_t) address,
                                  (uint8_t) (port >> 8),     (uint8_t) port,
                                  (uint8_t) (stamp >> 24),   (uint8_t) (stamp >> 16),
                                  (uint8_t) (stamp >> 8),    (uint8_t) stamp };
    const auto mac = Sha256::hmac(secret.data(), secret.size(), message, sizeof(message));
    Nonce nonce {};
    // The stamp bytes come straight from the message, so a nonce's first four bytes are always its
    // stamp in big-endian order.
    for (int i = 0; i < 4; ++i)
        nonce[(size_t) i] = message[6 + i];
    for (size_t i = 4; i < nonce.size(); ++i)
        nonce[i] = mac[i - 4];
    return nonce;
}

ChallengeNonce::Nonce ChallengeNonce::make(const Endpoint& to, double nowMs) const noexcept
{
    return makeAt(to, stampOf(nowMs));
}

bool ChallengeNonce::isGood(const Nonce& nonce, const Endpoint& from, double nowMs) const noexcept
{
    const uint32_t stamp = (uint32_t) nonce[0] << 24 | (uint32_t) nonce[1] << 16 | (uint32_t) nonce[2] << 8
                           | (uint32_t) nonce[3];
    // Unsigned subtraction wraps around. With now 5000 and stamp 4000 the age is 1000. A stamp
    // 1000 ms in the future gives an age of 2^32 - 1000, which fails any lifetime below that.
    const uint32_t age = stampOf(nowMs) - stamp;
    if ((double) age > lifetimeMs)
        return false;
    // The nonce is rebuilt from the nonce's own stamp and the sender's endpoint. So an altered
    // stamp, a different port or address, or a different secret changes the code and fails the
    // comparison.
    const auto expected = makeAt(from, stamp);
    uint8_t difference = 0; // compared in constant time: the code is a secret until it is sent
    for (size_t i = 0; i < nonce.size(); ++i)
        difference |= (uint8_t) (nonce[i] ^ expected[i]);
    return difference == 0;
}

} // namespace kt
