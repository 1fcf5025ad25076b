/*
 * Checks the wire format of control packets and audio datagrams against fixed byte counts and
 * offsets, and checks that every packet read back equals what was written. The helpers build and
 * parse follow the same path a peer uses: buildPacket into a ByteWriter, then readPacketType,
 * which checks magic and length, then readBody for the expected type. Further cases cover how
 * strings are cut, readers that run out, writers that pass their capacity, the audio header with
 * its trailing copy of the previous frame, and agreement of passwordProof with a SHA-256 computed
 * through juce.
 */
#include "net/Packets.h"
#include "net/ByteIO.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <vector>

#include <clocale>
#include <cstring>
#include <random>

namespace kt
{
namespace
{
template <typename Packet> std::vector<uint8_t> build(PacketType type, const Packet& p)
{
    // A writer that overflowed has left writes out, so the test fails here rather than comparing
    // sizes of an incomplete packet.
    ByteWriter w;
    buildPacket(w, type, p);
    EXPECT_FALSE(w.overflowed());
    return std::vector<uint8_t>(w.data(), w.data() + w.size());
}

template <typename Packet> bool parse(const std::vector<uint8_t>& bytes, PacketType expected, Packet& out)
{
    ByteReader r(bytes.data(), (int) bytes.size());
    uint8_t type = 0;
    // A wrong type stops the read before the body, so a body is never parsed under another
    // packet's layout.
    if (!readPacketType(r, type) || type != (uint8_t) expected)
        return false;
    return readBody(r, out);
}

uint16_t u16At(const std::vector<uint8_t>& b, size_t at)
{
    // Little-endian, low byte first, as the writer puts every count: {3, 0} gives 3.
    return (uint16_t) (b[at] | (b[at + 1] << 8));
}
} // namespace

// Every fixed-size packet has exactly its size; variable ones grow with their strings.
TEST(Packets, SizesAndOffsets)
{
    const std::string name = "Band";
    PingPacket ping { 0x0102030405060708, 12.5f, 7.25f };
    // Five header bytes (four of magic, one of type), an 8-byte send time at 5, then floats at 13
    // and 17: 5 + 8 + 4 + 4 = 21.
    const auto pingBytes = build(PacketType::Ping, ping);
    EXPECT_EQ(pingBytes.size(), 21u);
    EXPECT_EQ(pingBytes[5], 0x08) << "send time at 5, little-endian";
    float rtt;
    std::memcpy(&rtt, &pingBytes[13], 4);
    EXPECT_EQ(rtt, 12.5f);

    EXPECT_EQ(build(PacketType::Pong, PongPacket { 1, 2 }).size(), 21u);
    EXPECT_EQ(build(PacketType::SetTempo, SetTempoPacket { 100.0f, 3, 1 }).size(), 11u);
    const auto tempo = build(PacketType::Tempo, TempoPacket { 90.0f, 7, 1, -5, 42 });
    // The float at 5, single bytes at 9 and 10, an 8-byte start time at 11 to 18 and a 4-byte
    // version at 19 make 23.
    EXPECT_EQ(tempo.size(), 23u);
    EXPECT_EQ(tempo[9], 7);
    EXPECT_EQ(tempo[10], 1);
    EXPECT_EQ(tempo[19], 42) << "tempo version at 19";
    ByteWriter bye;
    beginPacket(bye, PacketType::Bye);
    // beginPacket writes only the header, so a Bye with no body is the five header bytes.
    EXPECT_EQ(bye.size(), 5);

    EXPECT_EQ(build(PacketType::Hello, HelloPacket { 1, name }).size(), 9u + name.size());
    const auto challenge = build(PacketType::Challenge, ChallengePacket { {}, name });
    // The header and a 16-byte fixed field put the name's 2-byte count at 21, so the packet is 23
    // plus the name's length.
    EXPECT_EQ(challenge.size(), 23u + name.size());
    EXPECT_EQ(u16At(challenge, 21), name.size()) << "server name from 21";
    const auto auth = build(PacketType::Auth, AuthPacket { {}, {}, "Ann", "Bass" });
    // 48 bytes of fixed fields after the header put the player name's count at 53; "Ann" then
    // takes 2 + 3 and "Bass" 2 + 4, so 53 + 11 = 64.
    EXPECT_EQ(auth.size(), 57u + 3 + 4);
    EXPECT_EQ(u16At(auth, 53), 3) << "player name from 53";
    EXPECT_EQ(build(PacketType::Welcome, WelcomePacket { 7, name }).size(), 9u + name.size());
    // Each string costs its 2-byte count plus its bytes: 5 + 2 + 3.
    EXPECT_EQ(build(PacketType::Reject, RejectPacket { "No." }).size(), 7u + 3);
    const auto chat = build(PacketType::Chat, ChatPacket { 3, 9, "hi" });
    EXPECT_EQ(chat.size(), 13u + 2);
    EXPECT_EQ(u16At(chat, 11), 2) << "text from 11";
}

TEST(Packets, EveryPacketRoundTrips)
{
    ChallengePacket c;
    // Distinct nonce bytes (0, 7, 14, ...) make any shift or reordering after the round trip
    // visible.
    for (int i = 0; i < 16; ++i)
        c.nonce[(size_t) i] = (uint8_t) (i * 7);
    c.serverName = "Jam";
    ChallengePacket c2;
    ASSERT_TRUE(parse(build(PacketType::Challenge, c), PacketType::Challenge, c2));
    EXPECT_EQ(c2.nonce, c.nonce);
    EXPECT_EQ(c2.serverName, "Jam");

    AuthPacket a;
    a.proof[31] = 0xEE;
    a.playerName = "Sam";
    a.instrument = "Drums";
    AuthPacket a2;
    ASSERT_TRUE(parse(build(PacketType::Auth, a), PacketType::Auth, a2));
    EXPECT_EQ(a2.proof[31], 0xEE);
    EXPECT_EQ(a2.instrument, "Drums");

    MembersPacket m;
    m.members.push_back({ 1, "Ann", "Bass", 12.0f, 5.5f, 2, 2 });
    // Id 65535 checks that the full unsigned 16-bit range survives; the empty instrument checks a
    // zero count.
    m.members.push_back({ 65535, "Bo", "", 0.0f, 0.0f, 1, 1 });
    m.serverName = "Jam";
    MembersPacket m2;
    ASSERT_TRUE(parse(build(PacketType::Members, m), PacketType::Members, m2));
    ASSERT_EQ(m2.members.size(), 2u);
    EXPECT_EQ(m2.members[0].name, "Ann");
    EXPECT_EQ(m2.members[0].codec, 2);
    EXPECT_EQ(m2.members[1].id, 65535);
    EXPECT_EQ(m2.serverName, "Jam");

    // A start time beyond 32 bits and a negative version check that neither is cut nor loses its
    // sign.
    TempoPacket t { 133.5f, 5, 1, 1234567890123LL, -3 };
    TempoPacket t2;
    ASSERT_TRUE(parse(build(PacketType::Tempo, t), PacketType::Tempo, t2));
    EXPECT_EQ(t2.startTimeUs, 1234567890123LL);
    EXPECT_EQ(t2.version, -3);
}

TEST(Packets, StringsAreCutToTheirLimitInBytes)
{
    struct Case
    {
        std::string text;
        int limit;
        int expectedCount;
    };
    // Each case gives the text, the limit passed to str and the bytes kept after the count; the
    // limit counts bytes, so the last case keeps 5 of 6.
    const Case cases[] = {
        { std::string(300, 'n'), 255, 255 }, { std::string(255, 'n'), 255, 255 },  { "", 255, 0 },
        { std::string(50, 'p'), 40, 40 },    { "\xc3\xa4\xc3\xa4\xc3\xa4", 5, 5 }, // the cut may split a
                                                                                   // character
    };
    for (const auto& c : cases)
    {
        ByteWriter w;
        w.str(c.text, c.limit);
        // Two count bytes plus the kept bytes.
        ASSERT_EQ(w.size(), 2 + c.expectedCount);
        EXPECT_EQ(w.data()[0] | (w.data()[1] << 8), c.expectedCount);
    }

    // a 300-byte server name in a Challenge carries exactly 255 bytes
    const auto bytes = build(PacketType::Challenge, ChallengePacket { {}, std::string(300, 'x') });
    // The count sits at 21, after the header and the 16-byte field, and reads 255 though the name
    // had 300.
    EXPECT_EQ(u16At(bytes, 21), 255);
}

TEST(Packets, ReadersStopAtTheEnd)
{
    // a reader that runs out in the middle of a field returns 0 or "" for it and all later ones
    const auto full = build(PacketType::Ping, PingPacket { 99, 1.5f, 2.5f });
    // Every prefix shorter than the full ping, down to zero bytes, fails either the header check
    // or the body read.
    for (size_t cut = 0; cut < full.size(); ++cut)
    {
        const std::vector<uint8_t> part(full.begin(), full.begin() + (long) cut);
        PingPacket p;
        EXPECT_FALSE(parse(part, PacketType::Ping, p)) << "cut at " << cut;
    }

    uint8_t tail[] = { 1, 2 };
    ByteReader r(tail, 2);
    // Only two bytes remain, so the 4-byte read yields 0 and clears ok(); the failure sticks, and
    // later reads that would fit still give 0 and "".
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0) << "the flag never comes back";
    EXPECT_EQ(r.str(), "");

    // a count of 3 whose first byte is 0 reads as the empty string, and the reader goes on
    uint8_t zeroFirst[] = { 3, 0, 0, 'a', 'b', 7 };
    ByteReader z(zeroFirst, 6);
    // Count {3, 0} is 3; the three bytes 0, 'a', 'b' are consumed but the string is empty because
    // its first byte is 0, so the next u8 reads 7.
    EXPECT_EQ(z.str(), "");
    EXPECT_TRUE(z.ok());
    EXPECT_EQ(z.u8(), 7);

    // a count past the end
    uint8_t longCount[] = { 0xff, 0xff, 'a' };
    ByteReader l(longCount, 3);
    // A count of 65535 with one byte left yields "" and marks the reader failed.
    EXPECT_EQ(l.str(), "");
    EXPECT_FALSE(l.ok());

    // a member count far beyond what the datagram holds
    std::vector<uint8_t> absurd = { 'K', 'T', 'M', '1', 9, 255, 1, 0 };
    MembersPacket m;
    EXPECT_FALSE(parse(absurd, PacketType::Members, m));
    // However far the body is read, no more than one member may be appended, so a large count
    // cannot grow the vector without bytes behind it.
    EXPECT_LE(m.members.size(), 1u);
}

TEST(Packets, MagicAndLengthDecideWhatIsRead)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // Acceptance needs at least five bytes and the exact, case-sensitive magic; the type value is
    // not checked, so 200 passes.
    const Case cases[] = {
        { { 'K', 'T', 'M', '1' }, false },                                                // 4 bytes
        { { 'K', 'T', 'M', '2', 6 }, false },                                             // another magic
        { { 'k', 't', 'm', '1', 6 }, false },        { { 'K', 'T', 'M', '1', 6 }, true }, // a Bye
        { { 'K', 'T', 'M', '1', 200, 1, 2 }, true }, // unknown types are the handler's to drop
    };
    for (const auto& c : cases)
    {
        ByteReader r(c.bytes.data(), (int) c.bytes.size());
        uint8_t type = 0;
        EXPECT_EQ(readPacketType(r, type), c.accepted);
    }
}

TEST(Packets, AMemberListTooLongForOneDatagramIsNotSent)
{
    MembersPacket m;
    for (int i = 0; i < 20; ++i)
        m.members.push_back({ (uint16_t) i, std::string(40, 'n'), std::string(40, 'i'), 1, 2, 1, 1 });
    ByteWriter w;
    buildPacket(w, PacketType::Members, m);
    EXPECT_TRUE(w.overflowed()) << "20 members with long names pass 1400 bytes";
    // Even after overflow the writer never grows past its capacity.
    EXPECT_LE(w.size(), ByteWriter::capacity);

    m.members.resize(12);
    ByteWriter fits;
    buildPacket(fits, PacketType::Members, m);
    EXPECT_FALSE(fits.overflowed());
}

TEST(Packets, WritesThatDoNotFitAreLeftOutButLaterOnesThatFitAreMade)
{
    ByteWriter w;
    std::vector<uint8_t> big(1399, 1);
    w.bytes(big.data(), 1399);
    // Two bytes needed with one left: the whole u16 is skipped, not half written.
    w.u16(5); // does not fit
    EXPECT_TRUE(w.overflowed());
    EXPECT_EQ(w.size(), 1399);
    w.u8(9); // fits
    EXPECT_EQ(w.size(), 1400);
}

TEST(Packets, AudioHeader)
{
    uint8_t datagram[16];
    // Sender 513, a sequence number, codec 2, two channels and 240 frames, with flags left at
    // zero, so byte 15 reads 0.
    writeAudioHeader(datagram, AudioHeader { 513, 0xA1B2C3D4, 2, 2, 240 });
    EXPECT_EQ(std::memcmp(datagram, "KTM1", 4), 0);
    EXPECT_EQ(datagram[4], 10);
    EXPECT_EQ(datagram[15], 0);

    AudioHeader h;
    ASSERT_TRUE(readAudioHeader(datagram, 16, h)) << "exactly 16 bytes is an audio datagram";
    EXPECT_EQ(h.senderId, 513);
    EXPECT_EQ(h.seq, 0xA1B2C3D4u);
    EXPECT_EQ(h.frames, 240);
    EXPECT_TRUE(h.isPlayable(0)) << "with an empty payload";
    // One byte short of the 16-byte header is refused.
    EXPECT_FALSE(readAudioHeader(datagram, 15, h));

    // setAudioSenderId rewrites the sender inside a header already written, leaving the other
    // fields in place.
    setAudioSenderId(datagram, 7);
    ASSERT_TRUE(readAudioHeader(datagram, 16, h));
    EXPECT_EQ(h.senderId, 7);

    struct Case
    {
        uint8_t codec, channels;
        uint16_t frames;
        int payload;
        bool playable;
    };
    // Playable needs codec 1 to 3, one or two channels, 1 to 480 frames and a payload of at most
    // 1384 bytes, which with the 16-byte header fills 1400; each false case breaks exactly one of
    // these.
    const Case cases[] = {
        { 1, 1, 120, 100, true }, { 3, 2, 480, 1384, true }, { 0, 1, 120, 10, false },
        { 4, 1, 120, 10, false }, { 1, 0, 120, 10, false },  { 1, 3, 120, 10, false },
        { 1, 1, 0, 10, false },   { 1, 1, 481, 10, false },  { 2, 1, 120, 1385, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ((AudioHeader { 0, 0, c.codec, c.channels, c.frames }.isPlayable(c.payload)), c.playable)
            << int(c.codec) << "/" << int(c.channels) << "/" << c.frames << "/" << c.payload;
}

// The header's last byte carries the flags of the copy of the previous frame; the copy sits at
// the payload's end, before its 16-bit count, and only a count that leaves a byte of the frame's
// own payload in front of it is taken.
TEST(Packets, APayloadCarriesThePreviousFrameAtItsEnd)
{
    uint8_t datagram[16];
    writeAudioHeader(
        datagram, AudioHeader { 1, 2, 1, 1, 120, AudioFlags::readsPrevious | AudioFlags::carriesPrevious });
    // readsPrevious and carriesPrevious together make 0x81 in the last header byte, and the reader
    // returns it unchanged.
    EXPECT_EQ(datagram[15], 0x81);
    AudioHeader h;
    ASSERT_TRUE(readAudioHeader(datagram, 16, h));
    EXPECT_EQ(h.flags, 0x81);

    struct Case
    {
        std::vector<uint8_t> payload;
        int expectedLength; // -1: no copy found
    };
    // Traced: {9,9,9,7,7,2,0} has 7 bytes and ends with count 2, so the copy starts at 7 - 2 - 2 =
    // 3, leaving three bytes of its own; {7,7,7,7,4,0} would start its copy at 0 with none, so it
    // is refused.
    const Case cases[] = {
        { { 9, 9, 9, 7, 7, 2, 0 }, 2 }, // three bytes of its own, two of the copy
        { { 9, 7, 7, 7, 3, 0 }, 3 },    // one byte of its own is the least
        { { 7, 7, 7, 7, 4, 0 }, -1 },   // a copy that would take the whole payload
        { { 9, 9, 0, 0 }, -1 },         // a count of 0
        { { 9, 0xFF, 0xFF }, -1 },      // a count past the payload
        { { 1, 0 }, -1 },               // too short for a count and a byte of its own
        { {}, -1 },
    };
    for (const auto& c : cases)
    {
        const uint8_t* previous = nullptr;
        // Starting at -5 shows that a failed split still sets length to 0 and previous to nullptr.
        int length = -5;
        const bool found = splitPreviousFrame(c.payload.data(), (int) c.payload.size(), previous, length);
        EXPECT_EQ(found, c.expectedLength > 0) << c.payload.size() << " bytes";
        if (c.expectedLength > 0)
        {
            EXPECT_EQ(length, c.expectedLength);
            // The copy ends right before the 2-byte count.
            EXPECT_EQ(previous, c.payload.data() + c.payload.size() - 2 - length);
        }
        else
        {
            EXPECT_EQ(previous, nullptr);
            EXPECT_EQ(length, 0);
        }
    }
}

// The proof is byte for byte what earlier versions computed with the framework (the server name
// through its lower-casing, which in the program's C locale lowers A-Z only, then SHA-256):
// peers of either kind must agree.
TEST(Packets, PasswordProofIsWhatEarlierVersionsComputed)
{
    // The comparison relies on the "C" locale named in the comment above, so the test stops if
    // another is set.
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    const auto seed = std::random_device {}();
    // Nonces change every run; the seed appears with any failure so that run can be repeated.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    struct Case
    {
        const char* name;
        const char* password;
    };
    // Cases cover mixed case, empty name or password, non-ASCII bytes, and inputs long enough to
    // span several 64-byte SHA-256 blocks.
    const Case cases[] = {
        { "Jam", "secret" },
        { "BAND Room 7", "Pass Word " },
        { "", "" },
        { "jam", "" },
        { "", "only a password" },
        { "Caf\xc3\xa9 \xc3\x89T\xc3\x89 \xd0\x91\xd0\xb0\xd0\xbd\xd0\xb4", "p\xc3\xa4ss" },
        { "A Server Name Long Enough To Push The Input Past One Block Of Sixty-Four Bytes",
          "and a password that is long too, to cross into a third block of the hash as well" },
    };
    for (const auto& c : cases)
        for (int round = 0; round < 3; ++round)
        {
            std::array<uint8_t, Wire::nonceSize> nonce {};
            for (auto& b : nonce)
                b = (uint8_t) random();
            SCOPED_TRACE(std::string(c.name) + " / " + c.password);

            // The reference input is nonce, then lowered name, then password, joined with no
            // separator.
            juce::MemoryBlock input(nonce.data(), nonce.size());
            const auto name = juce::String::fromUTF8(c.name).toLowerCase().toStdString();
            const auto password = juce::String::fromUTF8(c.password).toStdString();
            input.append(name.data(), name.size());
            input.append(password.data(), password.size());
            const auto earlier = juce::SHA256(input).getRawData();

            const auto proof = passwordProof(nonce, c.name, c.password);
            ASSERT_EQ(earlier.getSize(), proof.size());
            EXPECT_EQ(std::memcmp(proof.data(), earlier.getData(), proof.size()), 0);
        }
}

} // namespace kt
