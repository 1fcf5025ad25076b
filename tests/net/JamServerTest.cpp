#include "net/JamServer.h"

#include "FreeUdpPort.h"
#include "HelloFlood.h"
#include "ProtocolPeer.h"
#include "net/JamClient.h"

#include "TempDir.h"
#include "TestProcess.h"
#include "XvfbServer.h"
#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kt
{
namespace
{
using namespace std::chrono_literals;
using test::ProtocolPeer;

// A server on a free loopback port, with a clock the test moves by hand.
struct Jam
{
    explicit Jam(JamServer::Config c = { "Jam", "secret", 0, 8 })
    {
        server.clockUs = [this] { return clock.load(); };
        juce::String error;
        started = server.start(c, error);
        EXPECT_TRUE(started) << error;
    }

    void advanceMs(double ms) { clock += (int64_t) (ms * 1000.0); }

    std::atomic<int64_t> clock { 1'000'000'000 };
    JamServer server;
    bool started = false;
};

struct Member
{
    ProtocolPeer peer;
    uint16_t id = 0;
    explicit Member(int port) : peer(port) {}
};

// The whole handshake; returns the id the server gave (0 when it did not admit).
// The handshake with this file's usual player.
uint16_t join(ProtocolPeer& p, const std::string& password = "secret", const std::string& name = "Ann",
              const std::string& askedFor = "JAM", RejectPacket* rejected = nullptr)
{
    return p.join(password, name, "Bass", askedFor, rejected);
}

// "welcome", the reason of a Reject, or "<nothing>", whichever comes first.
std::string answerTo(ProtocolPeer& p)
{
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    uint8_t buffer[UdpSocket::receiveBufferBytes];
    while (std::chrono::steady_clock::now() < deadline)
    {
        Endpoint from;
        const int n = p.socket.receive(buffer, sizeof(buffer), from, 10);
        ByteReader r(buffer, std::max(n, 0));
        uint8_t type = 0;
        if (n < 5 || !readPacketType(r, type))
            continue;
        if (type == (uint8_t) PacketType::Welcome)
            return "welcome";
        RejectPacket reject;
        if (type == (uint8_t) PacketType::Reject && readBody(r, reject))
            return reject.reason;
    }
    return "<nothing>";
}

// The program as a headless server with these arguments after "--server", without a display,
// its output in the home folder.
test::TestProcess::Options headlessServer(const test::TempDir& home, std::vector<std::string> args)
{
    test::TestProcess::Options o;
    o.args = { ENSEMBLO_APP_PATH, "--server" };
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env["HOME"] = home.path();
    o.unsetEnv = { "DISPLAY" };
    o.outputFile = home.path() + "/out.txt";
    o.errorFile = home.path() + "/err.txt";
    return o;
}

std::string rejectionOf(ProtocolPeer& p)
{
    RejectPacket r;
    return p.receive(PacketType::Reject, r) ? r.reason : std::string("<no reject>");
}
} // namespace

TEST(JamServer, PasswordProofIsSha256OfNonceLowerCaseNameAndPassword)
{
    std::array<uint8_t, 16> nonce {};
    // SHA-256("" + "jam" + "pw"): the digest of the 16 zero bytes followed by "jampw"
    const auto a = passwordProof(nonce, "JAM", "pw");
    const auto b = passwordProof(nonce, "jam", "pw");
    const auto c = passwordProof(nonce, "jam", "PW");
    EXPECT_EQ(a, b) << "the name is case-folded";
    EXPECT_NE(a, c) << "the password is not";
    juce::MemoryBlock input(nonce.data(), 16);
    input.append("jampw", 5);
    const auto expected = juce::SHA256(input).getRawData();
    EXPECT_EQ(std::memcmp(a.data(), expected.getData(), 32), 0);
}

TEST(JamServer, StartFailures)
{
    JamServer s;
    juce::String error;
    EXPECT_FALSE(s.start({ "   ", "", 0, 8 }, error));
    EXPECT_EQ(error, "Please give your server a name.");
    EXPECT_FALSE(s.isRunning());

    UdpSocket taken;
    std::string e;
    ASSERT_TRUE(taken.open(0, e));
    EXPECT_FALSE(s.start({ "Jam", "", taken.localPort(), 8 }, error));
    EXPECT_EQ(error, "Port " + juce::String(taken.localPort()) + " is already in use");
}

TEST(JamServer, AdmitsWithTheRightPasswordWhateverTheCaseOfTheName)
{
    Jam jam;
    ProtocolPeer p(jam.server.getPort());
    const auto id = join(p, "secret", "Ann", "jAm");
    EXPECT_EQ(id, 1);
    TempoPacket tempo;
    EXPECT_TRUE(p.receive(PacketType::Tempo, tempo));
    EXPECT_EQ(tempo.bpm, 120.0f);
    EXPECT_EQ(tempo.version, 1);
    jam.advanceMs(1001); // the next list is due
    MembersPacket members;
    ASSERT_TRUE(p.receive(PacketType::Members, members));
    ASSERT_EQ(members.members.size(), 1u);
    EXPECT_EQ(members.members[0].name, "Ann");
    EXPECT_EQ(members.members[0].instrument, "Bass");
    EXPECT_EQ(members.serverName, "Jam");
}

TEST(JamServer, Rejections)
{
    Jam jam({ "Jam", "secret", 0, 2 });
    struct Case
    {
        const char* name;
        std::function<std::string(ProtocolPeer&)> attempt;
        std::string reason;
    };
    const std::vector<Case> cases = {
        { "other version",
          [](ProtocolPeer& p)
          {
              p.send(PacketType::Hello, HelloPacket { 2, "" });
              return rejectionOf(p);
          },
          "Version mismatch - please update Ensemblo to the same version as the host." },
        { "another server's name",
          [](ProtocolPeer& p)
          {
              p.send(PacketType::Hello, HelloPacket { 1, "Other" });
              return rejectionOf(p);
          },
          "This server is called \"Jam\", not \"Other\"." },
        { "wrong password",
          [](ProtocolPeer& p)
          {
              RejectPacket r;
              join(p, "wrong", "Bo", "", &r);
              return r.reason;
          },
          "Wrong password." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProtocolPeer p(jam.server.getPort());
        EXPECT_EQ(c.attempt(p), c.reason);
    }

    // full: two members, then a third correct one
    ProtocolPeer a(jam.server.getPort()), b(jam.server.getPort()), c(jam.server.getPort());
    EXPECT_GT(join(a), 0);
    EXPECT_GT(join(b, "secret", ""), 0);
    RejectPacket full;
    EXPECT_EQ(join(c, "secret", "Cy", "", &full), 0);
    EXPECT_EQ(full.reason, "The server is full (2 players).");
}

// Five wrong passwords from one address lock it out for a minute, whatever port it uses.
TEST(JamServer, WrongPasswordsLockTheAddressOut)
{
    Jam jam;
    for (int i = 0; i < 5; ++i)
    {
        ProtocolPeer p(jam.server.getPort()); // a new port each time
        RejectPacket r;
        join(p, "guess" + std::to_string(i), "X", "", &r);
        ASSERT_EQ(r.reason, "Wrong password.");
        jam.advanceMs(1000);
    }
    ProtocolPeer sixth(jam.server.getPort());
    sixth.send(PacketType::Hello, HelloPacket { 1, "" });
    EXPECT_EQ(rejectionOf(sixth), "Too many wrong passwords. Try again in a minute.");

    jam.advanceMs(60001);
    std::this_thread::sleep_for(50ms); // the server's housekeeping runs on its next turn
    EXPECT_EQ(join(sixth), 1) << "a minute after the last wrong password the address may try again";
}

// A guesser who opens many handshakes first and answers them all afterwards still gets five
// guesses a minute: every proof meets the lock-out as it arrives, the right one included.
TEST(JamServer, GuessesStayCappedWhenManyHandshakesAreOpenedFirst)
{
    Jam jam;
    constexpr int handshakes = 40;
    std::vector<std::unique_ptr<ProtocolPeer>> peers;
    std::vector<ChallengePacket> challenges(handshakes);
    for (int i = 0; i < handshakes; ++i)
    {
        peers.push_back(std::make_unique<ProtocolPeer>(jam.server.getPort()));
        peers.back()->send(PacketType::Hello, HelloPacket { 1, "" });
        ASSERT_TRUE(peers.back()->receive(PacketType::Challenge, challenges[(size_t) i]));
    }

    std::map<std::string, int> answers;
    for (int i = 0; i < handshakes; ++i)
    {
        const std::string password = i == handshakes - 1 ? "secret" : "guess" + std::to_string(i);
        auto& peer = *peers[(size_t) i];
        const auto& nonce = challenges[(size_t) i].nonce;
        peer.send(PacketType::Auth, AuthPacket { nonce, passwordProof(nonce, "Jam", password), "X", "" });
        ++answers[answerTo(peer)];
    }
    EXPECT_EQ(answers["Wrong password."], 5);
    EXPECT_EQ(answers["Too many wrong passwords. Try again in a minute."], handshakes - 5);
    EXPECT_EQ(answers["welcome"], 0) << "the right password after 39 guesses is not let in";

    jam.advanceMs(60001);
    ProtocolPeer later(jam.server.getPort());
    EXPECT_GT(join(later), 0) << "a minute after the last guess the address may try again";
}

// However many ports an address uses, it gets a burst of answers to its Hellos and then a few a
// second; the rest are read and dropped, which is what lets the server keep up with a flood.
TEST(JamServer, HellosFromOneAddressGetABurstOfAnswersThenAFewASecond)
{
    Jam jam;
    std::vector<std::unique_ptr<ProtocolPeer>> peers;
    for (int i = 0; i < 10; ++i)
        peers.push_back(std::make_unique<ProtocolPeer>(jam.server.getPort()));

    const auto challengesFor = [&](int hellosPerPort) {
        for (int i = 0; i < hellosPerPort; ++i)
        {
            for (auto& p : peers)
                p->send(PacketType::Hello, HelloPacket { 1, "" });
            std::this_thread::sleep_for(1ms); // within what the receive queue holds
        }
        int answered = 0;
        for (auto& p : peers)
            while (p->waitFor(PacketType::Challenge, 200ms))
                ++answered;
        return answered;
    };
    EXPECT_EQ(challengesFor(20), AnswerBudget::burst);
    jam.advanceMs(1000);
    EXPECT_EQ(challengesFor(20), (int) AnswerBudget::perSecond);
    jam.advanceMs(1000);
    EXPECT_EQ(challengesFor(1), 10) << "an address that slowed down is answered again";
}

// The nonce of a Challenge is all the server keeps of a handshake: it is good for the endpoint it
// was sent to, for ten seconds, and only from the server that made it.
TEST(JamServer, AChallengeIsGoodForItsEndpointForTenSeconds)
{
    Jam jam;
    struct Case
    {
        const char* name;
        double answeredAfterMs;
        bool fromAnotherPort, tampered, afterRestart;
        bool admitted;
    };
    const Case cases[] = {
        { "answered at once", 0.0, false, false, false, true },
        { "answered after 9.9 s", 9900.0, false, false, false, true },
        { "answered after 10.1 s", 10100.0, false, false, false, false },
        { "answered from another port", 0.0, true, false, false, false },
        { "one byte of the nonce changed", 0.0, false, true, false, false },
        { "answered after the server restarted", 0.0, false, false, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProtocolPeer asked(jam.server.getPort()), other(jam.server.getPort());
        asked.send(PacketType::Hello, HelloPacket { 1, "" });
        ChallengePacket challenge;
        ASSERT_TRUE(asked.receive(PacketType::Challenge, challenge));
        if (c.afterRestart)
        {
            const int port = jam.server.getPort();
            juce::String error;
            ASSERT_TRUE(jam.server.start({ "Jam", "secret", port, 8 }, error)) << error;
        }
        jam.advanceMs(c.answeredAfterMs);
        auto nonce = challenge.nonce;
        if (c.tampered)
            nonce[9] ^= 1;
        auto& answering = c.fromAnotherPort ? other : asked;
        answering.send(PacketType::Auth,
                       AuthPacket { nonce, passwordProof(nonce, "Jam", "secret"), "Ann", "" });
        EXPECT_EQ(answering.waitFor(PacketType::Welcome, c.admitted ? 3000ms : 200ms).has_value(),
                  c.admitted);
        if (c.admitted)
            answering.sendBye();
    }
}

// Hellos from ten thousand source ports as fast as this machine sends them: they cost the server
// no memory, and a player with the password still joins within a second or two.
TEST(JamServer, APlayerJoinsDuringAHelloFloodFromTenThousandPorts)
{
    test::TempDir home;
    const int port = test::freeUdpPort();
    test::TestProcess server(
        headlessServer(home, { "--name", "Jam", "--port", std::to_string(port), "--password", "pw" }));
    ASSERT_TRUE(
        test::waitUntil([&] { return server.output().find("SERVER: listening") != std::string::npos; }, 20s))
        << server.output();
    const auto memoryBefore = test::residentKilobytes(server.getPid());

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // a sanitized server is several times slower: the flood is held to what it can still read
    // most of, so that the test shows admission under a flood rather than a full receive queue
    constexpr double floodLimit = 100000.0;
#else
    constexpr double floodLimit = 0.0; // as fast as this machine sends
#endif
    test::HelloFlood flood(0x7f000002, 20000, 10000, port, floodLimit);
    if (!flood.available())
        GTEST_SKIP() << flood.why() << " (the test command's namespace allows raw sockets)";
    std::this_thread::sleep_for(1s); // every port has sent many Hellos before the player comes

    JamClient player;
    JamClient::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.password = "pw";
    p.playerName = "Ann";
    const auto start = std::chrono::steady_clock::now();
    player.connect(p);
    const bool joined =
        test::waitUntil([&] { return player.getState() == JamClient::State::Connected; }, 10s);
    const double joinSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(1s);
    const auto memoryDuring = test::residentKilobytes(server.getPid());
    const double rate = flood.stop();
    player.disconnect();

    std::printf("flood: %.0f Hellos/s from 10000 ports; join took %.3f s; server memory %ld kB before, "
                "%ld kB during the flood\n",
                rate, joinSeconds, memoryBefore, memoryDuring);
    EXPECT_TRUE(joined) << player.getStatusMessage().toStdString();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // a sanitized server answers several times slower than the flood arrives: it must still
    // let the player in, if later
    EXPECT_LT(joinSeconds, 6.0);
#else
    EXPECT_LT(joinSeconds, 2.0);
#endif
    EXPECT_GT(rate, 20000.0) << "the flood did not reach a rate that tests anything";
    EXPECT_LT(memoryDuring - memoryBefore, 4096) << "the Hellos made the server hold memory";
}

TEST(JamServer, ALostWelcomeIsAnsweredWithTheSameIdAndEmptyNamesGetOne)
{
    Jam jam;
    ProtocolPeer p(jam.server.getPort());
    p.send(PacketType::Hello, HelloPacket { 1, "" });
    ChallengePacket challenge;
    ASSERT_TRUE(p.receive(PacketType::Challenge, challenge));
    AuthPacket auth { challenge.nonce, passwordProof(challenge.nonce, "Jam", "secret"), "", "" };
    p.send(PacketType::Auth, auth);
    p.send(PacketType::Auth, auth);
    WelcomePacket first, second;
    ASSERT_TRUE(p.receive(PacketType::Welcome, first));
    ASSERT_TRUE(p.receive(PacketType::Welcome, second));
    EXPECT_EQ(first.memberId, second.memberId);

    jam.advanceMs(1001); // the next list is due
    MembersPacket members;
    ASSERT_TRUE(p.receive(PacketType::Members, members));
    ASSERT_EQ(members.members.size(), 1u);
    EXPECT_EQ(members.members[0].name, "Player " + std::to_string(first.memberId));
}

TEST(JamServer, ChatGoesToEveryMemberOnce)
{
    Jam jam;
    ProtocolPeer a(jam.server.getPort()), b(jam.server.getPort());
    const auto idA = join(a, "secret", std::string(60, 'n'));
    ASSERT_GT(join(b), 0);
    a.drain();
    b.drain();

    struct Case
    {
        std::string sent, received;
    };
    const std::string longText(700, 'x');
    for (const auto& c :
         { Case { "hello", "hello" }, Case { "   ", "   " }, Case { longText, std::string(500, 'x') } })
    {
        a.send(PacketType::Chat, ChatPacket { 999, 17, c.sent });
        for (auto* peer : { &a, &b })
        {
            ChatPacket got;
            ASSERT_TRUE(peer->receive(PacketType::Chat, got));
            EXPECT_EQ(got.senderId, idA) << "the server writes the sender";
            EXPECT_EQ(got.number, 17u);
            EXPECT_EQ(got.text, c.received);
            EXPECT_FALSE(peer->waitFor(PacketType::Chat, 100ms).has_value()) << "once";
        }
    }
    a.send(PacketType::Chat, ChatPacket { 0, 18, "" });
    EXPECT_FALSE(b.waitFor(PacketType::Chat, 200ms).has_value()) << "an empty text is dropped";

    jam.advanceMs(1001); // the next list is due
    MembersPacket members;
    ASSERT_TRUE(b.receive(PacketType::Members, members));
    EXPECT_EQ(members.members[0].name, std::string(40, 'n')) << "names are kept to 40 characters";
}

TEST(JamServer, TempoIsClampedAndStartsOnTheServersClock)
{
    Jam jam;
    ProtocolPeer p(jam.server.getPort());
    ASSERT_GT(join(p), 0);
    p.drain();

    p.send(PacketType::SetTempo, SetTempoPacket { 400.0f, 0, 1 });
    // the tempo a newcomer is told when joining may still be on its way: it is version 1
    TempoPacket t;
    do
        ASSERT_TRUE(p.receive(PacketType::Tempo, t));
    while (t.version == 1);
    EXPECT_EQ(t.bpm, 300.0f);
    EXPECT_EQ(t.beatsPerBar, 1);
    EXPECT_EQ(t.running, 1);
    EXPECT_EQ(t.version, 2);
    EXPECT_EQ(t.startTimeUs, jam.clock.load() + 150000);

    jam.advanceMs(500);
    p.send(PacketType::SetTempo, SetTempoPacket { 10.0f, 40, 1 });
    TempoPacket again;
    ASSERT_TRUE(p.receive(PacketType::Tempo, again));
    EXPECT_EQ(again.bpm, 30.0f);
    EXPECT_EQ(again.beatsPerBar, 16);
    EXPECT_EQ(again.startTimeUs, t.startTimeUs) << "a running transport keeps its start";
    EXPECT_EQ(again.version, 3);

    p.send(PacketType::SetTempo, SetTempoPacket { std::nanf(""), 4, 1 });
    EXPECT_FALSE(p.waitFor(PacketType::Tempo, 200ms).has_value())
        << "a tempo that is not a number is dropped";
}

TEST(JamServer, AudioIsRelayedToTheOthersWithTheSendersId)
{
    Jam jam;
    ProtocolPeer a(jam.server.getPort()), b(jam.server.getPort()), c(jam.server.getPort()),
        stranger(jam.server.getPort());
    const auto idA = join(a);
    ASSERT_GT(join(b), 0);
    ASSERT_GT(join(c), 0);
    for (auto* p : { &a, &b, &c })
        p->drain();

    std::vector<uint8_t> frame(16 + 40, 0x5A);
    writeAudioHeader(frame.data(), AudioHeader { 999, 77, 2, 2, 120 });
    a.sendRaw(frame);
    for (auto* p : { &b, &c })
    {
        const auto got = p->waitFor(PacketType::AudioFrame);
        ASSERT_TRUE(got.has_value());
        AudioHeader h;
        ASSERT_TRUE(readAudioHeader(got->data(), (int) got->size(), h));
        EXPECT_EQ(h.senderId, idA);
        EXPECT_EQ(h.seq, 77u);
        EXPECT_EQ(got->size(), frame.size());
        EXPECT_EQ((*got)[40], 0x5A);
    }
    EXPECT_FALSE(a.waitFor(PacketType::AudioFrame, 200ms).has_value()) << "never echoed";

    stranger.sendRaw(frame);
    EXPECT_FALSE(b.waitFor(PacketType::AudioFrame, 200ms).has_value()) << "non-members are ignored";

    std::vector<uint8_t> headerOnly(frame.begin(), frame.begin() + 16);
    a.sendRaw(headerOnly);
    EXPECT_TRUE(b.waitFor(PacketType::AudioFrame).has_value()) << "16 bytes is an audio datagram";

    // the member list follows the codec and channels of the last audio
    jam.advanceMs(1001);
    MembersPacket members;
    ASSERT_TRUE(b.receive(PacketType::Members, members));
    EXPECT_EQ(members.members[0].codec, 2);
    EXPECT_EQ(members.members[0].channels, 2);
}

// Audio datagrams up to the format's 1400 bytes are relayed whole; a longer one, up to the largest a
// UDP datagram can be, is dropped, never relayed cut down to what the server's buffer took.
TEST(JamServer, DatagramsLongerThanTheFormatAreDropped)
{
    Jam jam;
    ProtocolPeer a(jam.server.getPort()), b(jam.server.getPort());
    ASSERT_GT(join(a), 0);
    ASSERT_GT(join(b), 0);
    b.drain();

    struct Case
    {
        int size;
        bool relayed;
    };
    uint32_t seq = 1;
    for (const auto& c : { Case { 56, true }, Case { 1400, true }, Case { 1401, false }, Case { 1464, false },
                           Case { 1465, false }, Case { 9000, false }, Case { 65507, false } })
    {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> frame((size_t) c.size, 0x5A);
        writeAudioHeader(frame.data(), AudioHeader { 0, seq++, 2, 2, 120 });
        a.sendRaw(frame);
        const auto got = b.waitFor(PacketType::AudioFrame, c.relayed ? 3000ms : 300ms);
        ASSERT_EQ(got.has_value(), c.relayed);
        if (got)
        {
            EXPECT_EQ(got->size(), frame.size());
        }
    }
}

TEST(JamServer, SilentMembersAreDroppedAndStoppingSaysGoodbye)
{
    Jam jam;
    ProtocolPeer quiet(jam.server.getPort()), talker(jam.server.getPort()), pending(jam.server.getPort());
    ASSERT_GT(join(quiet, "secret", "Quiet"), 0);
    ASSERT_GT(join(talker, "secret", "Talker"), 0);
    pending.send(PacketType::Hello, HelloPacket { 1, "" });
    ASSERT_TRUE(pending.waitFor(PacketType::Challenge).has_value());

    std::vector<juce::String> events;
    for (int step = 0; step < 7; ++step)
    {
        jam.advanceMs(1000);
        talker.send(PacketType::Ping, PingPacket { step, 10.0f, 5.0f });
        ASSERT_TRUE(talker.waitFor(PacketType::Pong).has_value());
    }
    talker.drain();
    jam.advanceMs(500);
    talker.send(PacketType::Ping, PingPacket { 8, 10.0f, 5.0f });
    jam.advanceMs(600); // the next list is due
    MembersPacket members;
    ASSERT_TRUE(talker.receive(PacketType::Members, members, 3s));
    ASSERT_EQ(members.members.size(), 1u) << "silent for 6 s: dropped";
    EXPECT_EQ(members.members[0].name, "Talker");
    EXPECT_EQ(members.members[0].pingMs, 10.0f);

    // an Auth that answers no Challenge of this server is ignored
    jam.advanceMs(4000);
    talker.send(PacketType::Ping, PingPacket { 9, 10.0f, 5.0f });
    ASSERT_TRUE(talker.waitFor(PacketType::Pong).has_value());
    std::this_thread::sleep_for(50ms);
    pending.send(PacketType::Auth, AuthPacket {});
    EXPECT_FALSE(pending.waitFor(PacketType::Reject, 200ms).has_value());

    jam.server.stop();
    EXPECT_EQ(rejectionOf(talker), "The host closed the server.");
    EXPECT_FALSE(jam.server.isRunning());
}

namespace
{
// How many times the thread of this process with that name has gone to sleep (−1: no such thread).
long sleepsOfThread(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name)
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}
} // namespace

// An idle server sleeps: it wakes a few times a second for its housekeeping (not fifty times), and
// stop() still ends it at once.
TEST(JamServer, AnIdleServerSleepsAndStopsAtOnce)
{
    Jam jam;
    ASSERT_TRUE(jam.started);
    ASSERT_TRUE(test::waitUntil([] { return sleepsOfThread("Ensemblo Server") >= 0; }, 5s));
    const long before = sleepsOfThread("Ensemblo Server");
    std::this_thread::sleep_for(1s); // the time over which wake-ups are counted
    const long after = sleepsOfThread("Ensemblo Server");
    EXPECT_LE(after - before, 10) << "wake-ups in an idle second";

    const auto stopping = std::chrono::steady_clock::now();
    jam.server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 100ms);
    EXPECT_FALSE(jam.server.isRunning());
}

// The dedicated server as a separate process: it says where it listens, admits and reports
// members, and on SIGTERM tells them the host closed the server.
TEST(HeadlessServer, RunsAsItsOwnProcess)
{
    test::TempDir home;
    const int port = test::freeUdpPort();
    auto o = headlessServer(home, { "--name", "Band Room", "--port", std::to_string(port), "--password", "pw",
                                    "--max-players", "4" });
    test::TestProcess server(o);
    ASSERT_TRUE(
        test::waitUntil([&] { return server.output().find("SERVER: listening") != std::string::npos; }, 20s))
        << server.output();
    EXPECT_NE(
        server.output().find("SERVER: listening on UDP port " + std::to_string(port) + " as \"Band Room\""),
        std::string::npos);

    ProtocolPeer p(port);
    EXPECT_GT(join(p, "pw", "Dee", "band room"), 0);
    EXPECT_TRUE(test::waitUntil([&] { return server.output().find("Dee") != std::string::npos; }, 5s));

    server.signal(SIGTERM);
    EXPECT_EQ(rejectionOf(p), "The host closed the server.");
    const auto code = server.waitForExit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);

    // bad arguments, and a port that is taken
    UdpSocket holder;
    std::string e;
    ASSERT_TRUE(holder.open(0, e));
    struct Case
    {
        std::vector<std::string> args;
        int code;
        std::string output;
    };
    const Case cases[] = {
        { { "--server" }, 2, "usage: Ensemblo --server --name NAME" },
        { { "--server", "--name", "X", "--max-players", "17" }, 2, "usage:" },
        { { "--server", "--name", "X", "--port", "abc" }, 2, "usage:" },
        { { "--server", "--name", "X", "--bogus", "1" }, 2, "usage:" },
        { { "--server", "--name", "X", "--port", std::to_string(holder.localPort()) },
          1,
          "SERVER: Port " + std::to_string(holder.localPort()) + " is already in use" },
    };
    for (const auto& c : cases)
    {
        auto bad = o;
        bad.args = { ENSEMBLO_APP_PATH };
        bad.args.insert(bad.args.end(), c.args.begin(), c.args.end());
        test::TestProcess run(bad);
        const auto exit = run.waitForExit(20s);
        ASSERT_TRUE(exit.has_value());
        std::string args;
        for (const auto& a : c.args)
            args += a + " ";
        std::ifstream errors(home.path() + "/err.txt");
        const std::string errorText((std::istreambuf_iterator<char>(errors)),
                                    std::istreambuf_iterator<char>());
        EXPECT_EQ(*exit, c.code) << args << "\n" << run.output() << errorText;
        EXPECT_NE(run.output().find(c.output), std::string::npos) << run.output();
    }
}

} // namespace kt

namespace kt
{

// A flood of malformed datagrams (100,000 a second for 10 s, from another loopback address)
// while four members stream: the members' audio still gets through and the server still
// answers.
// A headless server never connects to an X server, even when DISPLAY names one (the framework's
// desktop would, and one that is unset means ":0" to it): the desktop session ending under it —
// here its X server stopping — must not take the band's server down.
TEST(HeadlessServer, OutlivesTheDesktopSession)
{
    auto x = std::make_unique<test::XvfbServer>();
    ASSERT_TRUE(x->isRunning());
    test::TempDir home;
    const int port = test::freeUdpPort();
    auto o = headlessServer(home, { "--name", "Band Room", "--port", std::to_string(port) });
    o.unsetEnv.clear();
    o.env["DISPLAY"] = x->getDisplay();
    test::TestProcess server(o);
    ASSERT_TRUE(
        test::waitUntil([&] { return server.output().find("SERVER: listening") != std::string::npos; }, 20s))
        << server.output();

    x.reset(); // the session ends
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(server.isRunning());
    server.signal(SIGTERM);
    const auto code = server.waitForExit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << server.output();
}

TEST(JamServer, SurvivesAFloodOfMalformedDatagrams)
{
    using namespace std::chrono_literals;
    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Jam", "secret", 0, 8 }, error)) << error;
    const auto target = Endpoint::fromIPv4(0x7f000001, server.getPort());

    std::vector<std::unique_ptr<test::ProtocolPeer>> members;
    for (int i = 0; i < 4; ++i)
    {
        members.push_back(std::make_unique<test::ProtocolPeer>(server.getPort()));
        ASSERT_GT(join(*members.back(), "secret", "M" + std::to_string(i), ""), 0);
    }

    // the flood comes from 127.0.0.2
    const int flooder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_EQ(::bind(flooder, (const sockaddr*) &local, sizeof(local)), 0);

    const auto seed = (unsigned) std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::atomic<bool> running { true }, flooding { true };
    std::atomic<int64_t> floodSent { 0 };
    std::thread flood(
        [&]
        {
            std::mt19937 rng(seed);
            std::vector<std::vector<uint8_t>> kinds;
            kinds.push_back({ 'K', 'T', 'M' });                                        // too short
            kinds.push_back({ 'X', 'T', 'M', '1', 1, 1, 0 });                          // wrong magic
            kinds.push_back({ 'K', 'T', 'M', '1', 1, 1 });                             // Hello cut short
            kinds.push_back({ 'K', 'T', 'M', '1', 3, 0, 0 });                          // Auth cut short
            kinds.push_back({ 'K', 'T', 'M', '1', 10, 1, 2, 3 });                      // audio below 16 bytes
            kinds.push_back({ 'K', 'T', 'M', '1', 9, 255, 255, 255, 255 });            // absurd counts
            kinds.push_back({ 'K', 'T', 'M', '1', 11, 0, 0, 0, 0, 0, 0, 0xff, 0xff }); // chat from nobody
            std::vector<uint8_t> random(1400);
            const auto start = std::chrono::steady_clock::now();
            for (int slice = 0; flooding.load() && slice < 1000; ++slice) // 10 ms slices of 1000 datagrams
            {
                for (int i = 0; i < 1000; ++i)
                {
                    const std::vector<uint8_t>* d = &kinds[rng() % kinds.size()];
                    if (rng() % 4 == 0)
                    {
                        random.resize(rng() % 1400);
                        for (auto& b : random)
                            b = (uint8_t) rng();
                        d = &random;
                    }
                    ::sendto(flooder, d->data(), d->size(), MSG_NOSIGNAL, (const sockaddr*) &target.addr,
                             sizeof(sockaddr_in));
                    ++floodSent;
                }
                std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (slice + 1)));
            }
        });

    std::atomic<int64_t> received { 0 };
    std::thread receiver(
        [&]
        {
            uint8_t buffer[UdpSocket::receiveBufferBytes];
            while (running.load())
                for (auto& m : members)
                {
                    Endpoint from;
                    while (m->socket.receive(buffer, sizeof(buffer), from, 0) > 0)
                        if (buffer[4] == (uint8_t) PacketType::AudioFrame)
                            ++received;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
        });

    std::vector<uint8_t> frame(16 + 240, 0x11);
    const int ticks = 4000; // 10 s at 400 frames a second
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < ticks; ++t)
    {
        std::this_thread::sleep_until(start + std::chrono::microseconds((int64_t) t * 2500));
        for (auto& m : members)
        {
            writeAudioHeader(frame.data(), AudioHeader { 0, (uint32_t) t, 2, 1, 120 });
            m->sendRaw(frame);
        }
    }
    // the flood ends with the stream (a slow build cannot keep its pace, and members who stop
    // sending are dropped after 6 s)
    flooding = false;
    flood.join();
    std::this_thread::sleep_for(300ms);
    running = false;
    receiver.join();
    ::close(flooder);

    const double expected = ticks * 4.0 * 3.0;
    // 100,000 a second in a plain build; sanitizer builds send what they can
    std::printf("flood: %lld malformed datagrams in 10 s\n", (long long) floodSent.load());
    EXPECT_GT(floodSent.load(), 100'000);
    EXPECT_GT((double) received.load() / expected, 0.99) << received.load() << " of " << expected;

    // still answering (once it has worked through what the flood left in its socket, which takes
    // a while in sanitizer builds): a member's ping and a newcomer's Hello
    auto answers = [&](test::ProtocolPeer& peer, auto&& ask, PacketType reply)
    {
        for (int attempt = 0; attempt < 15; ++attempt)
        {
            ask();
            if (peer.waitFor(reply, 1s).has_value())
                return true;
        }
        return false;
    };
    members[0]->drain();
    EXPECT_TRUE(answers(
        *members[0],
        [&] {
            members[0]->send(PacketType::Ping, PingPacket { 1, 1.0f, 1.0f });
        },
        PacketType::Pong));
    test::ProtocolPeer newcomer(server.getPort());
    EXPECT_TRUE(answers(
        newcomer,
        [&] {
            newcomer.send(PacketType::Hello, HelloPacket { 1, "" });
        },
        PacketType::Challenge));
}

} // namespace kt
