#pragma once

#include "net/Endpoint.h"
#include "net/PeerCrypto.h"
#include "net/PeerPackets.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kt
{

/** How often a member probes its bandmates and how soon it gives a direct path up (PeerLinks). */
struct PeerTiming
{
    double punchMs = 4000.0;     ///< after an introduction: probes to every candidate, this long
    double punchEveryMs = 20.0;  ///< that often
    double retryEveryMs = 250.0; ///< afterwards, to a bandmate that does not take us directly
    double keepAliveMs = 25.0;   ///< when nothing else went to a bandmate that takes us directly
    double roundTripEveryMs = 1000.0;
    double silenceMs = 120.0;                    ///< a direct stream that delivered nothing this long failed
    double readyTimeoutMs = 1000.0;              ///< a ready path whose probes stopped this long is given up
    double heardWithinMs = 1000.0;               ///< two probes this close make a path ready
    double holdMs = 1000.0, maxHoldMs = 16000.0; ///< before a failed path is tried again
    double stableMs = 30000.0;                   ///< direct this long: the failures before are forgotten
};

/**
    A member's direct paths to its bandmates, as the server's PeerTable introduces them: probing
    (to every address a bandmate has, many times a second for the first seconds, which opens the
    way through common home routers, then a few times a second), keep-alives while a bandmate takes
    this member's audio directly, the round trip of each path, and for each bandmate's stream how it
    reaches this member.

    Each direction is decided by its receiver. A bandmate's stream is `ready` here once its probes
    arrive (the server then tells the bandmate to send its audio directly, at the address its
    probes reached), `direct` once its audio does (the server then stops relaying it here), and
    back to `none` (relayed again) when nothing came the direct way for `silenceMs`; a path that
    failed is tried again after a hold that doubles with each failure in a row.

    Direct datagrams are accepted only when they carry the pair's tag and are newer than the last
    of their kind (audio by frame number, within a window; probes by counter), from whatever
    address, since a router may rewrite it; the others are dropped and counted.

    Everything runs on the client's receive thread; the audio thread gets the routes through the
    client (a published copy).
*/
class PeerLinks
{
public:
    using Timing = PeerTiming;

    using Send = std::function<void(const uint8_t* data, int size, const Endpoint& to)>;

    explicit PeerLinks(Send send, Timing timing = Timing());

    /** Changes the timing (between connections). */
    void setTiming(const Timing& t) { timing = t; }

    /** A new connection: this member's id, and the server as this member reaches it (a bandmate
        the server sees on loopback is reached at the server's address instead). */
    void start(uint16_t ownId, const Endpoint& server);

    /** Forgets every bandmate (the connection ended, or the player turned direct paths off). */
    void stop();

    /** Takes the server's table; true when a route the audio thread uses changed. */
    bool applyTable(const PeerTableBody& table, double nowMs);

    enum class Received
    {
        rejected, ///< not from a bandmate introduced, not carrying its tag, or a replay
        probe,
        audio ///< decrypted in place: the header in `h`, the payload after it, `payloadLength` long
    };

    /** A direct datagram (type 17 or 18) from any address. */
    Received receive(uint8_t* data, int size, double nowMs, int64_t nowUs, uint16_t& senderId, AudioHeader& h,
                     int& payloadLength);

    /** Audio went to this bandmate directly (no keep-alive needed for a while). */
    void noteAudioSent(uint16_t peerId, double nowMs) noexcept;

    /** The periodic work (the client calls it every few milliseconds): probes and keep-alives,
        and the states of the bandmates' streams; true when what the report says changed. */
    bool tick(double nowMs, int64_t nowUs);

    /** How the audio thread sends to a bandmate. */
    struct Route
    {
        bool direct = false; ///< send its audio directly, to `to`
        Endpoint to;
        PeerCrypto::DirectionKeys keys;
        bool asksCopies = false;                      ///< it asked for copies of the previous frame
        InboundState theirState = InboundState::none; ///< how it receives this member's stream
        bool introduced = false;                      ///< it speaks the extension (is in the table)
    };
    Route route(uint16_t peerId) const;

    /** How a bandmate's stream reaches this member, and at which of its candidates. */
    InboundState inbound(uint16_t peerId) const noexcept;
    uint8_t heardCandidate(uint16_t peerId) const noexcept;

    /** The round trip of the direct path to a bandmate in ms (the fastest of the last few), or
        nothing yet (a negative value). */
    float roundTripMs(uint16_t peerId) const noexcept;

    /** Direct datagrams dropped: forged, replayed, or from nobody introduced. */
    int rejected() const noexcept { return rejectedCount; }

    /** The IPv4 addresses of this computer's interfaces that are up (loopback left out), with a
        port: where bandmates on the same network reach it. */
    static std::vector<Endpoint> interfaceEndpoints(int port);

private:
    Timing timing;
    struct Link
    {
        uint16_t id = 0;
        bool direct = false; ///< the pair may go direct: keys and candidates known
        PeerCrypto::Key pairKey {};
        PeerCrypto::PairKeys keys;
        std::array<Endpoint, PeerWire::maxCandidates> candidates {};
        int candidateCount = 0;
        double introducedMs = 0.0;
        // this member's stream to the bandmate (as the bandmate reports it, through the server)
        InboundState theirState = InboundState::none;
        uint8_t theirCandidate = 0;
        bool asksCopies = false;
        uint64_t probesOut = 0;
        double lastProbeOutMs = -1e9, lastRoundTripProbeMs = -1e9, lastSentMs = -1e9;
        // the bandmate's stream to this member
        InboundState state = InboundState::none;
        uint8_t heard = 0;
        std::array<double, PeerWire::maxCandidates> heardMs {};
        double lastProbeInMs = -1e9, previousProbeInMs = -1e9, lastInMs = -1e9, directSinceMs = 0.0;
        double holdUntilMs = 0.0;
        int failures = 0;
        uint64_t probesIn = 0;
        int64_t peerSentUs = 0, peerSentArrivalUs = 0; ///< the bandmate's last probe, for the echo
        uint32_t newestAudio = 0;
        uint64_t audioSeen = 0; ///< the last 64 frame numbers up to newestAudio that came directly
        bool anyAudio = false;
        std::array<float, 8> roundTrips {};
        int roundTripCount = 0;
    };

    Link* find(uint16_t id) noexcept;
    const Link* find(uint16_t id) const noexcept;
    void probe(Link& l, int candidate, double nowMs, int64_t nowUs);
    bool freshAudio(Link& l, uint32_t seq) noexcept;
    int bestHeard(const Link& l, double nowMs) const noexcept;

    Send send;
    uint16_t ownId = 0;
    Endpoint server;
    std::vector<Link> links;
    int rejectedCount = 0;
};

} // namespace kt
