#include "net/JamClient.h"
#include "net/JamServer.h"

#include "AllocationGuard.h"
#include "AudioFeed.h"
#include "NetSim.h"
#include "NetworkLab.h"
#include "ProtocolPeer.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace kt
{
namespace
{
using namespace std::chrono_literals;
using State = JamClient::State;

struct LoopbackServer
{
    JamServer server;
    LoopbackServer()
    {
        juce::String error;
        EXPECT_TRUE(server.start({ "Jam", "pw", 0, 8 }, error)) << error;
    }
};

void join(JamClient& c, int port, const juce::String& name)
{
    JamClient::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.password = "pw";
    p.playerName = name;
    c.localEndpoints = [](int) { return std::vector<Endpoint> {}; };
    c.connect(p);
}

int slotOf(const JamClient& listener, uint16_t memberId)
{
    for (const auto& p : listener.getPeers())
        if (p.id == memberId)
            return p.slot;
    return -1;
}

int slotOfPeer(const JamClient& c)
{
    const auto peers = c.getPeers();
    return peers.empty() ? -1 : peers.front().slot;
}

// Ann and Bo on this computer, joining a server on loopback.
struct Duo
{
    LoopbackServer s;
    JamClient a, b;
    Duo()
    {
        join(a, s.server.getPort(), "Ann");
        join(b, s.server.getPort(), "Bo");
    }
    // both know all `peers` bandmates
    bool listed(size_t peers) const { return a.getPeers().size() == peers && b.getPeers().size() == peers; }
};
} // namespace

// Two players on one computer: their streams go directly between them within a moment, both
// ways, and the server stops relaying them and gets none of them any more; the audio keeps coming.
// Sending, directly or not, allocates nothing on the audio thread.
TEST(DirectPaths, TwoPlayersOnOneComputerGoDirect)
{
    Duo duo;
    auto &a = duo.a, &b = duo.b;
    auto& s = duo.s;
    ASSERT_TRUE(test::waitUntil([&] { return slotOfPeer(a) >= 0 && slotOfPeer(b) >= 0; }, 5s));
    test::AllocationGuard guard;
    test::BasicAudioFeed<test::AudioThreadScope> feed({ &a, &b });
    const int slotA = slotOfPeer(b), slotB = slotOfPeer(a);
    ASSERT_TRUE(test::waitUntil([&] { return a.slotIsDirect(slotB) && b.slotIsDirect(slotA); }, 3s))
        << "direct both ways";
    EXPECT_TRUE(a.serverOffersDirect());
    ASSERT_TRUE(test::waitUntil([&] { return !a.sendsToServer() && !b.sendsToServer(); }, 2s))
        << "nobody takes their streams from the server";
    EXPECT_EQ(a.directStreams(), 1);
    const int before = b.getJitterBuffer(slotA).received.load();
    ASSERT_TRUE(test::waitUntil([&] { return b.getJitterBuffer(slotA).received.load() > before + 200; }, 3s));
    ASSERT_TRUE(test::waitUntil([&] { return s.server.getRelayKbps() == 0.0; }, 3s))
        << "the server relays nothing";
    EXPECT_TRUE(test::waitUntil([&] { return a.slotDirectRoundTripMs(slotB) >= 0.0f; }, 2s))
        << "the path's round trip is measured";
    EXPECT_EQ(guard.violations(), 0) << guard.describe();
}

// A player alone in the jam keeps sending to the server: somebody who joins hears them from the
// first frames the server relays, before the player has even heard of them.
TEST(DirectPaths, APlayerAloneKeepsSendingToTheServer)
{
    LoopbackServer s;
    JamClient a;
    join(a, s.server.getPort(), "Ann");
    ASSERT_TRUE(test::waitUntil([&] { return a.serverOffersDirect(); }, 5s));
    test::AudioFeed feed({ &a });
    EXPECT_FALSE(test::waitUntil([&] { return !a.sendsToServer(); }, 300ms)) << "alone, still to the server";

    test::ProtocolPeer late(s.server.getPort());
    ASSERT_NE(late.join("pw", "Late"), 0);
    late.drain();
    EXPECT_TRUE(late.waitFor(PacketType::AudioFrame, 1s).has_value());
}

// A stream that goes direct mid-jam loses no frame on the way: every frame Ann sends from before
// the switch to after it reaches Bo's buffer once. Meanwhile the window reads Ann's send settings
// all the time (as the mixer's strip does): that never costs her audio thread a block.
TEST(DirectPaths, NoFrameIsLostAcrossTheSwitchToADirectPath)
{
    Duo duo;
    auto &a = duo.a, &b = duo.b;
    ASSERT_TRUE(test::waitUntil([&] { return slotOfPeer(a) >= 0 && slotOfPeer(b) >= 0; }, 5s));
    const int slotA = slotOfPeer(b);
    std::atomic<bool> reading { true };
    std::atomic<int> reads { 0 };
    std::thread window(
        [&]
        {
            while (reading.load())
                if (a.getEncoderSettings().frameSamples == 120)
                    ++reads;
        });
    int sent = 0;
    {
        test::AudioFeed feed({ &a }); // one frame of 120 samples a block
        EXPECT_TRUE(test::waitUntil([&] { return b.slotIsDirect(slotA) && !a.sendsToServer(); }, 3s))
            << "Ann's stream goes direct";
        const int switched = feed.blocks();
        test::waitUntil([&] { return feed.blocks() > switched + 100; }, 2s);
        feed.stop();
        sent = feed.blocks();
    }
    reading = false;
    window.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(test::waitUntil([&] { return b.getJitterBuffer(slotA).received.load() >= sent; }, 2s));
    EXPECT_EQ(b.getJitterBuffer(slotA).received.load(), sent) << "every frame, once";
}

} // namespace kt

namespace kt
{
namespace
{
using test::NetworkLab;

// A small internet of namespaces: the jam server on it at 203.0.113.1, home routers joined to it
// (their public addresses 203.0.113.11, .12 …), each with a home network 10.0.k.0/24 behind it,
// and players in homes, each a namespace of its own whose jam client the test runs.
struct Internet
{
    NetworkLab lab;
    NetworkLab::Space& net;
    JamServer server;
    std::vector<std::unique_ptr<JamClient>> players;
    bool ok = true;

    Internet() : net(lab.add("internet"))
    {
        ok = lab.bridge(net, "br0", "203.0.113.1/24");
        const NetworkLab::Inside in(net);
        juce::String error;
        ok = ok && in.ok() && server.start({ "Jam", "pw", 0, 8 }, error);
    }

    struct Home
    {
        NetworkLab::Space* router;
        int number;
        int hosts = 0;
    };

    // A home router at 203.0.113.(10 + k) with its home network 10.0.k.0/24.
    Home home(int k, NetworkLab::Nat nat)
    {
        auto& r = lab.add("router" + std::to_string(k));
        const auto wanLink = "wan" + std::to_string(k);
        ok = ok && lab.link(r, "wan", "203.0.113." + std::to_string(10 + k) + "/24", net, wanLink, "")
             && lab.plug(net, wanLink, "br0") && lab.bridge(r, "lan", "10.0." + std::to_string(k) + ".1/24")
             && lab.router(r, "wan", nat);
        return { &r, k };
    }

    // A namespace at 10.0.k.(2 + n) in the home.
    NetworkLab::Space& machine(Home& h, const std::string& name)
    {
        auto& m = lab.add(name);
        const int host = 2 + h.hosts++;
        const auto port = "p" + std::to_string(host);
        ok = ok
             && lab.link(m, "eth0", "10.0." + std::to_string(h.number) + "." + std::to_string(host) + "/24",
                         *h.router, port, "")
             && lab.plug(*h.router, port, "lan")
             && lab.defaultRoute(m, "10.0." + std::to_string(h.number) + ".1");
        return m;
    }

    // A player at home: a jam client on a machine of its own, joined to the server.
    JamClient& player(Home& h, const std::string& name)
    {
        auto& m = machine(h, name);
        const NetworkLab::Inside in(m);
        players.push_back(std::make_unique<JamClient>());
        auto& c = *players.back();
        JamClient::ConnectParams p;
        p.host = "203.0.113.1";
        p.port = server.getPort();
        p.password = "pw";
        p.playerName = name;
        c.connect(p);
        return c;
    }

    bool everybodyJoined()
    {
        for (auto& p : players)
            if (p->getState() != State::Connected || p->getPeers().size() != players.size() - 1)
                return false;
        return true;
    }
};

int slotOf(const JamClient& listener, const JamClient& player)
{
    for (const auto& p : listener.getPeers())
        if (p.id == player.getMemberId())
            return p.slot;
    return -1;
}

// The stream from `from` reaches `to` directly.
bool direct(const JamClient& from, const JamClient& to)
{
    const int slot = slotOf(to, from);
    return slot >= 0 && to.slotIsDirect(slot);
}

std::string address(const Endpoint& e)
{
    return e.usable() ? e.toString() : "(none)";
}
} // namespace

// Both players behind common home routers (which keep a port where they can): their probes open
// the way through both routers, and within 3 s each stream goes directly, at the other router's
// public address, and the server relays nothing.
TEST(DirectPaths, PlayersBehindCommonRoutersGoDirectWithinThreeSeconds)
{
    Internet internet;
    auto homeA = internet.home(1, NetworkLab::Nat::common);
    auto homeB = internet.home(2, NetworkLab::Nat::common);
    auto& a = internet.player(homeA, "Ann");
    auto& b = internet.player(homeB, "Bo");
    ASSERT_TRUE(internet.ok) << internet.lab.errors;
    ASSERT_TRUE(test::waitUntil([&] { return internet.everybodyJoined(); }, 5s));
    test::AudioFeed feed({ &a, &b });
    const auto joined = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::waitUntil([&] { return direct(a, b) && direct(b, a); }, 3s))
        << "a to b " << direct(a, b) << ", b to a " << direct(b, a);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - joined).count();
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(address(a.directSendAddress(slotOf(a, b))).rfind("203.0.113.12:", 0), 0u)
        << address(a.directSendAddress(slotOf(a, b)));
    EXPECT_TRUE(test::waitUntil([&] { return internet.server.getRelayKbps() == 0.0; }, 3s));
}
} // namespace kt

namespace kt
{
// One player behind a strict router (a new port for every destination, so its probes never come
// from the address its bandmates were given, nor reach it): its streams keep to the server both
// ways, while the two players behind common routers go direct; everybody hears everybody.
TEST(DirectPaths, AStrictRouterKeepsItsPairsOnTheRelayAndTheOthersGoDirect)
{
    Internet internet;
    auto homeA = internet.home(1, NetworkLab::Nat::common);
    auto homeB = internet.home(2, NetworkLab::Nat::common);
    auto homeC = internet.home(3, NetworkLab::Nat::strict);
    auto& a = internet.player(homeA, "Ann");
    auto& b = internet.player(homeB, "Bo");
    auto& c = internet.player(homeC, "Cy");
    ASSERT_TRUE(internet.ok) << internet.lab.errors;
    ASSERT_TRUE(test::waitUntil([&] { return internet.everybodyJoined(); }, 5s));
    test::AudioFeed feed({ &a, &b, &c });
    ASSERT_TRUE(test::waitUntil([&] { return direct(a, b) && direct(b, a); }, 3s));

    // past the seconds of punching: nothing direct with the strict router's player
    std::this_thread::sleep_for(4500ms);
    for (auto [from, to] : { std::pair { &a, &c }, { &c, &a }, { &b, &c }, { &c, &b } })
        EXPECT_FALSE(direct(*from, *to)) << from->getMemberId() << " to " << to->getMemberId();
    EXPECT_TRUE(direct(a, b) && direct(b, a));
    EXPECT_TRUE(a.sendsToServer() && b.sendsToServer()) << "their streams still go to the server for Cy";
    EXPECT_EQ(a.directStreams(), 1);

    // and everybody hears everybody
    std::vector<std::pair<JamClient*, int>> received;
    for (auto* listener : { &a, &b, &c })
        for (auto* player : { &a, &b, &c })
            if (listener != player)
                received.push_back(
                    { listener, listener->getJitterBuffer(slotOf(*listener, *player)).received.load() });
    std::this_thread::sleep_for(300ms);
    for (size_t i = 0, k = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            if (i != j)
            {
                auto* listener = received[k].first;
                auto* player = std::vector<JamClient*> { &a, &b, &c }[j];
                EXPECT_GT(listener->getJitterBuffer(slotOf(*listener, *player)).received.load(),
                          received[k].second + 60)
                    << "player " << j << " heard by " << i;
                ++k;
            }
}

// Two players behind one router: the router does not take its own public address from inside, but
// each player's local address is offered too, and their streams go directly over the home network.
TEST(DirectPaths, TwoPlayersBehindOneRouterGoDirectOverTheirLocalAddresses)
{
    Internet internet;
    auto home = internet.home(1, NetworkLab::Nat::common);
    auto& a = internet.player(home, "Ann");
    auto& b = internet.player(home, "Bo");
    ASSERT_TRUE(internet.ok) << internet.lab.errors;
    ASSERT_TRUE(test::waitUntil([&] { return internet.everybodyJoined(); }, 5s));
    test::AudioFeed feed({ &a, &b });
    ASSERT_TRUE(test::waitUntil([&] { return direct(a, b) && direct(b, a); }, 3s));
    EXPECT_EQ(address(a.directSendAddress(slotOf(a, b))), "10.0.1.3:" + std::to_string(b.localPort()));
    EXPECT_EQ(address(b.directSendAddress(slotOf(b, a))), "10.0.1.2:" + std::to_string(a.localPort()));
}

// The direct path is cut in the middle of a jam (the router drops everything between the two
// homes): within half a second each stream comes through the server again, and once the path is
// back, it goes direct again.
TEST(DirectPaths, ACutPathFallsBackToTheRelayWithinHalfASecondAndIsTriedAgain)
{
    Internet internet;
    auto homeA = internet.home(1, NetworkLab::Nat::common);
    auto homeB = internet.home(2, NetworkLab::Nat::common);
    auto& a = internet.player(homeA, "Ann");
    auto& b = internet.player(homeB, "Bo");
    ASSERT_TRUE(internet.ok) << internet.lab.errors;
    ASSERT_TRUE(test::waitUntil([&] { return internet.everybodyJoined(); }, 5s));
    test::AudioFeed feed({ &a, &b });
    ASSERT_TRUE(test::waitUntil([&] { return direct(a, b) && direct(b, a); }, 3s));
    ASSERT_TRUE(test::waitUntil([&] { return !a.sendsToServer() && !b.sendsToServer(); }, 2s));

    const auto& atB = b.getJitterBuffer(slotOf(b, a));
    const auto& atA = a.getJitterBuffer(slotOf(a, b));
    ASSERT_TRUE(internet.lab.cut(*homeA.router, "203.0.113.12")) << internet.lab.errors;
    const auto cut = std::chrono::steady_clock::now();
    // the longest time each listener went without a new frame from the other
    const auto gapOf = [&](const JitterBuffer& buffer)
    {
        int last = buffer.received.load();
        auto lastAt = cut;
        double longest = 0.0;
        while (std::chrono::steady_clock::now() - cut < 1500ms)
        {
            const int now = buffer.received.load();
            const auto t = std::chrono::steady_clock::now();
            if (now != last)
            {
                longest = std::max(longest, std::chrono::duration<double>(t - lastAt).count());
                last = now;
                lastAt = t;
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::max(longest,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - lastAt).count());
    };
    double gapAtA = 0.0;
    std::thread watchA([&] { gapAtA = gapOf(atA); });
    const double gapAtB = gapOf(atB);
    watchA.join();
    std::printf("the longest gap after the cut: %.0f ms at Bo, %.0f ms at Ann\n", gapAtB * 1000.0,
                gapAtA * 1000.0);
    EXPECT_LT(gapAtB, 0.5) << "Ann's stream back at Bo, through the server";
    EXPECT_LT(gapAtA, 0.5) << "Bo's stream back at Ann, through the server";
    EXPECT_FALSE(direct(a, b) || direct(b, a));
    EXPECT_TRUE(a.sendsToServer() && b.sendsToServer());

    ASSERT_TRUE(internet.lab.run({ "nft", "delete", "table", "ip", "cut" }, homeA.router));
    EXPECT_TRUE(test::waitUntil([&] { return direct(a, b) && direct(b, a); }, 4s)) << "tried again";
}

// Datagrams that claim to come from a bandmate but do not carry the pair's tag, sent to a player
// from a third address (a machine on its home network): dropped and counted; the direct stream
// goes on.
TEST(DirectPaths, AForgedDatagramFromAThirdAddressIsDropped)
{
    Internet internet;
    auto homeA = internet.home(1, NetworkLab::Nat::common);
    auto homeB = internet.home(2, NetworkLab::Nat::common);
    auto& a = internet.player(homeA, "Ann");
    auto& b = internet.player(homeB, "Bo");
    auto& intruder = internet.machine(homeB, "intruder");
    ASSERT_TRUE(internet.ok) << internet.lab.errors;
    ASSERT_TRUE(test::waitUntil([&] { return internet.everybodyJoined(); }, 5s));
    test::AudioFeed feed({ &a, &b });
    ASSERT_TRUE(test::waitUntil([&] { return direct(a, b) && direct(b, a); }, 3s));

    UdpSocket socket;
    {
        const NetworkLab::Inside in(intruder);
        std::string error;
        ASSERT_TRUE(socket.open(0, error)) << error;
    }
    const auto bo = Endpoint::fromIPv4(0x0a000202, b.localPort()); // 10.0.2.2
    const int rejectedBefore = b.rejectedDirectDatagrams();
    std::vector<std::vector<uint8_t>> forged;
    // an audio frame in Ann's name with a made-up tag, far ahead of her stream
    std::vector<uint8_t> audio(Wire::audioHeaderSize + 240 + PeerCrypto::directTagBytes, 0x55);
    writeAudioHeader(audio.data(), AudioHeader { a.getMemberId(), 0x7fffff00u, Codec::pcm16, 1, 120, 0 });
    audio[4] = (uint8_t) PacketType::DirectAudio;
    forged.push_back(audio);
    // a probe in Ann's name
    PeerCrypto::DirectionKeys guessed;
    std::vector<uint8_t> probe(ByteWriter::capacity);
    probe.resize(
        (size_t) writeProbe(probe.data(), a.getMemberId(), b.getMemberId(), 1u << 30, ProbeBody {}, guessed));
    forged.push_back(probe);
    // from nobody in the band, and cut short
    audio[5] = audio[6] = 0xee;
    forged.push_back(audio);
    forged.push_back(std::vector<uint8_t>(audio.begin(), audio.begin() + 20));
    for (const auto& d : forged)
        socket.send(d.data(), d.size(), bo);

    ASSERT_TRUE(test::waitUntil([&] { return b.rejectedDirectDatagrams() >= rejectedBefore + 4; }, 2s))
        << b.rejectedDirectDatagrams() - rejectedBefore;
    const auto& atB = b.getJitterBuffer(slotOf(b, a));
    const int before = atB.received.load(), resets = atB.dropped.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(atB.received.load(), before + 60) << "Ann's stream goes on";
    EXPECT_EQ(atB.dropped.load(), resets) << "no jump to the forged frame number";
    EXPECT_TRUE(direct(a, b));
}
} // namespace kt

namespace kt
{
namespace
{
// Stands between one client and the jam server like a server built without the peer extension:
// everything passes both ways but the extension's datagrams, which it drops unread.
class ServerWithoutPeers
{
public:
    explicit ServerWithoutPeers(int serverPort) : server(Endpoint::fromIPv4(0x7f000001, serverPort))
    {
        std::string e;
        front.open(0, e);
        back.open(0, e);
        thread = std::thread([this] { run(); });
    }
    ~ServerWithoutPeers()
    {
        quit = true;
        thread.join();
    }
    int port() const { return front.localPort(); }
    std::atomic<int> droppedOffers { 0 };

private:
    static bool isPeerType(const uint8_t* d, int n)
    {
        return n >= 5 && d[4] >= (uint8_t) PacketType::PeerOffer && d[4] <= (uint8_t) PacketType::DirectAudio;
    }
    void run()
    {
        uint8_t buffer[UdpSocket::receiveBufferBytes];
        while (!quit.load())
        {
            Endpoint from;
            int n = front.receive(buffer, sizeof(buffer), from, 2);
            if (n > 0)
            {
                client = from;
                if (isPeerType(buffer, n))
                    ++droppedOffers;
                else
                    back.send(buffer, (size_t) n, server);
            }
            while ((n = back.receive(buffer, sizeof(buffer), from, 0)) > 0)
                if (!isPeerType(buffer, n))
                    front.send(buffer, (size_t) n, client);
        }
    }
    Endpoint server, client;
    UdpSocket front, back;
    std::atomic<bool> quit { false };
    std::thread thread;
};

// The next audio frame (type 10) a hand-written peer receives from the member `id`.
std::optional<AudioHeader> frameFrom(test::ProtocolPeer& p, uint16_t id)
{
    for (int i = 0; i < 400; ++i)
        if (const auto d = p.waitFor(PacketType::AudioFrame, 1s))
        {
            AudioHeader h;
            if (readAudioHeader(d->data(), (int) d->size(), h) && h.senderId == id)
                return h;
        }
    return std::nullopt;
}
} // namespace

// A program built without the extension in a band whose other players go direct: it never gets a
// datagram of the extension, it hears both of them through the server, and they hear it.
TEST(DirectPaths, AProgramWithoutTheExtensionHearsAndIsHeardThroughTheServer)
{
    Duo duo;
    auto &a = duo.a, &b = duo.b;
    test::ProtocolPeer old(duo.s.server.getPort());
    const uint16_t oldId = old.join("pw", "Old");
    ASSERT_NE(oldId, 0);
    ASSERT_TRUE(test::waitUntil([&] { return duo.listed(2); }, 5s));
    test::AudioFeed feed({ &a, &b });
    ASSERT_TRUE(test::waitUntil([&] { return direct(a, b) && direct(b, a); }, 3s));
    EXPECT_TRUE(a.sendsToServer() && b.sendsToServer()) << "Old takes their streams from the server";

    old.drain();
    std::set<uint16_t> heard;
    const auto until = std::chrono::steady_clock::now() + 1s;
    uint8_t buffer[UdpSocket::receiveBufferBytes];
    int frames = 0;
    while (std::chrono::steady_clock::now() < until)
    {
        Endpoint from;
        const int n = old.socket.receive(buffer, sizeof(buffer), from, 10);
        if (n < 5)
            continue;
        ASSERT_LT(buffer[4], (uint8_t) PacketType::PeerOffer) << "a datagram of the extension";
        AudioHeader h;
        if (buffer[4] == (uint8_t) PacketType::AudioFrame && readAudioHeader(buffer, n, h))
        {
            heard.insert(h.senderId);
            ++frames;
            // Old's own frames, now and then
            if (frames % 4 == 0)
            {
                std::vector<uint8_t> frame(Wire::audioHeaderSize + 240, 0);
                writeAudioHeader(frame.data(),
                                 AudioHeader { oldId, (uint32_t) frames, Codec::pcm16, 1, 120, 0 });
                old.sendRaw(frame);
            }
        }
    }
    EXPECT_EQ(heard, (std::set<uint16_t> { a.getMemberId(), b.getMemberId() }));
    EXPECT_GT(a.getJitterBuffer(slotOf(a, oldId)).received.load(), 20);
    EXPECT_GT(b.getJitterBuffer(slotOf(b, oldId)).received.load(), 20);
}

// A server built without the extension drops the offers unread: the players go on through it
// exactly as before, their frames carrying copies of the previous one for the bandmates that read
// them, without the flag that says they would rather ask.
TEST(DirectPaths, AServerWithoutTheExtensionRelaysAsBefore)
{
    LoopbackServer s;
    ServerWithoutPeers toA(s.server.getPort()), toB(s.server.getPort());
    JamClient a, b;
    join(a, toA.port(), "Ann");
    join(b, toB.port(), "Bo");
    test::ProtocolPeer listener(s.server.getPort());
    ASSERT_NE(listener.join("pw", "Ear"), 0);
    ASSERT_TRUE(test::waitUntil([&] { return a.getPeers().size() == 2 && b.getPeers().size() == 2; }, 5s));
    test::AudioFeed feed({ &a, &b });
    std::this_thread::sleep_for(1500ms);
    EXPECT_GT(toA.droppedOffers.load(), 0) << "the offers were made";
    EXPECT_FALSE(a.serverOffersDirect() || b.serverOffersDirect());
    EXPECT_TRUE(a.sendsToServer() && b.sendsToServer());
    EXPECT_EQ(a.directStreams() + b.directStreams(), 0);
    listener.drain();
    for (int i = 0; i < 10; ++i)
    {
        const auto h = frameFrom(listener, a.getMemberId());
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->flags, AudioFlags::readsPrevious | AudioFlags::carriesPrevious)
            << "Bo reads copies and, without the extension, cannot ask: Ann sends them always";
    }
    const int before = b.getJitterBuffer(slotOf(b, a)).received.load();
    EXPECT_TRUE(
        test::waitUntil([&] { return b.getJitterBuffer(slotOf(b, a)).received.load() > before + 100; }, 2s));
}

// Copies of the previous frame cost upload only where frames go missing: in a clean band nobody
// asks and nobody sends them; a bandmate whose path loses frames asks, and gets them, until it
// leaves.
TEST(DirectPaths, CopiesGoOnlyWhereFramesGoMissing)
{
    Duo duo;
    auto &a = duo.a, &b = duo.b;
    auto& s = duo.s;
    ASSERT_TRUE(test::waitUntil([&] { return duo.listed(1); }, 5s));
    test::AllocationGuard guard;
    {
        test::BasicAudioFeed<test::AudioThreadScope> feed({ &a, &b });
        std::this_thread::sleep_for(1500ms);
        EXPECT_FALSE(a.isSendingPrevious() || b.isSendingPrevious()) << "a clean band: the single rate";

        // Cy's way to the server loses one datagram in ten
        netsim::ImpairmentConfig lossy;
        lossy.seed = 3101;
        lossy.lossChance = 0.1;
        netsim::NetSim relay(lossy, Endpoint::fromIPv4(0x7f000001, s.server.getPort()));
        JamClient c;
        c.connectDirectly = false;
        join(c, relay.getEndpoint().port(), "Cy");
        ASSERT_TRUE(test::waitUntil([&] { return a.getPeers().size() == 2; }, 5s));
        test::AudioFeed cFeed({ &c });
        EXPECT_TRUE(test::waitUntil([&] { return a.isSendingPrevious() && b.isSendingPrevious(); }, 5s))
            << "Cy asks both";
        c.disconnect();
        EXPECT_TRUE(test::waitUntil([&] { return !a.isSendingPrevious() && !b.isSendingPrevious(); }, 3s))
            << "nobody asks once Cy has gone";
    }
    EXPECT_EQ(guard.violations(), 0) << guard.describe();
}
} // namespace kt

namespace kt
{
// A player who turns direct connections off in the middle of a jam is served through the server
// again both ways within a moment (its address goes to nobody any more); turned on again, or after
// leaving and joining again, its streams go direct again.
TEST(DirectPaths, TurningDirectConnectionsOffAndOnMidJam)
{
    Duo duo;
    auto &a = duo.a, &b = duo.b;
    auto& s = duo.s;
    ASSERT_TRUE(test::waitUntil([&] { return duo.listed(1); }, 5s));
    test::AudioFeed feed({ &a, &b });
    ASSERT_TRUE(test::waitUntil([&] { return direct(a, b) && direct(b, a); }, 3s));

    b.connectDirectly = false;
    ASSERT_TRUE(test::waitUntil([&] { return !direct(a, b) && !direct(b, a); }, 1s));
    EXPECT_TRUE(test::waitUntil([&] { return a.sendsToServer() && b.sendsToServer(); }, 1s));
    EXPECT_FALSE(a.directSendAddress(slotOf(a, b)).usable()) << "Ann no longer knows where Bo is";
    const int before = a.getJitterBuffer(slotOf(a, b)).received.load();
    EXPECT_TRUE(
        test::waitUntil([&] { return a.getJitterBuffer(slotOf(a, b)).received.load() > before + 100; }, 2s));

    b.connectDirectly = true;
    EXPECT_TRUE(test::waitUntil([&] { return direct(a, b) && direct(b, a); }, 3s)) << "on again";

    b.disconnect();
    join(b, s.server.getPort(), "Bo");
    EXPECT_TRUE(test::waitUntil([&] { return b.getPeers().size() == 1 && direct(a, b) && direct(b, a); }, 4s))
        << "joined again";
}
} // namespace kt
