/*
 * Keeps one member's side of direct paths, with one Link for each bandmate named in the latest
 * PeerTable. applyTable rebuilds the list from the table and keeps what each Link learnt while its
 * pair key and addresses stay the same. tick is called repeatedly with the time; it moves each
 * Link's inbound state between none, ready and direct, picks the candidate the bandmate's probes
 * reach, and sends probes. While punching or retrying those probes go to every candidate, and once
 * the bandmate hears this member, only to the candidate it hears. receive opens incoming direct
 * datagrams, records probe timing and round trips and rejects replayed audio; route tells the
 * sender where a bandmate's audio goes.
 */
#include "net/PeerLinks.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

namespace kt
{
namespace
{
// Looks only at the first byte of the IPv4 address, so any 127.x.y.z counts.
bool isLoopback(const Endpoint& e) noexcept
{
    return (e.ipv4() >> 24) == 127;
}
} // namespace

// send is invoked with the datagram, its length and the endpoint for every probe.
PeerLinks::PeerLinks(Send s, Timing t) : timing(t), send(std::move(s))
{
}

void PeerLinks::start(uint16_t id, const Endpoint& serverEndpoint)
{
    // start forgets every Link, so a new session begins with no keys, counters or timing from the
    // old one.
    links.clear();
    ownId = id;
    server = serverEndpoint;
}

void PeerLinks::stop()
{
    links.clear();
}

PeerLinks::Link* PeerLinks::find(uint16_t id) noexcept
{
    for (auto& l : links)
        if (l.id == id)
            return &l;
    return nullptr;
}

const PeerLinks::Link* PeerLinks::find(uint16_t id) const noexcept
{
    for (const auto& l : links)
        if (l.id == id)
            return &l;
    return nullptr;
}

bool PeerLinks::applyTable(const PeerTableBody& table, double now)
{
    // changed covers new or dropped bandmates, new keys or addresses, and changes in what a
    // bandmate reports or asks for.
    bool changed = false;
    std::vector<Link> next;
    for (const auto& e : table.entries)
    {
        // Own id and repeated ids are skipped, so the first entry for an id wins.
        if (e.peerId == ownId
            || std::any_of(next.begin(), next.end(), [&](const Link& l) { return l.id == e.peerId; }))
            continue;
        Link l;
        // A known bandmate keeps its counters, replay window and timing as the starting point.
        if (const auto* known = find(e.peerId))
            l = *known;
        else
        {
            l.id = e.peerId;
            changed = true;
        }
        // A direct flag with no candidates is treated as not direct.
        const bool direct = (e.flags & PeerTableFlags::direct) != 0 && e.candidateCount > 0;
        if (direct)
        {
            std::array<Endpoint, PeerWire::maxCandidates> candidates = e.candidates;
            // A bandmate the server sees on loopback shares its computer: from elsewhere it is
            // reached at the server's own address, with its own port.
            if (isLoopback(candidates[0]) && !isLoopback(server) && server.usable())
                candidates[0] = Endpoint::fromIPv4(server.ipv4(), candidates[0].port());
            const bool fresh = !l.direct || l.pairKey != e.pairKey;
            if (fresh)
            {
                // a new pair (or a new key): everything learnt of the old one is gone
                const auto id = l.id;
                l = Link {};
                l.id = id;
                l.direct = true;
                l.pairKey = e.pairKey;
                l.keys = PeerCrypto::pairKeys(e.pairKey, ownId, e.peerId);
                l.introducedMs = now;
                changed = true;
            }
            // Compares only the first candidateCount addresses. A change in any of them restarts
            // the punching clock without dropping the keys.
            if (fresh || l.candidateCount != e.candidateCount
                || !std::equal(candidates.begin(), candidates.begin() + e.candidateCount,
                               l.candidates.begin()))
            {
                l.candidates = candidates;
                l.candidateCount = e.candidateCount;
                l.introducedMs = now; // new addresses: punch again
                changed = true;
            }
        }
        else if (l.direct)
        {
            // The pair is no longer direct, so its keys, addresses and learnt state are dropped
            // and only the id stays.
            const auto id = l.id;
            l = Link {};
            l.id = id;
            changed = true;
        }
        const bool asks = (e.flags & PeerTableFlags::asksCopies) != 0;
        // The bandmate's reported state counts only for a direct pair; otherwise it is read as
        // none.
        const auto theirState = direct ? e.theirState : InboundState::none;
        if (theirState != InboundState::none && l.theirState == InboundState::none)
            l.lastRoundTripProbeMs = -1e9; // the punching stops: one probe at once, for the round trip
        // An index outside this Link's candidates falls back to 0, the public address.
        const uint8_t theirCandidate =
            direct && e.theirCandidate < l.candidateCount ? e.theirCandidate : (uint8_t) 0;
        if (asks != l.asksCopies || theirState != l.theirState || theirCandidate != l.theirCandidate)
            changed = true;
        l.asksCopies = asks;
        l.theirState = theirState;
        l.theirCandidate = theirCandidate;
        next.push_back(l);
    }
    // A bandmate missing from the new table drops its Link, and the size check catches that case.
    if (next.size() != links.size())
        changed = true;
    links = std::move(next);
    return changed;
}

PeerLinks::Route PeerLinks::route(uint16_t peerId) const
{
    Route r;
    const auto* l = find(peerId);
    if (l == nullptr)
        return r;
    r.introduced = true;
    r.asksCopies = l->asksCopies;
    r.theirState = l->theirState;
    // Direct only when the pair is direct and the bandmate reports receiving from this member at a
    // valid candidate. Audio then goes to that candidate, sealed with this member's send keys;
    // otherwise only introduced and the flags are filled in.
    if (l->direct && l->theirState != InboundState::none && l->theirCandidate < l->candidateCount)
    {
        r.direct = true;
        r.to = l->candidates[l->theirCandidate];
        r.keys = l->keys.send;
    }
    return r;
}

InboundState PeerLinks::inbound(uint16_t peerId) const noexcept
{
    const auto* l = find(peerId);
    return l != nullptr ? l->state : InboundState::none;
}

uint8_t PeerLinks::heardCandidate(uint16_t peerId) const noexcept
{
    const auto* l = find(peerId);
    return l != nullptr ? l->heard : 0;
}

float PeerLinks::roundTripMs(uint16_t peerId) const noexcept
{
    const auto* l = find(peerId);
    if (l == nullptr || l->roundTripCount == 0)
        return -1.0f;
    // Returns the smallest of the stored samples (at most as many as the ring holds), or -1 before
    // there are any.
    const int n = std::min(l->roundTripCount, (int) l->roundTrips.size());
    return *std::min_element(l->roundTrips.begin(), l->roundTrips.begin() + n);
}

// Bit k of audioSeen marks frame newestAudio − k as seen. Worked example: newest is 100 with bits
// 0b101 (100 and 98 seen). seq 102 shifts by 2, giving 0b10101 and newest 102. Frame 101 is then 1
// behind with bit 1 clear, so it is accepted and marked, and 101 again is rejected. Frame 30 is 72
// behind and is rejected. The signed difference keeps this working when seq wraps past 2^32.
bool PeerLinks::freshAudio(Link& l, uint32_t seq) noexcept
{
    // a replay window of 64 frames behind the newest that came directly
    if (!l.anyAudio)
    {
        l.anyAudio = true;
        l.newestAudio = seq;
        l.audioSeen = 1;
        return true;
    }
    const auto ahead = (int32_t) (seq - l.newestAudio);
    if (ahead > 0)
    {
        // A jump of 64 or more keeps only the new frame, which also avoids a shift by 64 or more,
        // something C++ leaves undefined.
        l.audioSeen = ahead >= 64 ? 1 : (l.audioSeen << ahead) | 1u;
        l.newestAudio = seq;
        return true;
    }
    const int behind = -ahead;
    if (behind >= 64)
        return false;
    const uint64_t bit = (uint64_t) 1 << behind;
    if ((l.audioSeen & bit) != 0)
        return false;
    l.audioSeen |= bit;
    return true;
}

PeerLinks::Received PeerLinks::receive(uint8_t* data, int size, double now, int64_t nowUs, uint16_t& senderId,
                                       AudioHeader& h, int& payloadLength)
{
    PacketType type;
    // The sender id from the clear header only picks the Link; nothing else in the datagram is
    // used until it opens under that Link's receive keys.
    auto* l = readDirectSender(data, size, type, senderId) ? find(senderId) : nullptr;
    if (l == nullptr || !l->direct)
    {
        ++rejectedCount;
        return Received::rejected;
    }

    if (type == PacketType::DirectProbe)
    {
        uint16_t sender = 0, receiver = 0;
        uint64_t counter = 0;
        ProbeBody body;
        // A probe must be addressed to this member, carry a counter above the last one taken and
        // open under the receive keys; otherwise it is counted as rejected.
        if (!readProbeHeader(data, size, sender, receiver, counter) || receiver != ownId
            || counter <= l->probesIn || !openProbe(data, size, l->keys.receive, body))
        {
            ++rejectedCount;
            return Received::rejected;
        }
        l->probesIn = counter;
        l->lastInMs = now;
        // Keeping the previous probe's arrival time lets tick require two probes after a hold ends
        // before it trusts the path again.
        l->previousProbeInMs = l->lastProbeInMs;
        l->lastProbeInMs = now;
        // Records which of this member's addresses the probe reached, by the bandmate's candidate
        // index, for bestHeard.
        if (body.candidate < PeerWire::maxCandidates)
            l->heardMs[body.candidate] = now;
        // Saved so the next outgoing probe can echo it, together with how long it waited here.
        l->peerSentUs = body.sentUs;
        l->peerSentArrivalUs = nowUs;
        if (body.echoUs != 0)
        {
            // The round trip is now minus the echoed send time minus the time the bandmate held
            // it. Example: sent at 1 000 000 µs and echoed back at 1 030 000 with 5 000 held gives
            // 25 ms. Values below 0 or of 5 s and more are dropped, and the ring overwrites its
            // oldest sample.
            const double rtt = (double) (nowUs - body.echoUs - body.heldUs) * 0.001;
            if (rtt >= 0.0 && rtt < 5000.0)
                l->roundTrips[(size_t) (l->roundTripCount++ % (int) l->roundTrips.size())] = (float) rtt;
        }
        return Received::probe;
    }

    // Audio must open under the receive keys and be new within the replay window. The first
    // accepted direct frame moves ready to direct, which inbound then reports.
    if (!openDirectAudio(data, size, l->keys.receive, h, payloadLength) || !freshAudio(*l, h.seq))
    {
        ++rejectedCount;
        return Received::rejected;
    }
    l->lastInMs = now;
    if (l->state == InboundState::ready)
    {
        l->state = InboundState::direct;
        l->directSinceMs = now;
    }
    return Received::audio;
}

// Outgoing audio counts as traffic, so tick's keep-alive probe waits until the path has been idle.
void PeerLinks::noteAudioSent(uint16_t peerId, double now) noexcept
{
    if (auto* l = find(peerId))
        l->lastSentMs = now;
}

void PeerLinks::probe(Link& l, int candidate, double now, int64_t nowUs)
{
    // Out-of-range indices and unusable addresses are skipped without sending.
    if (candidate < 0 || candidate >= l.candidateCount || !l.candidates[(size_t) candidate].usable())
        return;
    ProbeBody body;
    body.candidate = (uint8_t) candidate;
    body.sentUs = nowUs;
    // peerSentUs stays 0 until a probe has been heard. After that, echoUs lets the bandmate
    // measure the round trip, and heldUs, clamped to 0 … 1e9 µs so it fits int32, subtracts the
    // wait here.
    if (l.peerSentUs != 0)
    {
        body.echoUs = l.peerSentUs;
        body.heldUs = (int32_t) std::clamp<int64_t>(nowUs - l.peerSentArrivalUs, 0, 1'000'000'000);
    }
    uint8_t datagram[ByteWriter::capacity];
    // The counter grows before every probe, so no two probes from this Link share a nonce number
    // and the receiver's newer-than-last check accepts each in order.
    const int n = writeProbe(datagram, ownId, l.id, ++l.probesOut, body, l.keys.send);
    send(datagram, n, l.candidates[(size_t) candidate]);
    l.lastSentMs = now;
}

int PeerLinks::bestHeard(const Link& l, double now) const noexcept
{
    // A local address (on the same network) is the shorter way; the public one otherwise. Once
    // the bandmate's probes come only now and then (to the address it sends to), that address
    // stays as long as they still reach it.
    const int current = l.heard;
    const auto heardWithin = [&](int c, double ms) { return now - l.heardMs[(size_t) c] < ms; };
    // Candidate 0 is the public address and 1 upward are local ones. Example: with 1 and 2 both
    // heard within the window and current 2, candidate 1 wins as the lower one. With current 0 and
    // only 2 heard, 2 is chosen. If no local address was heard lately, the current one stays while
    // it was heard within four round-trip intervals, and 0 otherwise.
    for (int c = 1; c < PeerWire::maxCandidates; ++c)
        if (heardWithin(c, timing.heardWithinMs))
            return current == 0 || c < current || !heardWithin(current, timing.heardWithinMs) ? c : current;
    return heardWithin(current, 4.0 * timing.roundTripEveryMs) ? current : 0;
}

bool PeerLinks::tick(double now, int64_t nowUs)
{
    bool changed = false;
    for (auto& l : links)
    {
        if (!l.direct)
            continue;

        // the bandmate's stream to this member
        const auto before = l.state;
        const auto heardBefore = l.heard;
        // A direct stream silent for silenceMs falls back to none and is held off for holdMs
        // doubled per failure since the last stable spell, capped at 2^10 times and at maxHoldMs;
        // the third failure, for example, holds for 4 × holdMs. A ready path with no audio within
        // readyTimeoutMs returns to none. A none path becomes ready once the hold is over and the
        // earlier of the last two probes came after it and within heardWithinMs.
        if (l.state == InboundState::direct && now - l.lastInMs > timing.silenceMs)
        {
            l.state = InboundState::none;
            ++l.failures;
            l.holdUntilMs =
                now
                + std::min(timing.holdMs * (double) (1 << std::min(l.failures - 1, 10)), timing.maxHoldMs);
        }
        else if (l.state == InboundState::ready && now - l.lastInMs > timing.readyTimeoutMs)
            l.state = InboundState::none;
        else if (l.state == InboundState::none && now >= l.holdUntilMs && l.previousProbeInMs >= l.holdUntilMs
                 && now - l.previousProbeInMs < timing.heardWithinMs)
            l.state = InboundState::ready;
        // heard is chosen only while some inbound path exists; with none it keeps its last value.
        if (l.state != InboundState::none)
            l.heard = (uint8_t) bestHeard(l, now);
        // After stableMs of direct audio the failure count, and with it the backoff, resets.
        if (l.state == InboundState::direct && now - l.directSinceMs > timing.stableMs)
            l.failures = 0;
        changed = changed || l.state != before || l.heard != heardBefore;

        // this member's probes to the bandmate: once it hears them, only to the address they reach,
        // when nothing else went there lately, and for the round trip
        if (l.theirState != InboundState::none)
        {
            // Once the bandmate hears this member, a single probe goes to the candidate it hears.
            // It is sent only when nothing went out for keepAliveMs or when a round-trip sample is
            // due.
            if (now - l.lastSentMs >= timing.keepAliveMs
                || now - l.lastRoundTripProbeMs >= timing.roundTripEveryMs)
            {
                probe(l, l.theirCandidate, now, nowUs);
                l.lastProbeOutMs = l.lastRoundTripProbeMs = now;
            }
        }
        else if (now - l.introducedMs < timing.punchMs)
        {
            // For punchMs after an introduction or new addresses, every candidate is probed each
            // punchEveryMs. After that, every candidate is probed each retryEveryMs until the
            // bandmate hears one.
            if (now - l.lastProbeOutMs >= timing.punchEveryMs)
            {
                for (int c = 0; c < l.candidateCount; ++c)
                    probe(l, c, now, nowUs);
                l.lastProbeOutMs = l.lastRoundTripProbeMs = now;
            }
        }
        else if (now - l.lastProbeOutMs >= timing.retryEveryMs)
        {
            for (int c = 0; c < l.candidateCount; ++c)
                probe(l, c, now, nowUs);
            l.lastProbeOutMs = l.lastRoundTripProbeMs = now;
        }
    }
    return changed;
}

std::vector<Endpoint> PeerLinks::interfaceEndpoints(int port)
{
    std::vector<Endpoint> found;
    ifaddrs* list = nullptr;
    // On failure an empty list is returned.
    if (::getifaddrs(&list) != 0)
        return found;
    for (auto* a = list; a != nullptr && (int) found.size() < PeerWire::maxLocalEndpoints; a = a->ifa_next)
    {
        // Takes only IPv4 interfaces that are up and not flagged as loopback. The 127 check also
        // drops loopback addresses on unflagged interfaces, and the find skips an address listed
        // on two interfaces.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0
            || (a->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto address = ntohl(((const sockaddr_in*) a->ifa_addr)->sin_addr.s_addr);
        const auto e = Endpoint::fromIPv4(address, port);
        if ((address >> 24) != 127 && std::find(found.begin(), found.end(), e) == found.end())
            found.push_back(e);
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace kt
