#include "net/PeerLinks.h"
#include "net/AudioCodec.h"

#include <gtest/gtest.h>

#include <deque>

namespace kt
{
namespace
{
// Two members' links over a network made by hand, stepped in 5 ms ticks: each direction can be
// cut, and what each reports reaches the other's table at once (the server's part).
struct Pair
{
    struct Datagram
    {
        std::vector<uint8_t> bytes;
        Endpoint to;
    };
    std::deque<Datagram> toA, toB;
    bool aToB = true, bToA = true; // the direct path's two directions
    const Endpoint publicA = Endpoint::fromIPv4(0xc6336401, 40001),
                   publicB = Endpoint::fromIPv4(0xc6336402, 40002);
    PeerLinks a { [this](const uint8_t* d, int n, const Endpoint& to) { send(d, n, to, true); } };
    PeerLinks b { [this](const uint8_t* d, int n, const Endpoint& to) { send(d, n, to, false); } };
    PeerCrypto::Key key {};
    double now = 1000.0;
    int audioAtA = 0, audioAtB = 0;
    uint32_t seqA = 5000, seqB = 9000;

    Pair()
    {
        key[0] = 42;
        a.start(1, Endpoint::fromIPv4(0xcb007101, 47100));
        b.start(2, Endpoint::fromIPv4(0xcb007101, 47100));
        exchangeTables();
    }

    void send(const uint8_t* d, int n, const Endpoint& to, bool fromA)
    {
        auto& queue = fromA ? toB : toA;
        const bool reaches = fromA ? aToB && to == publicB : bToA && to == publicA;
        if (reaches)
            queue.push_back({ std::vector<uint8_t>(d, d + n), to });
    }

    // the server: each one's table says how the other receives its stream
    void exchangeTables()
    {
        auto tableFor = [&](uint16_t peer, const Endpoint& at, const PeerLinks& reporter, uint16_t about)
        {
            PeerTableBody t;
            PeerTableEntry e;
            e.peerId = peer;
            e.flags = PeerTableFlags::direct;
            e.pairKey = key;
            e.candidates[0] = at;
            e.candidateCount = 1;
            e.theirState = reporter.inbound(about);
            e.theirCandidate = reporter.heardCandidate(about);
            t.entries.push_back(e);
            return t;
        };
        a.applyTable(tableFor(2, publicB, b, 1), now);
        b.applyTable(tableFor(1, publicA, a, 2), now);
    }

    void deliver(std::deque<Datagram>& queue, PeerLinks& to, int& audio)
    {
        while (!queue.empty())
        {
            auto d = queue.front().bytes;
            queue.pop_front();
            uint16_t sender = 0;
            AudioHeader h;
            int length = 0;
            if (to.receive(d.data(), (int) d.size(), now, (int64_t) (now * 1000.0), sender, h, length)
                == PeerLinks::Received::audio)
                ++audio;
        }
    }

    // One 5 ms tick: audio where a route says so (two frames), deliveries, the periodic work.
    void tick()
    {
        now += 5.0;
        for (auto [from, to, peer, seq] :
             { std::tuple { &a, &b, (uint16_t) 2, &seqA }, std::tuple { &b, &a, (uint16_t) 1, &seqB } })
        {
            const auto r = from->route(peer);
            if (!r.direct)
                continue;
            for (int i = 0; i < 2; ++i)
            {
                uint8_t d[ByteWriter::capacity];
                const uint8_t payload[20] = {};
                const int n = writeDirectAudio(
                    d, AudioHeader { (uint16_t) (peer == 2 ? 1 : 2), (*seq)++, Codec::opus, 1, 120, 0 },
                    payload, 20, r.keys);
                from->noteAudioSent(peer, now);
                send(d, n, r.to, from == &a);
            }
            (void) to;
        }
        deliver(toB, b, audioAtB);
        deliver(toA, a, audioAtA);
        a.tick(now, (int64_t) (now * 1000.0));
        b.tick(now, (int64_t) (now * 1000.0));
        exchangeTables();
    }

    // Ticks until the condition holds (or the time runs out); the time it took in ms, or -1.
    template <typename Condition> double until(Condition c, double limitMs)
    {
        const double from = now;
        while (now - from < limitMs)
        {
            if (c())
                return now - from;
            tick();
        }
        return c() ? now - from : -1.0;
    }
};
} // namespace

// Probes make each way ready, audio makes it direct, and the round trip is measured.
TEST(PeerLinks, ProbesOpenThePathAndAudioMakesItDirect)
{
    Pair p;
    const double took = p.until(
        [&] { return p.a.inbound(2) == InboundState::direct && p.b.inbound(1) == InboundState::direct; },
        1000.0);
    ASSERT_GE(took, 0.0);
    EXPECT_LT(took, 200.0);
    EXPECT_GT(p.audioAtA, 0);
    EXPECT_GT(p.audioAtB, 0);
    EXPECT_TRUE(p.until([&] { return p.a.roundTripMs(2) >= 0.0f; }, 3000.0) >= 0.0);
    EXPECT_EQ(p.a.rejected() + p.b.rejected(), 0);
}

// A way that stops delivering goes back to the server within its silence (the other way, which
// still works, stays direct); it is tried again after a hold, which doubles when it fails again.
TEST(PeerLinks, AFailedWayFallsBackAndIsTriedAgainLater)
{
    Pair p;
    ASSERT_GE(
        p.until([&]
                { return p.a.inbound(2) == InboundState::direct && p.b.inbound(1) == InboundState::direct; },
                1000.0),
        0.0);
    p.bToA = false;
    const double fellBack = p.until([&] { return p.a.inbound(2) == InboundState::none; }, 1000.0);
    EXPECT_GE(fellBack, 100.0);
    EXPECT_LE(fellBack, 130.0) << "within the silence allowed (120 ms) and a tick";
    EXPECT_FALSE(p.b.route(1).direct) << "b no longer sends its audio directly";
    EXPECT_EQ(p.b.inbound(1), InboundState::direct) << "a's audio still reaches b directly";

    p.bToA = true;
    const double again = p.until([&] { return p.a.inbound(2) == InboundState::direct; }, 5000.0);
    EXPECT_GE(again, 700.0) << "not before the hold of a second";
    EXPECT_LE(again, 1400.0);

    p.bToA = false;
    ASSERT_GE(p.until([&] { return p.a.inbound(2) == InboundState::none; }, 1000.0), 0.0);
    p.bToA = true;
    const double third = p.until([&] { return p.a.inbound(2) == InboundState::direct; }, 8000.0);
    EXPECT_GE(third, 1700.0) << "the second failure in a row holds it for two seconds";
    EXPECT_LE(third, 2500.0);
}

// Datagrams that come a second time, or changed, or from a member not introduced, are dropped and
// counted; the path is not disturbed.
TEST(PeerLinks, ReplaysAndForgeriesAreRejected)
{
    Pair p;
    ASSERT_GE(p.until([&] { return p.b.inbound(1) == InboundState::direct; }, 1000.0), 0.0);
    // catch what a sends next, then hand it to b three times, once changed
    std::vector<std::vector<uint8_t>> caught;
    p.aToB = true;
    p.tick();
    p.toB.clear();
    const auto r = p.a.route(2);
    ASSERT_TRUE(r.direct);
    uint8_t d[ByteWriter::capacity];
    const uint8_t payload[20] = {};
    const int n =
        writeDirectAudio(d, AudioHeader { 1, p.seqA++, Codec::opus, 1, 120, 0 }, payload, 20, r.keys);
    const int before = p.b.rejected();
    auto deliver = [&](std::vector<uint8_t> bytes)
    {
        uint16_t sender = 0;
        AudioHeader h;
        int length = 0;
        return p.b.receive(bytes.data(), (int) bytes.size(), p.now, 0, sender, h, length);
    };
    const std::vector<uint8_t> genuine(d, d + n);
    EXPECT_EQ(deliver(genuine), PeerLinks::Received::audio);
    EXPECT_EQ(deliver(genuine), PeerLinks::Received::rejected) << "a replay";
    auto bent = genuine;
    bent[20] ^= 4;
    EXPECT_EQ(deliver(bent), PeerLinks::Received::rejected) << "a changed payload";
    auto stranger = genuine;
    stranger[5] = 9; // from member 9, whom nobody introduced
    EXPECT_EQ(deliver(stranger), PeerLinks::Received::rejected);
    EXPECT_EQ(deliver({ 'K', 'T', 'M', '1', 18 }), PeerLinks::Received::rejected) << "cut short";
    EXPECT_EQ(p.b.rejected(), before + 4);
    EXPECT_GE(p.until([&] { return p.audioAtB > 10; }, 500.0), 0.0);
    EXPECT_EQ(p.b.inbound(1), InboundState::direct);
}
} // namespace kt
