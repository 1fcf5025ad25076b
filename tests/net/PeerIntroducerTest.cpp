#include "net/PeerIntroducer.h"

#include <gtest/gtest.h>

namespace kt
{
namespace
{
PeerOfferBody offer(bool direct, uint32_t local = 0)
{
    PeerOfferBody o;
    o.directAllowed = direct;
    if (local != 0)
        o.locals[(size_t) o.localCount++] = Endpoint::fromIPv4(local, 40000);
    return o;
}

PeerReportBody report(std::vector<PeerReportEntry> entries)
{
    PeerReportBody r;
    r.entries = std::move(entries);
    return r;
}

const PeerTableEntry* entryFor(const PeerTableBody& t, uint16_t id)
{
    for (const auto& e : t.entries)
        if (e.peerId == id)
            return &e;
    return nullptr;
}

// A band of four: 1, 2 and 3 speak the extension (3 keeps to the server), 4 does not.
struct Band
{
    PeerIntroducer in;
    Band()
    {
        for (uint16_t id = 1; id <= 4; ++id)
            in.add(id, Endpoint::fromIPv4(0xcb007100 + id, 50000 + id));
        in.offer(1, offer(true, 0x0a000001));
        in.offer(2, offer(true));
        in.offer(3, offer(false, 0x0a000003));
    }
};
} // namespace

// A member's address and the pair key go only to bandmates of a pair in which both allow direct
// connections; a member that speaks the extension but keeps to the server is listed (it may ask
// for copies) without any address; a member without the extension gets no table and is in none.
TEST(PeerIntroducer, AddressesOnlyWhereBothAllowDirect)
{
    Band band;
    const auto t1 = band.in.table(1), t2 = band.in.table(2), t3 = band.in.table(3);
    ASSERT_NE(entryFor(t1, 2), nullptr);
    const auto& toTwo = *entryFor(t1, 2);
    EXPECT_NE(toTwo.flags & PeerTableFlags::direct, 0);
    EXPECT_EQ(toTwo.candidates[0], Endpoint::fromIPv4(0xcb007102, 50002)) << "as the server sees it";
    EXPECT_EQ(toTwo.candidateCount, 1);
    EXPECT_EQ(entryFor(t2, 1)->candidateCount, 2) << "its public and its local address";
    EXPECT_EQ(entryFor(t2, 1)->pairKey, toTwo.pairKey) << "one key for the pair";
    ASSERT_NE(entryFor(t1, 3), nullptr);
    EXPECT_EQ(entryFor(t1, 3)->flags & PeerTableFlags::direct, 0);
    EXPECT_EQ(entryFor(t1, 3)->candidateCount, 0);
    for (const auto& e : t3.entries)
        EXPECT_EQ(e.candidateCount, 0) << "3 keeps to the server: it learns nobody's address";
    EXPECT_EQ(entryFor(t1, 4), nullptr);
    EXPECT_TRUE(band.in.table(4).entries.empty());
    EXPECT_FALSE(band.in.speaks(4));
}

// The server relays a stream to a member until that member reports it comes directly, and again as
// soon as it says it does not; a report about a pair that may not go direct changes nothing, and a
// member that leaves takes its reports and keys along.
TEST(PeerIntroducer, RelayingFollowsTheReceiversReports)
{
    Band band;
    auto& in = band.in;
    for (uint16_t to : { 2, 3, 4 })
        EXPECT_TRUE(in.relays(1, to));
    EXPECT_TRUE(in.relayNeeded(1));

    EXPECT_TRUE(in.report(2, report({ { 1, InboundState::ready, 0, 0 } })));
    EXPECT_TRUE(in.relays(1, 2)) << "ready is not yet direct: the relay goes on meanwhile";
    EXPECT_EQ(entryFor(in.table(1), 2)->theirState, InboundState::ready);
    EXPECT_TRUE(in.report(2, report({ { 1, InboundState::direct, 0, PeerReportFlags::asksCopies } })));
    EXPECT_FALSE(in.relays(1, 2));
    EXPECT_TRUE(in.relays(2, 1)) << "each direction on its own";
    EXPECT_NE(entryFor(in.table(1), 2)->flags & PeerTableFlags::asksCopies, 0);
    EXPECT_FALSE(in.report(2, report({ { 1, InboundState::direct, 0, PeerReportFlags::asksCopies } })))
        << "the same report again changes nothing";

    in.report(3, report({ { 1, InboundState::direct, 0, 0 } }));
    EXPECT_TRUE(in.relays(1, 3)) << "3 keeps to the server: no pair of it goes direct";
    EXPECT_TRUE(in.relayNeeded(1)) << "3 and 4 take 1's stream from the server";

    in.remove(3);
    in.remove(4);
    EXPECT_FALSE(in.relayNeeded(1)) << "2 was the last to take it from the server, and takes it directly";
    EXPECT_TRUE(in.report(2, report({})));
    EXPECT_TRUE(in.relays(1, 2)) << "a path that failed is relayed again at once";

    const auto key = entryFor(in.table(1), 2)->pairKey;
    in.offer(2, offer(false));
    EXPECT_EQ(entryFor(in.table(1), 2)->candidateCount, 0) << "2 turned direct connections off";
    in.offer(2, offer(true));
    EXPECT_NE(entryFor(in.table(1), 2)->pairKey, key) << "and back on: a new pair key";
}
} // namespace kt
