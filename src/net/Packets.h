#pragma once

#include "net/ByteIO.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kt
{

/** The jam protocol's datagrams. Every one starts with "KTM1" and a type byte; numbers are
    little-endian. */
enum class PacketType : uint8_t
{
    Hello = 1,
    Challenge = 2,
    Auth = 3,
    Welcome = 4,
    Reject = 5,
    Bye = 6,
    Ping = 7,
    Pong = 8,
    Members = 9,
    AudioFrame = 10,
    Chat = 11,
    SetTempo = 12,
    Tempo = 13,
    // The peer extension (PeerPackets.h): a program that does not know it drops these unread, so
    // they are sent only to a server or a bandmate that showed it knows them.
    PeerOffer = 14,   ///< member to server: it speaks the extension, may connect directly, its addresses
    PeerTable = 15,   ///< server to member: its bandmates' addresses and pair keys, and what they ask
    PeerReport = 16,  ///< member to server: how each bandmate's stream reaches it, copies it asks for
    DirectProbe = 17, ///< member to member: opens and keeps the direct path, measures its round trip
    DirectAudio = 18, ///< member to member: an audio frame sent directly
};

namespace Wire
{
inline constexpr uint8_t magic[4] = { 'K', 'T', 'M', '1' };
inline constexpr int headerSize = 5; ///< magic and type
inline constexpr int audioHeaderSize = 16;
inline constexpr int maxAudioPayload = 1384;
inline constexpr int maxServerNameBytes = 255;
inline constexpr int maxReasonBytes = 255;
inline constexpr int maxPlayerTextBytes = 40; ///< player name and instrument, as sent
inline constexpr int maxChatBytes = 1000;
inline constexpr int protocolVersion = 1;
inline constexpr int nonceSize = 16;
inline constexpr int proofSize = 32;
} // namespace Wire

/** The proof a client sends in its Auth packet to show it knows the password without sending
    it: SHA-256 of the 16 nonce bytes, the server name's UTF-8 bytes with A-Z lowered to a-z, and
    the password's UTF-8 bytes exactly as typed. The server checks it with its own name, the client
    computes it with the name from the Challenge, so the name may be typed in any case. Only ASCII
    letters are lowered (as every earlier version did): peers on any system agree on the bytes.
    Any thread. */
std::array<uint8_t, Wire::proofSize> passwordProof(const std::array<uint8_t, Wire::nonceSize>& nonce,
                                                   std::string_view serverName, std::string_view password);

/** Starts a packet: the magic and the type byte. */
void beginPacket(ByteWriter& w, PacketType type) noexcept;

/** Reads the type of a received datagram; false (drop it) when it is shorter than 5 bytes or
    does not start with the magic. The reader is left after the type byte. */
bool readPacketType(ByteReader& r, uint8_t& type) noexcept;

struct HelloPacket
{
    int16_t version = Wire::protocolVersion;
    std::string serverName; ///< the server the client wants; may be empty
};

struct ChallengePacket
{
    std::array<uint8_t, Wire::nonceSize> nonce {};
    std::string serverName;
};

struct AuthPacket
{
    std::array<uint8_t, Wire::nonceSize> nonce {};
    std::array<uint8_t, Wire::proofSize> proof {};
    std::string playerName;
    std::string instrument;
};

struct WelcomePacket
{
    uint16_t memberId = 0;
    std::string serverName;
};

struct RejectPacket
{
    std::string reason;
};

struct PingPacket
{
    int64_t sendTimeUs = 0;
    float meanRoundTripMs = 0.0f;
    float deviceLatencyMs = 0.0f;
};

struct PongPacket
{
    int64_t echoedSendTimeUs = 0; ///< the ping's 8 bytes, returned unchanged
    int64_t serverTimeUs = 0;
};

/** One band member as the member list carries it. */
struct MemberRecord
{
    uint16_t id = 0;
    std::string name;
    std::string instrument;
    float pingMs = 0.0f;
    float latencyMs = 0.0f;
    uint8_t codec = 1;
    uint8_t channels = 1;
};

struct MembersPacket
{
    std::vector<MemberRecord> members; ///< at most 255
    std::string serverName;
};

struct ChatPacket
{
    uint16_t senderId = 0;
    uint32_t number = 0;
    std::string text;
};

struct SetTempoPacket
{
    float bpm = 120.0f;
    uint8_t beatsPerBar = 4;
    uint8_t running = 0;
};

struct TempoPacket
{
    float bpm = 120.0f;
    uint8_t beatsPerBar = 4;
    uint8_t running = 0;
    int64_t startTimeUs = 0;
    int32_t version = 0;
};

/** Bits of the audio header's last byte. A program that does not know them writes 0 there and
    ignores the byte, so both are safe to send to anyone. */
namespace AudioFlags
{
/** The sender reads frames that carry the previous frame too: every audio frame of a program
    that does says so, which is how its bandmates learn it. */
inline constexpr uint8_t readsPrevious = 0x80;
/** This payload carries the previous frame too (`splitPreviousFrame`). */
inline constexpr uint8_t carriesPrevious = 0x01;
/** The sender reads such frames but wants them only from the bandmates it asks (through the
    server, in its PeerReport), because their frames went missing lately; set only while its
    server carries those asks. */
inline constexpr uint8_t asksForCopies = 0x40;
} // namespace AudioFlags

/** The 16-byte header in front of an audio frame's codec payload. */
struct AudioHeader
{
    uint16_t senderId = 0;
    uint32_t seq = 0;
    uint8_t codec = 1;    ///< 1 Opus, 2 PCM 16-bit, 3 PCM 24-bit
    uint8_t channels = 1; ///< 1 or 2
    uint16_t frames = 0;  ///< samples per channel, 1 … 480
    uint8_t flags = 0;    ///< AudioFlags; 0 from a program that does not know them

    /** Codec, channels, frame count and payload length are all ones a client can play. */
    bool isPlayable(int payloadBytes) const noexcept;
};

// Each write appends the packet's fields after beginPacket(); each read parses them from a
// reader placed after the type byte and returns whether every field was there.
void writeBody(ByteWriter& w, const HelloPacket& p) noexcept;
void writeBody(ByteWriter& w, const ChallengePacket& p) noexcept;
void writeBody(ByteWriter& w, const AuthPacket& p) noexcept;
void writeBody(ByteWriter& w, const WelcomePacket& p) noexcept;
void writeBody(ByteWriter& w, const RejectPacket& p) noexcept;
void writeBody(ByteWriter& w, const PingPacket& p) noexcept;
void writeBody(ByteWriter& w, const PongPacket& p) noexcept;
void writeBody(ByteWriter& w, const MembersPacket& p) noexcept;
void writeBody(ByteWriter& w, const ChatPacket& p) noexcept;
void writeBody(ByteWriter& w, const SetTempoPacket& p) noexcept;
void writeBody(ByteWriter& w, const TempoPacket& p) noexcept;

bool readBody(ByteReader& r, HelloPacket& p);
bool readBody(ByteReader& r, ChallengePacket& p);
bool readBody(ByteReader& r, AuthPacket& p);
bool readBody(ByteReader& r, WelcomePacket& p);
bool readBody(ByteReader& r, RejectPacket& p);
bool readBody(ByteReader& r, PingPacket& p);
bool readBody(ByteReader& r, PongPacket& p);
bool readBody(ByteReader& r, MembersPacket& p);
bool readBody(ByteReader& r, ChatPacket& p);
bool readBody(ByteReader& r, SetTempoPacket& p);
bool readBody(ByteReader& r, TempoPacket& p);

/** A whole packet in one call: begin, then the body. */
template <typename Packet> void buildPacket(ByteWriter& w, PacketType type, const Packet& p) noexcept
{
    beginPacket(w, type);
    writeBody(w, p);
}

/** Reads a member count and that many records; false (and no partial list) when any record is
    incomplete. The server name that follows is left to the caller. */
bool readMemberRecords(ByteReader& r, std::vector<MemberRecord>& out);

/** Whether a datagram is an audio frame: the magic, type 10 and at least the 16-byte header. */
bool isAudioDatagram(const uint8_t* data, int size) noexcept;

/** Writes the 16-byte audio header (magic and type included) at out. */
void writeAudioHeader(uint8_t* out, const AudioHeader& h) noexcept;

/** Reads the audio header of a type-10 datagram; false when it is shorter than 16 bytes. */
bool readAudioHeader(const uint8_t* data, int size, AudioHeader& h) noexcept;

/** The previous frame inside the payload of a frame that carries it: its bytes come last, just
    before a 16-bit count of them that ends the payload. The frame's own payload is the whole
    payload still (an Opus packet holds the previous frame in its padding, which decoders skip;
    PCM reads only the samples it needs), so a receiver that does not know the flag plays it as
    it is. False, and nothing found, when the payload does not hold such a tail. */
bool splitPreviousFrame(const uint8_t* payload, int length, const uint8_t*& previous,
                        int& previousLength) noexcept;

/** Rewrites the sender id of an audio datagram in place (the server does, before relaying). */
void setAudioSenderId(uint8_t* datagram, uint16_t senderId) noexcept;

} // namespace kt
