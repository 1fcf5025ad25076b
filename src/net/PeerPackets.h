#pragma once

#include "net/ByteIO.h"
#include "net/Endpoint.h"
#include "net/Packets.h"
#include "net/PeerCrypto.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kt
{

/**
    The datagrams of the peer extension, with which bandmates send their audio to each other
    directly while the server introduces them and relays only what cannot go direct.

    How it is announced: a member that knows it sends the server a PeerOffer after its Welcome. A
    server that knows it answers with a PeerTable (at once, then every second); a server that does
    not drops the offer unread, as it drops every type it does not handle, and the member goes on
    through the relay exactly as before. Nothing of the extension is ever sent to a member that
    did not offer, so a program without it sees a plain relay.

    Between member and server (PeerOffer, PeerTable, PeerReport) every message is sealed with the
    member's session key (PeerCrypto): magic, type, the member's id, a 64-bit counter, [for the
    offer: the handshake nonce the session key was made with], then the sealed body.

    Between members: a DirectProbe is magic, type, the sender's id, the receiver's id, a 64-bit
    counter, the encrypted probe body and its tag; a DirectAudio is the 16-byte audio header with
    type 18, the encrypted codec payload and its tag.
*/
namespace PeerWire
{
inline constexpr int controlHeaderSize = 15; ///< magic, type, member id, counter
inline constexpr int offerHeaderSize = controlHeaderSize + Wire::nonceSize;
inline constexpr int probeHeaderSize = 17; ///< magic, type, sender id, receiver id, counter
inline constexpr int probeBodySize = 21;
inline constexpr int maxLocalEndpoints = 3;
/** A member's public endpoint (as the server sees it) and its local ones. */
inline constexpr int maxCandidates = 1 + maxLocalEndpoints;
inline constexpr int offerVersion = 1;
/** The largest codec payload a direct audio frame carries: the tag takes the rest. */
inline constexpr int maxDirectPayload = Wire::maxAudioPayload - PeerCrypto::directTagBytes;
} // namespace PeerWire

/** How a member receives a bandmate's stream, as it reports it. */
enum class InboundState : uint8_t
{
    none = 0,  ///< through the server (no direct path heard)
    ready = 1, ///< the bandmate's probes arrive directly: it may send its audio directly
    direct = 2 ///< its audio arrives directly: the server need not relay it any more
};

struct PeerOfferBody
{
    uint8_t version = PeerWire::offerVersion;
    bool directAllowed = false; ///< the player lets bandmates see its address
    std::array<Endpoint, PeerWire::maxLocalEndpoints> locals {};
    int localCount = 0;
};

namespace PeerReportFlags
{
inline constexpr uint8_t asksCopies = 0x01; ///< frames of this bandmate went missing lately
}

struct PeerReportEntry
{
    uint16_t peerId = 0;
    InboundState state = InboundState::none;
    uint8_t candidate = 0; ///< the reporter's candidate the bandmate's probes reached
    uint8_t flags = 0;     ///< PeerReportFlags
};

struct PeerReportBody
{
    uint8_t codec = 1, channels = 1; ///< of the reporter's own stream (the server may see none of it)
    std::vector<PeerReportEntry> entries;
};

namespace PeerTableFlags
{
inline constexpr uint8_t relayNeeded =
    0x01;                                   ///< table: some member takes this member's stream from the server
inline constexpr uint8_t direct = 0x01;     ///< entry: a pair key and the bandmate's candidates follow
inline constexpr uint8_t asksCopies = 0x02; ///< entry: the bandmate asks this member for copies
} // namespace PeerTableFlags

struct PeerTableEntry
{
    uint16_t peerId = 0;
    uint8_t flags = 0;
    PeerCrypto::Key pairKey {};
    std::array<Endpoint, PeerWire::maxCandidates> candidates {}; ///< [0] is the public one
    int candidateCount = 0;
    InboundState theirState = InboundState::none; ///< how the bandmate receives this member's stream
    uint8_t theirCandidate = 0;                   ///< which of its candidates this member's probes reach
};

struct PeerTableBody
{
    uint8_t flags = 0;
    std::vector<PeerTableEntry> entries;
};

struct ProbeBody
{
    uint8_t candidate = 0; ///< which of the receiver's candidates this probe was sent to
    int64_t sentUs = 0;    ///< the sender's clock
    int64_t echoUs = 0;    ///< sentUs of the last probe the sender had from the receiver, 0 for none
    int32_t heldUs = 0;    ///< how long ago the sender had that probe
};

void writeBody(ByteWriter& w, const PeerOfferBody& b) noexcept;
void writeBody(ByteWriter& w, const PeerReportBody& b) noexcept;
void writeBody(ByteWriter& w, const PeerTableBody& b) noexcept;
bool readBody(ByteReader& r, PeerOfferBody& b);
bool readBody(ByteReader& r, PeerReportBody& b);
bool readBody(ByteReader& r, PeerTableBody& b);

/** The clear part of a sealed control message. */
struct SealedHeader
{
    PacketType type = PacketType::PeerOffer;
    uint16_t memberId = 0;
    uint64_t counter = 0;
    std::array<uint8_t, Wire::nonceSize> handshakeNonce {}; ///< PeerOffer only
    int clearLength = 0;
};

/** Builds a sealed control message of a body already written into `body`. */
void buildSealed(ByteWriter& w, PacketType type, uint16_t memberId, uint64_t counter,
                 const PeerCrypto::Key& key, PeerCrypto::Way way, const ByteWriter& body,
                 const std::array<uint8_t, Wire::nonceSize>* handshakeNonce = nullptr) noexcept;

/** Reads the clear part of a PeerOffer, PeerTable or PeerReport; false for any other datagram or
    one too short. */
bool readSealedHeader(const uint8_t* data, int size, SealedHeader& h) noexcept;

/** Opens the body of a sealed message into `out` (room for ByteWriter::capacity bytes); its
    length, or −1 when the seal does not hold. */
int openSealed(const uint8_t* data, int size, const SealedHeader& h, const PeerCrypto::Key& key,
               PeerCrypto::Way way, uint8_t* out) noexcept;

/** Writes a direct audio datagram into `out` (room for ByteWriter::capacity bytes): the header
    with type 18, the payload encrypted, the tag. Its length, or 0 when the payload does not fit.
    Audio thread; never allocates. */
int writeDirectAudio(uint8_t* out, const AudioHeader& h, const uint8_t* payload, int length,
                     const PeerCrypto::DirectionKeys& keys) noexcept;

/** Reads the sender of a direct audio datagram (to find its keys); false when it is none. */
bool readDirectSender(const uint8_t* data, int size, PacketType& type, uint16_t& senderId) noexcept;

/** Checks and decrypts a direct audio datagram in place: its header, and the payload's place
    and length. False when the tag does not hold or the frame is not one a client could play. */
bool openDirectAudio(uint8_t* data, int size, const PeerCrypto::DirectionKeys& keys, AudioHeader& h,
                     int& payloadLength) noexcept;

/** Writes a probe datagram into `out` (room for ByteWriter::capacity bytes); its length. */
int writeProbe(uint8_t* out, uint16_t senderId, uint16_t receiverId, uint64_t counter, const ProbeBody& body,
               const PeerCrypto::DirectionKeys& keys) noexcept;

/** Reads the clear part of a probe. */
bool readProbeHeader(const uint8_t* data, int size, uint16_t& senderId, uint16_t& receiverId,
                     uint64_t& counter) noexcept;

/** Checks and decrypts a probe in place; false when the tag does not hold. */
bool openProbe(uint8_t* data, int size, const PeerCrypto::DirectionKeys& keys, ProbeBody& body) noexcept;

} // namespace kt
