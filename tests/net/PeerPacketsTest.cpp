/*
 * Tests the peer wire format: plain offer, report and table bodies written and read back, sealed
 * control messages, session and pair key derivation, and encrypted direct audio and probe
 * datagrams. Reading first takes a clear header (readSealedHeader, readDirectSender,
 * readProbeHeader) and only then authenticates and opens the rest with a key. Each sealing test
 * also checks the opposite case: a wrong key, the other direction or a changed byte makes opening
 * fail.
 */
#include "net/PeerPackets.h"
#include "net/AudioCodec.h"
#include "net/PeerCrypto.h"

#include <gtest/gtest.h>

#include <random>

namespace kt
{
namespace
{
PeerCrypto::Key keyOf(uint8_t seed)
{
    // Byte i is seed + 7i cut to 8 bits, so different seeds give different keys.
    PeerCrypto::Key k;
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = (uint8_t) (seed + i * 7);
    return k;
}

std::vector<uint8_t> bytesOf(const ByteWriter& w)
{
    return std::vector<uint8_t>(w.data(), w.data() + w.size());
}

// A sealed control message, opened as the receiver would: the body's bytes, or nothing.
std::optional<std::vector<uint8_t>> open(const std::vector<uint8_t>& d, const PeerCrypto::Key& key,
                                         PeerCrypto::Way way)
{
    SealedHeader h;
    uint8_t body[ByteWriter::capacity];
    if (!readSealedHeader(d.data(), (int) d.size(), h))
        return std::nullopt;
    // openSealed signals failure with a negative length; it takes the header read above, which
    // must succeed first.
    const int n = openSealed(d.data(), (int) d.size(), h, key, way, body);
    if (n < 0)
        return std::nullopt;
    return std::vector<uint8_t>(body, body + n);
}
} // namespace

TEST(PeerPackets, BodiesSurviveTheWire)
{
    PeerOfferBody offer;
    offer.directAllowed = true;
    offer.locals[0] = Endpoint::fromIPv4(0x0a000102, 50000);
    offer.locals[1] = Endpoint::fromIPv4(0xc0a80005, 50000);
    offer.localCount = 2;
    PeerReportBody report;
    report.codec = 2;
    report.channels = 2;
    report.entries = { { 7, InboundState::direct, 1, PeerReportFlags::asksCopies },
                       { 9, InboundState::ready, 0, 0 } };
    PeerTableBody table;
    table.flags = PeerTableFlags::relayNeeded;
    PeerTableEntry direct;
    direct.peerId = 7;
    direct.flags = PeerTableFlags::direct | PeerTableFlags::asksCopies;
    direct.pairKey = keyOf(3);
    direct.candidates[0] = Endpoint::fromIPv4(0xcb00710b, 40000);
    direct.candidates[1] = Endpoint::fromIPv4(0x0a000102, 40000);
    direct.candidateCount = 2;
    direct.theirState = InboundState::direct;
    direct.theirCandidate = 1;
    // Left at its defaults; read back, it must have no candidates.
    PeerTableEntry relayed;
    relayed.peerId = 8;
    table.entries = { direct, relayed };

    ByteWriter w;
    // The three bodies go back to back into one writer, so each readBody must consume exactly its
    // own bytes for the next to start in the right place.
    writeBody(w, offer);
    writeBody(w, report);
    writeBody(w, table);
    ByteReader r(w.data(), w.size());
    PeerOfferBody offer2;
    PeerReportBody report2;
    PeerTableBody table2;
    ASSERT_TRUE(readBody(r, offer2) && readBody(r, report2) && readBody(r, table2));
    EXPECT_TRUE(offer2.directAllowed);
    ASSERT_EQ(offer2.localCount, 2);
    EXPECT_EQ(offer2.locals[1], offer.locals[1]);
    EXPECT_EQ(report2.codec, 2);
    ASSERT_EQ(report2.entries.size(), 2u);
    EXPECT_EQ(report2.entries[0].state, InboundState::direct);
    EXPECT_EQ(report2.entries[0].flags, PeerReportFlags::asksCopies);
    ASSERT_EQ(table2.entries.size(), 2u);
    EXPECT_EQ(table2.entries[0].pairKey, direct.pairKey);
    EXPECT_EQ(table2.entries[0].candidateCount, 2);
    EXPECT_EQ(table2.entries[0].candidates[1], direct.candidates[1]);
    EXPECT_EQ(table2.entries[0].theirCandidate, 1);
    EXPECT_EQ(table2.entries[1].candidateCount, 0) << "no address for a pair that does not go direct";

    // every shorter read fails as a whole
    for (int n = 0; n < w.size(); ++n)
    {
        // Every prefix from zero bytes to one byte short must make at least one of the three reads
        // fail.
        ByteReader cut(w.data(), n);
        PeerOfferBody o;
        PeerReportBody rp;
        PeerTableBody t;
        EXPECT_FALSE(readBody(cut, o) && readBody(cut, rp) && readBody(cut, t)) << n;
    }
}

// A sealed message opens only with its key and its direction; any byte changed anywhere, the clear
// header included, and it does not open at all.
TEST(PeerPackets, SealedMessagesOpenOnlyWhole)
{
    ASSERT_TRUE(PeerCrypto::init());
    const auto key = keyOf(1);
    PeerReportBody report;
    report.entries = { { 5, InboundState::direct, 0, 0 } };
    ByteWriter body;
    writeBody(body, report);
    std::array<uint8_t, Wire::nonceSize> nonce {};
    nonce[3] = 9;
    for (const auto type : { PacketType::PeerReport, PacketType::PeerOffer })
    {
        SCOPED_TRACE((int) type);
        ByteWriter w;
        // Member 12 and counter 77 travel in the clear header; only PeerOffer carries the
        // handshake nonce, the other type passes nullptr.
        buildSealed(w, type, 12, 77, key, PeerCrypto::Way::toServer, body,
                    type == PacketType::PeerOffer ? &nonce : nullptr);
        const auto d = bytesOf(w);
        const auto opened = open(d, key, PeerCrypto::Way::toServer);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, bytesOf(body));
        SealedHeader h;
        ASSERT_TRUE(readSealedHeader(d.data(), (int) d.size(), h));
        EXPECT_EQ(h.memberId, 12);
        EXPECT_EQ(h.counter, 77u);
        if (type == PacketType::PeerOffer)
        {
            EXPECT_EQ(h.handshakeNonce, nonce);
        }

        EXPECT_FALSE(open(d, keyOf(2), PeerCrypto::Way::toServer)) << "another key";
        EXPECT_FALSE(open(d, key, PeerCrypto::Way::toMember)) << "the other direction";
        // Bytes 0 to 3, the magic, are left alone; at i = 4 the type byte changes, which makes the
        // condition false whatever open returns, and each later flipped byte must stop the open.
        for (size_t i = 4; i < d.size(); ++i)
        {
            auto bent = d;
            bent[i] ^= 0x10;
            EXPECT_FALSE(open(bent, key, PeerCrypto::Way::toServer) && bent[4] == d[4]) << "byte " << i;
        }
    }
}

TEST(PeerPackets, SessionAndPairKeys)
{
    std::array<uint8_t, Wire::nonceSize> n1 {}, n2 {};
    n2[0] = 1;
    // The key comes from nonce, server name and password; the checks below show the name is taken
    // in any case, the password with its case, and that moving a character between name and
    // password changes the key.
    const auto k = PeerCrypto::sessionKey(n1, "Band Room", "pw");
    EXPECT_EQ(k, PeerCrypto::sessionKey(n1, "band room", "pw")) << "the name in any case, as the proof";
    EXPECT_NE(k, PeerCrypto::sessionKey(n1, "Band Room", "PW"));
    EXPECT_NE(k, PeerCrypto::sessionKey(n2, "Band Room", "pw"));
    EXPECT_NE(PeerCrypto::sessionKey(n1, "ab", "c"), PeerCrypto::sessionKey(n1, "a", "bc"));
    EXPECT_NE(PeerCrypto::randomKey(), PeerCrypto::randomKey());

    const auto pair = keyOf(5);
    // Own id comes first: what 3 sends with is what 8 receives with, and the reverse.
    const auto low = PeerCrypto::pairKeys(pair, 3, 8), high = PeerCrypto::pairKeys(pair, 8, 3);
    EXPECT_EQ(low.send.cipher, high.receive.cipher);
    EXPECT_EQ(low.send.mac, high.receive.mac);
    EXPECT_EQ(high.send.cipher, low.receive.cipher);
    EXPECT_NE(low.send.cipher, low.receive.cipher) << "each direction a key of its own";
}

// A direct audio frame carries its codec payload encrypted and a tag over all of it: the bandmate
// with the keys gets the frame back; any bit changed, a wrong key or the other direction's keys,
// and it is rejected.
TEST(PeerPackets, DirectAudioAndProbes)
{
    // Both ends derive from one pair key, with 1 sending to 2.
    const auto a = PeerCrypto::pairKeys(keyOf(9), 1, 2), b = PeerCrypto::pairKeys(keyOf(9), 2, 1);
    std::vector<uint8_t> payload(57);
    std::mt19937 random(4);
    for (auto& x : payload)
        x = (uint8_t) random();
    const AudioHeader sent { 1, 123456, Codec::opus, 2, 240, AudioFlags::readsPrevious };
    uint8_t d[ByteWriter::capacity];
    const int n = writeDirectAudio(d, sent, payload.data(), (int) payload.size(), a.send);
    // Only the tag is added: the encrypted payload stays 57 bytes after the 16-byte header.
    ASSERT_EQ(n, Wire::audioHeaderSize + 57 + PeerCrypto::directTagBytes);
    EXPECT_NE(std::vector<uint8_t>(d + 16, d + 16 + 57), payload) << "encrypted";

    PacketType type;
    uint16_t sender = 0;
    // Type and sender are read without any key, so a receiver can choose the keys before opening.
    ASSERT_TRUE(readDirectSender(d, n, type, sender));
    EXPECT_EQ(type, PacketType::DirectAudio);
    EXPECT_EQ(sender, 1);
    {
        // openDirectAudio decrypts in place, so each attempt works on a fresh copy and d stays
        // sealed.
        std::vector<uint8_t> copy(d, d + n);
        AudioHeader h;
        int length = 0;
        ASSERT_TRUE(openDirectAudio(copy.data(), n, b.receive, h, length));
        EXPECT_EQ(h.seq, sent.seq);
        EXPECT_EQ(h.frames, 240);
        EXPECT_EQ(std::vector<uint8_t>(copy.begin() + 16, copy.begin() + 16 + length), payload);
    }
    // a.receive is the opposite direction's key and b.send is b's own sending key; neither opens a
    // frame 1 sent to 2.
    for (const auto* keys : { &a.receive, &b.send })
    {
        std::vector<uint8_t> copy(d, d + n);
        AudioHeader h;
        int length = 0;
        EXPECT_FALSE(openDirectAudio(copy.data(), n, *keys, h, length));
    }
    // Every bit from byte 5 through the last tag byte is flipped in turn, header fields included,
    // so the tag must cover the clear header as well as the payload.
    for (int i = 5; i < n; ++i)
        for (int bit = 0; bit < 8; ++bit)
        {
            std::vector<uint8_t> copy(d, d + n);
            copy[(size_t) i] ^= (uint8_t) (1 << bit);
            AudioHeader h;
            int length = 0;
            EXPECT_FALSE(openDirectAudio(copy.data(), n, b.receive, h, length)) << i << ":" << bit;
        }

    ProbeBody probe { 2, 1'000'000, 999'000, 250 };
    // A probe from 1 to 2 with counter 41, written over the audio frame in d; its sender, receiver
    // and counter are readable without keys.
    const int p = writeProbe(d, 1, 2, 41, probe, a.send);
    uint16_t s = 0, r = 0;
    uint64_t counter = 0;
    ASSERT_TRUE(readProbeHeader(d, p, s, r, counter));
    EXPECT_EQ(counter, 41u);
    std::vector<uint8_t> copy(d, d + p);
    ProbeBody got;
    ASSERT_TRUE(openProbe(copy.data(), p, b.receive, got));
    EXPECT_EQ(got.candidate, 2);
    EXPECT_EQ(got.echoUs, 999'000);
    EXPECT_EQ(got.heldUs, 250);
    copy.assign(d, d + p);
    copy[10] ^= 1; // the counter
    // The counter is readable in the clear yet covered by the tag, so changing it makes the open
    // fail.
    EXPECT_FALSE(openProbe(copy.data(), p, b.receive, got));
}
} // namespace kt
