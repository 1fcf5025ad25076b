#include "net/JamClient.h"
#include "net/ClockEstimator.h"
#include "net/JamServer.h"

#include "AllocationGuard.h"
#include "MessagePump.h"
#include "ProtocolPeer.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kt
{
namespace
{
using namespace std::chrono_literals;
using State = JamClient::State;

bool waitForState(JamClient& c, State s, std::chrono::milliseconds timeout = 5s)
{
    return test::waitUntil([&] { return c.getState() == s; }, timeout);
}

JamClient::ConnectParams paramsFor(int port, const juce::String& name = "Ann",
                                   const juce::String& password = "pw")
{
    JamClient::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.serverName = "";
    p.password = password;
    p.playerName = name;
    p.instrument = "Keys";
    return p;
}

struct Server
{
    JamServer server;
    explicit Server(int maxPlayers = 8)
    {
        juce::String error;
        EXPECT_TRUE(server.start({ "Jam", "pw", 0, maxPlayers }, error)) << error;
    }
    int port() const { return server.getPort(); }
};

// A server written by hand that admits one client and then does only what the test says.
struct FakeServer
{
    UdpSocket socket;
    Endpoint client;
    FakeServer()
    {
        std::string e;
        socket.open(0, e);
    }
    int port() const { return socket.localPort(); }

    std::optional<uint8_t> receiveType(std::chrono::milliseconds timeout = 3s)
    {
        uint8_t buffer[UdpSocket::receiveBufferBytes];
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline)
        {
            Endpoint from;
            const int n = socket.receive(buffer, sizeof(buffer), from, 10);
            if (n >= 5)
            {
                client = from;
                return buffer[4];
            }
        }
        return std::nullopt;
    }

    template <typename Packet> void send(PacketType type, const Packet& p)
    {
        ByteWriter w;
        buildPacket(w, type, p);
        socket.send(w, client);
    }

    // Hello → Challenge, Auth → Welcome (any proof will do)
    void admit(uint16_t id)
    {
        while (receiveType() != (uint8_t) PacketType::Hello)
        {
        }
        send(PacketType::Challenge, ChallengePacket { {}, "Fake" });
        while (receiveType() != (uint8_t) PacketType::Auth)
        {
        }
        send(PacketType::Welcome, WelcomePacket { id, "Fake" });
    }
};
} // namespace

TEST(ClockEstimator, TheFastestPingSetsTheOffset)
{
    ClockEstimator c;
    // round trips 30, 12, 12, 40 ms (and others higher): the first 12 ms ping wins
    const int64_t rtts[] = { 30, 12, 12, 40, 55, 60 };
    for (int i = 0; i < 6; ++i)
    {
        const int64_t t0 = 1'000'000 * (i + 1);
        const int64_t t1 = t0 + rtts[i] * 1000;
        const int64_t serverTime = t0 + 500'000 + i; // a distinct offset for each ping
        ASSERT_TRUE(c.add(t0, serverTime, t1));
    }
    EXPECT_EQ(c.offsetUs(), 500'000 + 1 - 6000) << "the second ping's offset: ts − t0 − rtt/2";
    EXPECT_FLOAT_EQ(c.meanRoundTripMs(), (30 + 12 + 12 + 40 + 55 + 60) / 6.0f);

    const auto before = c.meanRoundTripMs();
    EXPECT_FALSE(c.add(100, 0, 50)) << "negative round trip";
    EXPECT_FALSE(c.add(0, 0, 5'000'001)) << "more than five seconds";
    EXPECT_EQ(c.meanRoundTripMs(), before);
}

TEST(JamClient, ConnectsChatsAndLeaves)
{
    Server s;
    JamClient a, b;
    a.connect(paramsFor(s.port(), "Ann"));
    b.connect(paramsFor(s.port(), "Bo"));
    ASSERT_TRUE(waitForState(a, State::Connected)) << a.getStatusMessage();
    ASSERT_TRUE(waitForState(b, State::Connected)) << b.getStatusMessage();
    EXPECT_EQ(a.getServerName(), "Jam");
    EXPECT_GT(a.getMemberId(), 0);

    ASSERT_TRUE(test::waitUntil([&] { return a.getPeers().size() == 1 && b.getPeers().size() == 1; }, 5s));
    EXPECT_EQ(a.getPeers()[0].name, "Bo");
    EXPECT_EQ(a.getPeers()[0].slot, 0);
    EXPECT_EQ(a.getSlotId(0), b.getMemberId());
    EXPECT_EQ(a.getAllMembers().size(), 2u);
    EXPECT_TRUE(test::waitUntil([&] { return a.clockOffsetValid.load(); }, 5s)) << "pings measure the clock";

    // a chat is sent twice and arrives once, marked mine for its sender
    a.sendChat("  hello band  ");
    ASSERT_TRUE(test::waitUntil([&] { return a.chatCount.load() >= 1 && b.chatCount.load() >= 1; }, 5s));
    std::this_thread::sleep_for(100ms);
    const auto atA = a.takeChatMessages();
    const auto atB = b.takeChatMessages();
    ASSERT_EQ(atA.size(), 1u);
    ASSERT_EQ(atB.size(), 1u);
    EXPECT_EQ(atB[0].text, "hello band");
    EXPECT_EQ(atB[0].from, "Ann");
    EXPECT_FALSE(atB[0].mine);
    EXPECT_TRUE(atA[0].mine);

    // tempo goes through the server
    const int tempoBefore = b.tempoChanges.load();
    a.setTempo(96.0f, 3, true);
    ASSERT_TRUE(test::waitUntil([&] { return b.getTempo().bpm == 96.0f; }, 5s));
    EXPECT_EQ(b.getTempo().beatsPerBar, 3);
    EXPECT_TRUE(b.getTempo().running);
    EXPECT_GT(b.tempoChanges.load(), tempoBefore);

    // a leaves: b sees it go and its slot freed
    a.disconnect();
    EXPECT_EQ(a.getState(), State::Disconnected);
    ASSERT_TRUE(test::waitUntil([&] { return b.getPeers().empty(); }, 5s));
    EXPECT_EQ(b.getSlotId(0), -1);
}

TEST(JamClient, FailureMessages)
{
    struct Case
    {
        const char* name;
        std::function<void(JamClient&)> run;
        std::string message;
    };

    Server s(1);
    JamClient first;
    first.connect(paramsFor(s.port()));
    ASSERT_TRUE(waitForState(first, State::Connected));

    const std::vector<Case> cases = {
        { "unresolvable host",
          [](JamClient& c)
          {
              auto p = paramsFor(47100);
              p.host = "no-such-host.invalid";
              c.connect(p);
          },
          "Couldn't find the host address \"no-such-host.invalid\"." },
        { "wrong password", [&](JamClient& c) { c.connect(paramsFor(s.port(), "X", "nope")); },
          "Wrong password." },
        { "full server", [&](JamClient& c) { c.connect(paramsFor(s.port(), "Y")); },
          "The server is full (1 players)." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        JamClient client;
        c.run(client);
        ASSERT_TRUE(waitForState(client, State::Failed, 8s));
        EXPECT_EQ(client.getStatusMessage(), juce::String(c.message));
    }

    // the host closes the server: the state stays Failed, with the reason, after disconnect
    s.server.stop();
    ASSERT_TRUE(waitForState(first, State::Failed));
    EXPECT_EQ(first.getStatusMessage(), "The host closed the server.");
    first.disconnect();
    EXPECT_EQ(first.getState(), State::Failed);
    EXPECT_EQ(first.getStatusMessage(), "The host closed the server.");
}

// A server that never answers: a Hello about every 400 ms, then the 6-second message.
TEST(JamClient, NoAnswerAfterSixSeconds)
{
    FakeServer silent;
    std::atomic<int64_t> clock { 5'000'000'000 };
    JamClient c;
    c.clockUs = [&] { return clock.load(); };
    c.connect(paramsFor(silent.port()));
    ASSERT_TRUE(waitForState(c, State::Connecting));

    int hellos = 0;
    for (int step = 0; step < 15; ++step)
    {
        if (silent.receiveType(1s) == (uint8_t) PacketType::Hello)
            ++hellos;
        clock += 401'000;
    }
    EXPECT_GE(hellos, 14);
    ASSERT_TRUE(waitForState(c, State::Failed));
    EXPECT_EQ(c.getStatusMessage(), "No answer from the server. Check the address, and that the host's port "
                                        + juce::String(silent.port()) + " (UDP) is reachable.");
}

TEST(JamClient, SilenceForFiveSecondsLosesTheConnection)
{
    FakeServer fake;
    std::atomic<int64_t> clock { 5'000'000'000 };
    JamClient c;
    c.clockUs = [&] { return clock.load(); };
    c.connect(paramsFor(fake.port()));
    fake.admit(7);
    ASSERT_TRUE(waitForState(c, State::Connected));
    EXPECT_EQ(c.getMemberId(), 7);

    // a Tempo repeating version, running flag and bpm does not count as a change
    fake.send(PacketType::Tempo, TempoPacket { 100.0f, 4, 0, 0, 5 });
    ASSERT_TRUE(test::waitUntil([&] { return c.tempoChanges.load() == 1; }, 3s));
    fake.send(PacketType::Tempo, TempoPacket { 100.0f, 4, 0, 0, 5 });
    fake.send(PacketType::Tempo, TempoPacket { 100.0f, 4, 0, 0, 6 }); // a new version does
    ASSERT_TRUE(test::waitUntil([&] { return c.getTempo().version == 6; }, 3s));
    EXPECT_EQ(c.tempoChanges.load(), 2);

    clock += 5'001'000;
    ASSERT_TRUE(waitForState(c, State::Failed));
    EXPECT_EQ(c.getStatusMessage(), "Lost connection to the server.");
}

// Sixteen bandmates fill the slots; the 17th is listed with slot -1 and takes a freed slot.
TEST(JamClient, SeventeenBandmates)
{
    Server s(20);
    JamClient me;
    me.connect(paramsFor(s.port(), "Me"));
    ASSERT_TRUE(waitForState(me, State::Connected));

    std::vector<std::unique_ptr<test::ProtocolPeer>> others;
    for (int i = 0; i < 17; ++i)
    {
        auto peer = std::make_unique<test::ProtocolPeer>(s.port());
        ASSERT_GT(peer->join("pw", "Mate" + std::to_string(i)), 0);
        others.push_back(std::move(peer));
    }
    ASSERT_TRUE(test::waitUntil([&] { return me.getPeers().size() == 17; }, 5s));
    auto peers = me.getPeers();
    EXPECT_EQ(peers[16].name, "Mate16");
    EXPECT_EQ(peers[16].slot, -1) << "not heard";
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(peers[(size_t) i].slot, i);

    others[3]->sendBye();
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            const auto now = me.getPeers();
            return now.size() == 16 && now.back().name == "Mate16" && now.back().slot == 3;
        },
        5s))
        << "the 17th takes the freed slot";
}

// Audio from one client reaches the other's jitter buffer through the server.
TEST(JamClient, AudioReachesTheBandmatesBuffer)
{
    Server s;
    JamClient a, b;
    a.setEncoderSettings({ CodecType::pcm16, 1, 120, 0 });
    a.connect(paramsFor(s.port(), "Ann"));
    b.connect(paramsFor(s.port(), "Bo"));
    ASSERT_TRUE(waitForState(a, State::Connected));
    ASSERT_TRUE(waitForState(b, State::Connected));
    ASSERT_TRUE(test::waitUntil([&] { return b.getSlotId(0) == a.getMemberId(); }, 5s));

    std::vector<float> block(128, 0.25f);
    for (int i = 0; i < 30; ++i)
        a.pushOutgoingAudio(block.data(), block.data(), 128); // 3840 samples: 32 frames of 120
    ASSERT_TRUE(test::waitUntil([&] { return b.getJitterBuffer(0).received.load() == 32; }, 5s))
        << b.getJitterBuffer(0).received.load();

    // the burst primes the buffer at its depth (2 frames here) behind the newest frame; the third
    // frame played is past the 240-sample fade-in
    std::vector<float> l(120), r(120);
    for (int i = 0; i < 3; ++i)
    {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        b.getJitterBuffer(0).pull(l.data(), r.data(), 120);
    }
    EXPECT_NEAR(l[100], 0.25f, 1e-4f);
    EXPECT_NEAR(r[100], 0.25f, 1e-4f) << "a mono stream plays on both sides";
}

} // namespace kt

namespace kt
{
// A frame carries the previous one only while a bandmate's program says it reads such frames (a
// program without them writes 0 in the header's last byte), and only while the option is on;
// each frame says that its sender reads them, and (its server carrying asks for them) that it
// wants them only when it asks. A program that reads them without asking gets them always.
TEST(JamClient, CopiesOfThePreviousFrameGoOnlyToBandmatesThatReadThem)
{
    Server s;
    JamClient a;
    a.setEncoderSettings({ CodecType::pcm16, 1, 120, 0 });
    a.connect(paramsFor(s.port(), "Ann"));
    ASSERT_TRUE(waitForState(a, State::Connected));
    test::ProtocolPeer peer(s.port());
    const uint16_t peerId = peer.join("pw", "Old");
    ASSERT_NE(peerId, 0);
    ASSERT_TRUE(test::waitUntil([&] { return a.getSlotId(0) == peerId; }, 5s));

    auto peerSends = [&](uint8_t flags)
    {
        std::vector<uint8_t> frame(Wire::audioHeaderSize + 240, 0);
        writeAudioHeader(frame.data(), AudioHeader { peerId, 77, Codec::pcm16, 1, 120, flags });
        peer.sendRaw(frame);
    };
    // Ann's frames, as the peer receives them: payload sizes and flags, for the next 8 frames
    auto annSends = [&]
    {
        peer.drain();
        std::vector<float> block(120, 0.25f);
        std::vector<std::vector<uint8_t>> got;
        for (int i = 0; i < 8; ++i)
        {
            {
                const test::AudioThreadScope audioThread; // sending never allocates
                a.pushOutgoingAudio(block.data(), block.data(), 120);
            }
            if (auto d = peer.waitFor(PacketType::AudioFrame, 2s))
                got.push_back(*d);
        }
        return got;
    };

    test::AllocationGuard guard;
    peerSends(0);
    ASSERT_TRUE(test::waitUntil([&] { return a.getJitterBuffer(0).received.load() >= 1; }, 5s));
    for (const auto& d : annSends())
    {
        ASSERT_EQ(d.size(), (size_t) Wire::audioHeaderSize + 240) << "no copy for a program without them";
        EXPECT_EQ(d[15], AudioFlags::readsPrevious | AudioFlags::asksForCopies);
    }
    EXPECT_FALSE(a.isSendingPrevious());

    peerSends(AudioFlags::readsPrevious);
    ASSERT_TRUE(test::waitUntil([&] { return a.slotReadsPrevious(0); }, 5s));
    const auto carried = annSends();
    ASSERT_GE(carried.size(), 2u);
    for (size_t i = 1; i < carried.size(); ++i)
    {
        const auto& d = carried[i];
        ASSERT_EQ(d[15], AudioFlags::readsPrevious | AudioFlags::asksForCopies | AudioFlags::carriesPrevious);
        const uint8_t* copy = nullptr;
        int copyLength = 0;
        ASSERT_TRUE(splitPreviousFrame(d.data() + Wire::audioHeaderSize,
                                       (int) d.size() - Wire::audioHeaderSize, copy, copyLength));
        const auto& before = carried[i - 1];
        ASSERT_EQ(copyLength, 240);
        EXPECT_TRUE(std::equal(copy, copy + copyLength, before.begin() + Wire::audioHeaderSize))
            << "the copy is the frame before, byte for byte";
    }
    EXPECT_TRUE(a.isSendingPrevious());

    a.sendPrevious = false;
    for (const auto& d : annSends())
        EXPECT_EQ(d.size(), (size_t) Wire::audioHeaderSize + 240) << "the option is off";
    EXPECT_FALSE(a.isSendingPrevious());
    EXPECT_EQ(guard.violations(), 0) << guard.describe();
}
} // namespace kt
