/*
 * Turns each packet type into bytes and back. A control packet is the 4-byte magic, a type byte
 * from beginPacket, then a body from the matching writeBody overload; readPacketType and the
 * readBody overloads undo that in the same field order. Audio datagrams instead use a fixed
 * 16-byte header set byte by byte, so a receiver can check and read it without a ByteReader. Every
 * reader relies on ByteReader::ok() to catch a datagram that ran out, and returns false then.
 */
#include "net/Packets.h"

#include "net/Sha256.h"

namespace kt
{

// Hashes the nonce, then the server name lowercased in ASCII only (bytes outside A–Z, UTF-8
// included, pass unchanged), then the password, so "Studio" and "studio" give the same proof.
std::array<uint8_t, Wire::proofSize> passwordProof(const std::array<uint8_t, Wire::nonceSize>& nonce,
                                                   std::string_view serverName, std::string_view password)
{
    Sha256 hash;
    hash.update(nonce.data(), nonce.size());
    for (const char c : serverName)
    {
        const auto lowered = (char) (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        hash.update(&lowered, 1);
    }
    hash.update(password.data(), password.size());
    return hash.finish();
}

void beginPacket(ByteWriter& w, PacketType type) noexcept
{
    w.bytes(Wire::magic, 4);
    w.u8((uint8_t) type);
}

// Reads the magic and type before checking anything. A short datagram still sets type, but the
// result is false, because ok() covers the truncation.
bool readPacketType(ByteReader& r, uint8_t& type) noexcept
{
    uint8_t m[4];
    r.raw(m, 4);
    type = r.u8();
    return r.ok() && std::memcmp(m, Wire::magic, 4) == 0;
}

// A frame that carries its predecessor ends with that copy and then a 2-byte length, low byte
// first. Example: length 10 ending in 4, 0 gives count 4, so previous is bytes 4..7. Requiring
// count ≤ length − 3 keeps at least byte 0 for the frame itself.
bool splitPreviousFrame(const uint8_t* payload, int length, const uint8_t*& previous,
                        int& previousLength) noexcept
{
    previous = nullptr;
    previousLength = 0;
    if (payload == nullptr || length < 3 || length > Wire::maxAudioPayload)
        return false;
    const int count = payload[length - 2] | (payload[length - 1] << 8);
    // at least one byte of the frame's own payload comes before the previous frame
    if (count < 1 || count > length - 3)
        return false;
    previous = payload + (length - 2 - count);
    previousLength = count;
    return true;
}

bool AudioHeader::isPlayable(int payloadBytes) const noexcept
{
    return codec >= 1 && codec <= 3 && (channels == 1 || channels == 2) && frames >= 1 && frames <= 480
           && payloadBytes >= 0 && payloadBytes <= Wire::maxAudioPayload;
}

void writeBody(ByteWriter& w, const HelloPacket& p) noexcept
{
    w.u16((uint16_t) p.version);
    w.str(p.serverName, Wire::maxServerNameBytes);
}

void writeBody(ByteWriter& w, const ChallengePacket& p) noexcept
{
    w.bytes(p.nonce.data(), Wire::nonceSize);
    w.str(p.serverName, Wire::maxServerNameBytes);
}

void writeBody(ByteWriter& w, const AuthPacket& p) noexcept
{
    w.bytes(p.nonce.data(), Wire::nonceSize);
    w.bytes(p.proof.data(), Wire::proofSize);
    w.str(p.playerName, Wire::maxPlayerTextBytes);
    w.str(p.instrument, Wire::maxPlayerTextBytes);
}

void writeBody(ByteWriter& w, const WelcomePacket& p) noexcept
{
    w.u16(p.memberId);
    w.str(p.serverName, Wire::maxServerNameBytes);
}

void writeBody(ByteWriter& w, const RejectPacket& p) noexcept
{
    w.str(p.reason, Wire::maxReasonBytes);
}

void writeBody(ByteWriter& w, const PingPacket& p) noexcept
{
    w.i64(p.sendTimeUs);
    w.f32(p.meanRoundTripMs);
    w.f32(p.deviceLatencyMs);
}

void writeBody(ByteWriter& w, const PongPacket& p) noexcept
{
    w.i64(p.echoedSendTimeUs);
    w.i64(p.serverTimeUs);
}

// The count is one byte, so members beyond the first 255 are left out without notice.
void writeBody(ByteWriter& w, const MembersPacket& p) noexcept
{
    const auto count = std::min<size_t>(p.members.size(), 255);
    w.u8((uint8_t) count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto& m = p.members[i];
        w.u16(m.id);
        // The server keeps names and instruments to 40 characters; their UTF-8 fits 255 bytes.
        w.str(m.name, Wire::maxServerNameBytes);
        w.str(m.instrument, Wire::maxServerNameBytes);
        w.f32(m.pingMs);
        w.f32(m.latencyMs);
        w.u8(m.codec);
        w.u8(m.channels);
    }
    w.str(p.serverName, Wire::maxServerNameBytes);
}

void writeBody(ByteWriter& w, const ChatPacket& p) noexcept
{
    w.u16(p.senderId);
    w.u32(p.number);
    w.str(p.text, Wire::maxChatBytes);
}

void writeBody(ByteWriter& w, const SetTempoPacket& p) noexcept
{
    w.f32(p.bpm);
    w.u8(p.beatsPerBar);
    w.u8(p.running);
}

void writeBody(ByteWriter& w, const TempoPacket& p) noexcept
{
    w.f32(p.bpm);
    w.u8(p.beatsPerBar);
    w.u8(p.running);
    w.i64(p.startTimeUs);
    w.u32((uint32_t) p.version);
}

bool readBody(ByteReader& r, HelloPacket& p)
{
    p.version = (int16_t) r.u16();
    p.serverName = r.str();
    return r.ok();
}

bool readBody(ByteReader& r, ChallengePacket& p)
{
    r.raw(p.nonce.data(), Wire::nonceSize);
    p.serverName = r.str();
    return r.ok();
}

bool readBody(ByteReader& r, AuthPacket& p)
{
    r.raw(p.nonce.data(), Wire::nonceSize);
    r.raw(p.proof.data(), Wire::proofSize);
    p.playerName = r.str();
    p.instrument = r.str();
    return r.ok();
}

bool readBody(ByteReader& r, WelcomePacket& p)
{
    p.memberId = r.u16();
    p.serverName = r.str();
    return r.ok();
}

bool readBody(ByteReader& r, RejectPacket& p)
{
    p.reason = r.str();
    return r.ok();
}

bool readBody(ByteReader& r, PingPacket& p)
{
    p.sendTimeUs = r.i64();
    p.meanRoundTripMs = r.f32();
    p.deviceLatencyMs = r.f32();
    return r.ok();
}

bool readBody(ByteReader& r, PongPacket& p)
{
    p.echoedSendTimeUs = r.i64();
    p.serverTimeUs = r.i64();
    return r.ok();
}

// out is replaced only when every record read whole. A truncated list leaves it as it was and
// returns false.
bool readMemberRecords(ByteReader& r, std::vector<MemberRecord>& out)
{
    const int count = r.u8();
    std::vector<MemberRecord> records;
    // A record takes at least 14 bytes: a count larger than the datagram can hold is cut short
    // by the reader, never by allocating for it.
    for (int i = 0; i < count && r.ok(); ++i)
    {
        MemberRecord m;
        m.id = r.u16();
        m.name = r.str();
        m.instrument = r.str();
        m.pingMs = r.f32();
        m.latencyMs = r.f32();
        m.codec = r.u8();
        m.channels = r.u8();
        if (r.ok())
            records.push_back(std::move(m));
    }
    if (!r.ok())
        return false;
    out = std::move(records);
    return true;
}

// The server name is read even when the records failed, but the result needs both to have
// succeeded. Because p.members is cleared first, a failed read leaves it empty.
bool readBody(ByteReader& r, MembersPacket& p)
{
    p.members.clear();
    const bool records = readMemberRecords(r, p.members);
    p.serverName = r.str();
    return records && r.ok();
}

bool readBody(ByteReader& r, ChatPacket& p)
{
    p.senderId = r.u16();
    p.number = r.u32();
    p.text = r.str();
    return r.ok();
}

bool readBody(ByteReader& r, SetTempoPacket& p)
{
    p.bpm = r.f32();
    p.beatsPerBar = r.u8();
    p.running = r.u8();
    return r.ok();
}

bool readBody(ByteReader& r, TempoPacket& p)
{
    p.bpm = r.f32();
    p.beatsPerBar = r.u8();
    p.running = r.u8();
    p.startTimeUs = r.i64();
    p.version = (int32_t) r.u32();
    return r.ok();
}

// The size is checked before memcmp, so a short datagram is never read past its end.
bool isAudioDatagram(const uint8_t* data, int size) noexcept
{
    return size >= Wire::audioHeaderSize && std::memcmp(data, Wire::magic, 4) == 0
           && data[4] == (uint8_t) PacketType::AudioFrame;
}

// Layout: bytes 0–3 magic, 4 type, 5–6 sender id, 7–10 sequence number, 11 codec, 12 channels,
// 13–14 frames, 15 flags. Multi-byte fields go low byte first, and out must hold 16 bytes.
void writeAudioHeader(uint8_t* out, const AudioHeader& h) noexcept
{
    std::memcpy(out, Wire::magic, 4);
    out[4] = (uint8_t) PacketType::AudioFrame;
    out[5] = (uint8_t) (h.senderId & 0xff);
    out[6] = (uint8_t) (h.senderId >> 8);
    for (int i = 0; i < 4; ++i)
        out[7 + i] = (uint8_t) (h.seq >> (8 * i));
    out[11] = h.codec;
    out[12] = h.channels;
    out[13] = (uint8_t) (h.frames & 0xff);
    out[14] = (uint8_t) (h.frames >> 8);
    out[15] = h.flags;
}

bool readAudioHeader(const uint8_t* data, int size, AudioHeader& h) noexcept
{
    if (data == nullptr || size < Wire::audioHeaderSize)
        return false;
    // Starting at Wire::headerSize skips the magic and type. This function does not check them;
    // isAudioDatagram does.
    ByteReader r(data, size, Wire::headerSize);
    h.senderId = r.u16();
    h.seq = r.u32();
    h.codec = r.u8();
    h.channels = r.u8();
    h.frames = r.u16();
    h.flags = r.u8();
    return r.ok();
}

// Rewrites bytes 5–6 in place, using the same layout as writeAudioHeader, and leaves the rest of
// the datagram and its payload unchanged.
void setAudioSenderId(uint8_t* datagram, uint16_t senderId) noexcept
{
    datagram[5] = (uint8_t) (senderId & 0xff);
    datagram[6] = (uint8_t) (senderId >> 8);
}

} // namespace kt
