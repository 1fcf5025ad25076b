#include "net/Sha256.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kt
{
namespace
{
std::string hex(const Sha256::Digest& d)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const auto b : d)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The digest as the framework computes it.
std::string frameworkHex(const void* data, size_t size)
{
    return juce::SHA256(data, size).toHexString().removeCharacters(" ").toStdString();
}
} // namespace

// The test vectors published with the standard.
TEST(Sha256, StandardVectors)
{
    struct Case
    {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmn"
          "opq"
          "rstnopqrstu",
          "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
        { std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.message.size()) + " bytes");
        EXPECT_EQ(hex(Sha256::of(c.message.data(), c.message.size())), c.digest);

        // the same message fed in uneven pieces, then the object used again
        Sha256 hash;
        size_t at = 0;
        for (size_t piece = 1; at < c.message.size(); piece = piece * 3 % 200 + 1)
        {
            const size_t n = std::min(piece, c.message.size() - at);
            hash.update(c.message.data() + at, n);
            at += n;
        }
        EXPECT_EQ(hex(hash.finish()), c.digest);
        hash.update("abc", 3);
        EXPECT_EQ(hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
            << "finish() starts a new message";
    }
}

// Every length across the first blocks (where the padding spills into a second block or not) gives
// the framework's digest.
TEST(Sha256, EveryLengthUpToThreeBlocksMatchesTheFramework)
{
    std::vector<uint8_t> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t) (i * 131 + 7);
    for (size_t size = 0; size <= bytes.size(); ++size)
        ASSERT_EQ(hex(Sha256::of(bytes.data(), size)), frameworkHex(bytes.data(), size)) << size << " bytes";
}


// RFC 4231's vectors: a short key, a text key, and a key longer than a block (hashed first).
TEST(Sha256, HmacVectors)
{
    struct Case
    {
        std::string key, message;
        const char* mac;
    };
    const Case cases[] = {
        { std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { "Jefe", "what do ya want for nothing?",
          "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
          "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(Sha256::hmac(c.key.data(), c.key.size(), c.message.data(), c.message.size())), c.mac)
            << c.message;
}

} // namespace kt
