/*
 * Writes and reads the extension's message bodies, and frames the sealed control messages, direct
 * audio frames and probes. A control body is written into its own ByteWriter; buildSealed then
 * writes the clear header and seals the body together with those header bytes. A receiver calls
 * readSealedHeader to learn the member and counter, and so the key, then openSealed. For
 * member-to-member datagrams, readDirectSender names the sender so its keys can be found, then
 * openDirectAudio or openProbe checks the tag and decrypts in place. Readers are lenient: they
 * drop extra or unusable endpoints, turn unknown states into none, and report truncation through
 * the reader's ok().
 */
#include "net/PeerPackets.h"

#include <algorithm>
#include <cstring>

namespace kt
{
namespace
{
// Six bytes on the wire: the IPv4 address, then the port, in the writer's byte order.
void writeEndpoint(ByteWriter& w, const Endpoint& e) noexcept
{
    w.u32(e.ipv4());
    w.u16((uint16_t) e.port());
}

Endpoint readEndpoint(ByteReader& r) noexcept
{
    const uint32_t address = r.u32();
    const int port = r.u16();
    return Endpoint::fromIPv4(address, port);
}

bool isSealedType(uint8_t type) noexcept
{
    return type == (uint8_t) PacketType::PeerOffer || type == (uint8_t) PacketType::PeerTable
           || type == (uint8_t) PacketType::PeerReport;
}

bool startsWithMagic(const uint8_t* data, int size) noexcept
{
    return data != nullptr && size >= Wire::headerSize && std::memcmp(data, Wire::magic, 4) == 0;
}

// Little-endian: 0x0102 gives out[0] = 0x02 and out[1] = 0x01.
void writeU64(uint8_t* out, uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i)
        out[i] = (uint8_t) (v >> (8 * i));
}

uint64_t readU64(const uint8_t* in) noexcept
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= (uint64_t) in[i] << (8 * i);
    return v;
}
} // namespace

void writeBody(ByteWriter& w, const PeerOfferBody& b) noexcept
{
    w.u8(b.version);
    w.u8(b.directAllowed ? 1 : 0);
    // The count byte always matches the endpoints that follow: a negative count writes 0, and a
    // count above maxLocalEndpoints writes that maximum.
    const int count = std::clamp(b.localCount, 0, PeerWire::maxLocalEndpoints);
    w.u8((uint8_t) count);
    for (int i = 0; i < count; ++i)
        writeEndpoint(w, b.locals[(size_t) i]);
}

bool readBody(ByteReader& r, PeerOfferBody& b)
{
    b.version = r.u8();
    b.directAllowed = (r.u8() & 1) != 0;
    const int count = r.u8();
    b.localCount = 0;
    // Every endpoint the count byte announces is read, up to 255, so a sender with more addresses
    // still parses; the loop stops early once the reader runs out of bytes.
    for (int i = 0; i < count && r.ok(); ++i)
    {
        const auto e = readEndpoint(r);
        // a member has a few addresses at most: further ones are read past and left out
        if (r.ok() && e.usable() && b.localCount < PeerWire::maxLocalEndpoints)
            b.locals[(size_t) b.localCount++] = e;
    }
    // A truncated offer, or one with version 0, is refused.
    return r.ok() && b.version >= 1;
}

void writeBody(ByteWriter& w, const PeerReportBody& b) noexcept
{
    w.u8(b.codec);
    w.u8(b.channels);
    // The count is a single byte, so entries past the 255th are never written.
    const auto count = std::min<size_t>(b.entries.size(), 255);
    w.u8((uint8_t) count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto& e = b.entries[i];
        w.u16(e.peerId);
        w.u8((uint8_t) e.state);
        w.u8(e.candidate);
        w.u8(e.flags);
    }
}

bool readBody(ByteReader& r, PeerReportBody& b)
{
    b.codec = r.u8();
    b.channels = r.u8();
    const int count = r.u8();
    b.entries.clear();
    for (int i = 0; i < count && r.ok(); ++i)
    {
        PeerReportEntry e;
        e.peerId = r.u16();
        const uint8_t state = r.u8();
        // A state byte above direct becomes none, so an unknown state leaves that stream relayed.
        e.state = state <= (uint8_t) InboundState::direct ? (InboundState) state : InboundState::none;
        e.candidate = r.u8();
        e.flags = r.u8();
        // Only a fully read entry is kept; a truncated last entry is dropped and the read returns
        // false.
        if (r.ok())
            b.entries.push_back(e);
    }
    return r.ok();
}

void writeBody(ByteWriter& w, const PeerTableBody& b) noexcept
{
    w.u8(b.flags);
    const auto count = std::min<size_t>(b.entries.size(), 255);
    w.u8((uint8_t) count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto& e = b.entries[i];
        w.u16(e.peerId);
        w.u8(e.flags);
        // The direct flag decides the layout: the pair key, a candidate count and the candidates
        // follow only when it is set, and readBody tests the same flag to stay aligned.
        if ((e.flags & PeerTableFlags::direct) != 0)
        {
            w.bytes(e.pairKey.data(), (int) e.pairKey.size());
            const int candidates = std::clamp(e.candidateCount, 0, PeerWire::maxCandidates);
            w.u8((uint8_t) candidates);
            for (int c = 0; c < candidates; ++c)
                writeEndpoint(w, e.candidates[(size_t) c]);
        }
        w.u8((uint8_t) e.theirState);
        w.u8(e.theirCandidate);
    }
}

bool readBody(ByteReader& r, PeerTableBody& b)
{
    b.flags = r.u8();
    const int count = r.u8();
    b.entries.clear();
    for (int i = 0; i < count && r.ok(); ++i)
    {
        PeerTableEntry e;
        e.peerId = r.u16();
        e.flags = r.u8();
        if ((e.flags & PeerTableFlags::direct) != 0)
        {
            // A short key read leaves the reader not ok, and the entry is then dropped.
            r.raw(e.pairKey.data(), (int) e.pairKey.size());
            const int candidates = r.u8();
            for (int c = 0; c < candidates && r.ok(); ++c)
            {
                const auto endpoint = readEndpoint(r);
                // All announced endpoints are consumed so the following fields line up; those past
                // maxCandidates, or not usable, are left out of the entry.
                if (r.ok() && endpoint.usable() && e.candidateCount < PeerWire::maxCandidates)
                    e.candidates[(size_t) e.candidateCount++] = endpoint;
            }
        }
        const uint8_t state = r.u8();
        e.theirState = state <= (uint8_t) InboundState::direct ? (InboundState) state : InboundState::none;
        e.theirCandidate = r.u8();
        if (r.ok())
            b.entries.push_back(e);
    }
    return r.ok();
}

void buildSealed(ByteWriter& w, PacketType type, uint16_t memberId, uint64_t counter,
                 const PeerCrypto::Key& key, PeerCrypto::Way way, const ByteWriter& body,
                 const std::array<uint8_t, Wire::nonceSize>* handshakeNonce) noexcept
{
    beginPacket(w, type);
    w.u16(memberId);
    uint8_t counterBytes[8];
    // Clear header: 4 magic bytes, type, 2-byte member id, 8-byte counter, which is the 15 bytes
    // of controlHeaderSize; the offer adds the handshake nonce.
    writeU64(counterBytes, counter);
    w.bytes(counterBytes, 8);
    if (handshakeNonce != nullptr)
        w.bytes(handshakeNonce->data(), Wire::nonceSize);
    // The clear header, the body and its tag must all fit in one writer before anything is sealed.
    if (body.overflowed() || w.size() + body.size() + PeerCrypto::controlTagBytes > ByteWriter::capacity)
    {
        w.bytes(nullptr, ByteWriter::capacity + 1); // marks the writer overflowed: never sent
        return;
    }
    // Holds the sealed body with its tag; sealControl returns how many bytes it wrote.
    uint8_t sealed[ByteWriter::capacity];
    const int n =
        PeerCrypto::sealControl(key, way, counter, w.data(), w.size(), body.data(), body.size(), sealed);
    w.bytes(sealed, n);
}

bool readSealedHeader(const uint8_t* data, int size, SealedHeader& h) noexcept
{
    if (!startsWithMagic(data, size) || !isSealedType(data[4]))
        return false;
    h.type = (PacketType) data[4];
    // The offer's clear part is longer, since it also carries the handshake nonce.
    h.clearLength = h.type == PacketType::PeerOffer ? PeerWire::offerHeaderSize : PeerWire::controlHeaderSize;
    // The datagram must hold at least the clear part and a tag, so an empty body is still
    // accepted.
    if (size < h.clearLength + PeerCrypto::controlTagBytes)
        return false;
    // The member id sits at bytes 5 and 6, low byte first, and the counter at bytes 7 to 14.
    h.memberId = (uint16_t) (data[5] | (data[6] << 8));
    h.counter = readU64(data + 7);
    if (h.type == PacketType::PeerOffer)
        std::memcpy(h.handshakeNonce.data(), data + PeerWire::controlHeaderSize, Wire::nonceSize);
    return true;
}

int openSealed(const uint8_t* data, int size, const SealedHeader& h, const PeerCrypto::Key& key,
               PeerCrypto::Way way, uint8_t* out) noexcept
{
    // Anything larger than ByteWriter::capacity is refused, because `out` only has room for that
    // many bytes.
    if (size > ByteWriter::capacity || h.clearLength <= 0
        || size < h.clearLength + PeerCrypto::controlTagBytes)
        return -1;
    return PeerCrypto::openControl(key, way, h.counter, data, h.clearLength, data + h.clearLength,
                                   size - h.clearLength, out);
}

int writeDirectAudio(uint8_t* out, const AudioHeader& h, const uint8_t* payload, int length,
                     const PeerCrypto::DirectionKeys& keys) noexcept
{
    // maxDirectPayload leaves room for the tag inside the audio payload limit.
    if (length < 0 || length > PeerWire::maxDirectPayload)
        return 0;
    // The audio header is written as it is, then its type byte (offset 4) is replaced with
    // DirectAudio.
    writeAudioHeader(out, h);
    out[4] = (uint8_t) PacketType::DirectAudio;
    uint8_t* body = out + Wire::audioHeaderSize;
    // memmove tolerates a payload already sitting at, or overlapping, its place after the header,
    // so a caller may build the frame in place.
    if (length > 0 && body != payload)
        std::memmove(body, payload, (size_t) length);
    // The frame's seq is the sealing counter; the tag goes straight after the encrypted payload.
    PeerCrypto::sealDirect(keys, PeerCrypto::DirectKind::audio, h.seq, out, Wire::audioHeaderSize, body,
                           length, body + length);
    return Wire::audioHeaderSize + length + PeerCrypto::directTagBytes;
}

bool readDirectSender(const uint8_t* data, int size, PacketType& type, uint16_t& senderId) noexcept
{
    // Seven bytes cover magic, type and the sender id; each type then needs its own minimum size.
    if (!startsWithMagic(data, size) || size < 7)
        return false;
    if (data[4] == (uint8_t) PacketType::DirectAudio)
    {
        if (size < Wire::audioHeaderSize + PeerCrypto::directTagBytes)
            return false;
    }
    else if (data[4] == (uint8_t) PacketType::DirectProbe)
    {
        if (size < PeerWire::probeHeaderSize + PeerWire::probeBodySize + PeerCrypto::directTagBytes)
            return false;
    }
    else
        return false;
    type = (PacketType) data[4];
    senderId = (uint16_t) (data[5] | (data[6] << 8));
    return true;
}

bool openDirectAudio(uint8_t* data, int size, const PeerCrypto::DirectionKeys& keys, AudioHeader& h,
                     int& payloadLength) noexcept
{
    payloadLength = 0;
    if (data == nullptr || size < Wire::audioHeaderSize + PeerCrypto::directTagBytes
        || size > ByteWriter::capacity || data[4] != (uint8_t) PacketType::DirectAudio
        || !readAudioHeader(data, size, h))
        return false;
    // Example: a 100-byte datagram leaves 100 − audioHeaderSize − directTagBytes bytes of payload.
    const int length = size - Wire::audioHeaderSize - PeerCrypto::directTagBytes;
    // The header is checked for a playable length before any decryption; the tag is taken from the
    // last directTagBytes bytes.
    if (!h.isPlayable(length)
        || !PeerCrypto::openDirect(keys, PeerCrypto::DirectKind::audio, h.seq, data, Wire::audioHeaderSize,
                                   data + Wire::audioHeaderSize, length,
                                   data + size - PeerCrypto::directTagBytes))
        return false;
    payloadLength = length;
    return true;
}

int writeProbe(uint8_t* out, uint16_t senderId, uint16_t receiverId, uint64_t counter, const ProbeBody& body,
               const PeerCrypto::DirectionKeys& keys) noexcept
{
    // Header of 17 bytes (magic, type, sender id, receiver id, counter) and body of 21 (candidate
    // 1, sentUs 8, echoUs 8, heldUs 4) go through a ByteWriter, are copied to `out`, and then the
    // body is encrypted there.
    ByteWriter w;
    beginPacket(w, PacketType::DirectProbe);
    w.u16(senderId);
    w.u16(receiverId);
    uint8_t counterBytes[8];
    writeU64(counterBytes, counter);
    w.bytes(counterBytes, 8);
    w.u8(body.candidate);
    w.i64(body.sentUs);
    w.i64(body.echoUs);
    // heldUs goes on the wire as an unsigned 32-bit value; openProbe turns it back into a signed
    // one.
    w.u32((uint32_t) body.heldUs);
    std::memcpy(out, w.data(), (size_t) w.size());
    PeerCrypto::sealDirect(keys, PeerCrypto::DirectKind::probe, counter, out, PeerWire::probeHeaderSize,
                           out + PeerWire::probeHeaderSize, PeerWire::probeBodySize,
                           out + PeerWire::probeHeaderSize + PeerWire::probeBodySize);
    return PeerWire::probeHeaderSize + PeerWire::probeBodySize + PeerCrypto::directTagBytes;
}

bool readProbeHeader(const uint8_t* data, int size, uint16_t& senderId, uint16_t& receiverId,
                     uint64_t& counter) noexcept
{
    // A probe has one exact size; any other length is refused before any other field is read.
    if (!startsWithMagic(data, size) || data[4] != (uint8_t) PacketType::DirectProbe
        || size != PeerWire::probeHeaderSize + PeerWire::probeBodySize + PeerCrypto::directTagBytes)
        return false;
    senderId = (uint16_t) (data[5] | (data[6] << 8));
    receiverId = (uint16_t) (data[7] | (data[8] << 8));
    counter = readU64(data + 9);
    return true;
}

bool openProbe(uint8_t* data, int size, const PeerCrypto::DirectionKeys& keys, ProbeBody& body) noexcept
{
    uint16_t sender = 0, receiver = 0;
    uint64_t counter = 0;
    if (!readProbeHeader(data, size, sender, receiver, counter)
        || !PeerCrypto::openDirect(keys, PeerCrypto::DirectKind::probe, counter, data,
                                   PeerWire::probeHeaderSize, data + PeerWire::probeHeaderSize,
                                   PeerWire::probeBodySize,
                                   data + PeerWire::probeHeaderSize + PeerWire::probeBodySize))
        return false;
    // Reads the decrypted body, starting just after the clear header.
    ByteReader r(data, size, PeerWire::probeHeaderSize);
    body.candidate = r.u8();
    body.sentUs = r.i64();
    body.echoUs = r.i64();
    body.heldUs = (int32_t) r.u32();
    return r.ok();
}

} // namespace kt
