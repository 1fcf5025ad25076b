/*
 * Keeps the server's view of the peer extension in two lists. members holds each member's offer,
 * addresses and latest report, plus a cached list of bandmates that take its stream directly.
 * pairs holds one random key per unordered pair of ids, made the first time it is needed. add,
 * remove and offer recompute those cached lists through rebuildRelaying, and report does so only
 * when it changed something; relays and relayNeeded then read the lists without allocating. table
 * builds one member's PeerTable from the other members' offers and reports, creating pair keys as
 * it goes.
 */
#include "net/PeerIntroducer.h"

#include <algorithm>

namespace kt
{

PeerIntroducer::Member* PeerIntroducer::find(uint16_t id) noexcept
{
    for (auto& m : members)
        if (m.id == id)
            return &m;
    return nullptr;
}

const PeerIntroducer::Member* PeerIntroducer::find(uint16_t id) const noexcept
{
    for (const auto& m : members)
        if (m.id == id)
            return &m;
    return nullptr;
}

void PeerIntroducer::add(uint16_t id, const Endpoint& publicEndpoint)
{
    // Removing first turns a repeated add into a fresh start: an id never appears twice, and its
    // old pairs and bandmates' reports about it are dropped.
    remove(id);
    Member m;
    m.id = id;
    m.publicEndpoint = publicEndpoint;
    members.push_back(m);
}

void PeerIntroducer::remove(uint16_t id)
{
    // Drops the member, every pair that includes it (so a returning id gets a new key) and each
    // bandmate's report entry about it. It then recomputes relaying, since the members' receiver
    // lists may name it.
    members.erase(
        std::remove_if(members.begin(), members.end(), [id](const Member& m) { return m.id == id; }),
        members.end());
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                               [id](const Pair& p) { return p.low == id || p.high == id; }),
                pairs.end());
    for (auto& m : members)
        m.reports.erase(std::remove_if(m.reports.begin(), m.reports.end(),
                                       [id](const PeerReportEntry& e) { return e.peerId == id; }),
                        m.reports.end());
    rebuildRelaying();
}

void PeerIntroducer::clear()
{
    members.clear();
    pairs.clear();
}

bool PeerIntroducer::offer(uint16_t id, const PeerOfferBody& body)
{
    auto* m = find(id);
    if (m == nullptr)
        return false;
    // Compared before storing: a first offer, a change of permission, a change of count or a
    // difference in any of the first localCount addresses all count as new. For example, the same
    // two addresses in swapped order count as changed.
    bool changed = !m->speaks || m->directAllowed != body.directAllowed || m->localCount != body.localCount;
    for (int i = 0; i < body.localCount && !changed; ++i)
        changed = m->locals[(size_t) i] != body.locals[(size_t) i];
    m->speaks = true;
    m->directAllowed = body.directAllowed;
    m->locals = body.locals;
    // The count is clamped to 0 … maxLocalEndpoints so that table's loop over locals stays inside
    // the array.
    m->localCount = std::clamp(body.localCount, 0, PeerWire::maxLocalEndpoints);
    if (!m->directAllowed)
    {
        // Nobody keeps this member's key or address, and its streams are relayed again.
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                                   [id](const Pair& p) { return p.low == id || p.high == id; }),
                    pairs.end());
        // The member's local addresses are forgotten along with its pairs.
        m->localCount = 0;
    }
    // Relaying is rebuilt even when nothing changed, since it depends on speaks and directAllowed.
    rebuildRelaying();
    return changed;
}

bool PeerIntroducer::report(uint16_t id, const PeerReportBody& body)
{
    auto* m = find(id);
    // Reports count only from members that have offered.
    if (m == nullptr || !m->speaks)
        return false;
    std::vector<PeerReportEntry> entries;
    // Only entries about current other members are kept, and the first entry per peer wins. For
    // example, own id 2 reporting on 5, 5, 2 and a departed 9 keeps only the first entry for 5.
    for (const auto& e : body.entries)
        if (e.peerId != id && find(e.peerId) != nullptr
            && std::none_of(entries.begin(), entries.end(),
                            [&](const PeerReportEntry& x) { return x.peerId == e.peerId; }))
            entries.push_back(e);
    auto same = [](const PeerReportEntry& a, const PeerReportEntry& b) {
        return a.peerId == b.peerId && a.state == b.state && a.candidate == b.candidate && a.flags == b.flags;
    };
    // Order matters here, so the same entries in another order count as changed. Codec and
    // channels are not compared, so a format change on its own returns false.
    const bool changed = entries.size() != m->reports.size()
                         || !std::equal(entries.begin(), entries.end(), m->reports.begin(), same);
    m->reports = std::move(entries);
    // reported lets reportedFormat tell a member that never reported apart from one that reported
    // codec 1 in mono, which are the defaults.
    m->reported = true;
    m->codec = body.codec;
    m->channels = body.channels;
    if (changed)
        rebuildRelaying();
    return changed;
}

bool PeerIntroducer::speaks(uint16_t id) const noexcept
{
    const auto* m = find(id);
    return m != nullptr && m->speaks;
}

bool PeerIntroducer::reportedFormat(uint16_t id, uint8_t& codec, uint8_t& channels) const noexcept
{
    const auto* m = find(id);
    if (m == nullptr || !m->reported)
        return false;
    codec = m->codec;
    channels = m->channels;
    return true;
}

const PeerReportEntry* PeerIntroducer::reportAbout(const Member& reporter, uint16_t sender) const noexcept
{
    for (const auto& e : reporter.reports)
        if (e.peerId == sender)
            return &e;
    return nullptr;
}

bool PeerIntroducer::directPair(const Member& a, const Member& b) const noexcept
{
    // Both members must have offered and both must allow direct connections, so the test is
    // symmetric.
    return a.speaks && b.speaks && a.directAllowed && b.directAllowed;
}

void PeerIntroducer::rebuildRelaying() noexcept
{
    // For each sender, lists the receivers that form a direct pair with it and whose own report
    // says its stream arrives directly. The list holds 64 ids; receivers beyond that stay relayed.
    // Example: members 1, 2 and 3 all allow direct, 2 reports member 1 as direct and 3 reports it
    // as none. Member 1's list is then {2}, so relays(1, 2) is false and relays(1, 3) is true.
    for (auto& sender : members)
    {
        sender.directReceiverCount = 0;
        for (const auto& receiver : members)
        {
            if (receiver.id == sender.id || !directPair(sender, receiver))
                continue;
            const auto* e = reportAbout(receiver, sender.id);
            if (e != nullptr && e->state == InboundState::direct
                && sender.directReceiverCount < (int) sender.directReceivers.size())
                sender.directReceivers[(size_t) sender.directReceiverCount++] = receiver.id;
        }
    }
}

bool PeerIntroducer::relays(uint16_t sender, uint16_t receiver) const noexcept
{
    // An unknown sender is relayed to everyone, as is any receiver missing from the sender's list.
    const auto* s = find(sender);
    if (s == nullptr)
        return true;
    for (int i = 0; i < s->directReceiverCount; ++i)
        if (s->directReceivers[(size_t) i] == receiver)
            return false;
    return true;
}

bool PeerIntroducer::relayNeeded(uint16_t sender) const noexcept
{
    // Returns true as soon as one other member still gets the sender's audio relayed; a sender
    // alone in the band needs none.
    for (const auto& m : members)
        if (m.id != sender && relays(sender, m.id))
            return true;
    return false;
}

const PeerCrypto::Key& PeerIntroducer::pairKey(uint16_t a, uint16_t b)
{
    // Ordered by id so that (a, b) and (b, a) share one key. The first request makes the key
    // randomly, and later requests return the same one.
    const auto low = std::min(a, b), high = std::max(a, b);
    for (const auto& p : pairs)
        if (p.low == low && p.high == high)
            return p.key;
    // push_back may reallocate pairs, so a reference returned earlier must not be held across a
    // later call; table copies the key immediately.
    pairs.push_back({ low, high, PeerCrypto::randomKey() });
    return pairs.back().key;
}

PeerTableBody PeerIntroducer::table(uint16_t id)
{
    PeerTableBody t;
    const auto* me = find(id);
    if (me == nullptr || !me->speaks)
        return t;
    // The flag tells the member whether the server still relays its stream to anyone.
    t.flags = relayNeeded(id) ? PeerTableFlags::relayNeeded : 0;
    for (const auto& other : members)
    {
        // Bandmates that have not offered are left out of the table.
        if (other.id == id || !other.speaks)
            continue;
        PeerTableEntry e;
        e.peerId = other.id;
        const auto* about = reportAbout(other, id); // how the bandmate receives this member's stream
        // asksCopies comes from the bandmate's report about this member, whether or not the pair
        // is direct.
        if (about != nullptr && (about->flags & PeerReportFlags::asksCopies) != 0)
            e.flags |= PeerTableFlags::asksCopies;
        if (directPair(*me, other))
        {
            // Only a direct pair gets a key and addresses: the bandmate's public endpoint first,
            // then its local ones up to maxCandidates. Any other pair carries only the id and the
            // flags.
            e.flags |= PeerTableFlags::direct;
            e.pairKey = pairKey(id, other.id);
            e.candidates[0] = other.publicEndpoint;
            e.candidateCount = 1;
            for (int i = 0; i < other.localCount && e.candidateCount < PeerWire::maxCandidates; ++i)
                e.candidates[(size_t) e.candidateCount++] = other.locals[(size_t) i];
            if (about != nullptr)
            {
                // Tells this member how the bandmate receives its stream and at which of the
                // bandmate's candidate indices for this member.
                e.theirState = about->state;
                e.theirCandidate = about->candidate;
            }
        }
        t.entries.push_back(e);
    }
    return t;
}

} // namespace kt
