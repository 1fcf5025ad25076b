/*
 * Tests ServerLocator's invite codes, how it resolves what a player types, its directory client
 * and its listening for LAN advertisements. Invite codes are "EN-" followed by unpadded URL-safe
 * Base64 of the name, address and port on three lines. resolve tries, in order, an invite code, a
 * literal address, the LAN, then the directory; the cases follow that order. The directory tests
 * use a real local DirectoryServer for registration, lookup and expiry, and fake HTTP servers for
 * malformed answers. The LAN tests broadcast advertisements on loopback to two locators sharing
 * one port, and check the error shown when another program holds the port.
 */
#include "discovery/ServerLocator.h"
#include "discovery/HttpFetch.h"

#include "DirectoryServer.h"
#include "FreeUdpPort.h"
#include "MessagePump.h"
#include "MiniHttpServer.h"
#include "TestProcess.h"

#include "net/UdpSocket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

// sizeInBytes counts the terminating null, so one byte is dropped. Then '+' becomes '-', '/'
// becomes '_' and trailing '=' is removed, the form makeInviteCode is expected to produce.
juce::String base64UrlOf(const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    return juce::Base64::toBase64(utf8.getAddress(), utf8.sizeInBytes() - 1)
        .replaceCharacter('+', '-')
        .replaceCharacter('/', '_')
        .trimCharactersAtEnd("=");
}

// A locator that does not listen on the network, looking twice on it.
struct Locator
{
    // Port 0 means the locator does not listen for advertisements; the last test shows it then
    // reports no LAN error.
    ServerLocator locator { 0 };
    Locator()
    {
        // Two tries 10 ms apart stand in for the default 15 tries 100 ms apart, so each LAN miss
        // costs about 20 ms instead of about 1.5 s.
        locator.lanAttempts = 2;
        locator.lanAttemptGapMs = 10;
    }
};

// The exact text shown when neither the LAN nor the directory knows the name.
const juce::String notFound(const juce::String& name)
{
    return "Couldn't find a server called \"" + name
           + "\" on your network.\nIf your bandmate is hosting from another location, paste their invite "
             "code "
             "(starts with EN-) instead.";
}
} // namespace

TEST(InviteCodes, RoundTripsAndBadCodes)
{
    const ServerAddress band { "Band", "203.0.113.7", 47100 };
    const auto code = ServerLocator::makeInviteCode(band);
    EXPECT_EQ(code, "EN-" + base64UrlOf("Band\n203.0.113.7\n47100"));
    EXPECT_FALSE(code.containsChar('='));

    struct Case
    {
        const char* name;
        juce::String code;
        bool usable;
    };
    const auto padded = juce::Base64::toBase64("Jam\n10.0.0.2\n5", 15); // needs padding
    // The prefix is accepted in any case and in the older KT- form, and padding is optional.
    // Undecodable text, fewer than three lines, port 0, a non-numeric port, an empty address or
    // another prefix makes the code unusable.
    const Case cases[] = {
        { "as made", code, true },
        { "lower-case prefix", "en-" + code.substring(3), true },
        { "the older prefix", "KT-" + code.substring(3), true },
        { "padding left off", "EN-" + padded.trimCharactersAtEnd("="), true },
        { "bad Base64", "EN-***not base64***", false },
        { "fewer than three lines", "EN-" + base64UrlOf("Band\n203.0.113.7"), false },
        { "port 0", "EN-" + base64UrlOf("Band\n203.0.113.7\n0"), false },
        { "a port that is not a number", "EN-" + base64UrlOf("Band\n203.0.113.7\nlots"), false },
        { "no address", "EN-" + base64UrlOf("Band\n\n47100"), false },
        { "another prefix", "XX-" + code.substring(3), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto decoded = ServerLocator::decodeInviteCode(c.code);
        EXPECT_EQ(decoded.has_value(), c.usable);
        // The padding case carries a different server, so only its port is checked, below.
        if (decoded && std::string(c.name) != "padding left off")
        {
            EXPECT_EQ(decoded->name, "Band");
            EXPECT_EQ(decoded->address, "203.0.113.7");
            EXPECT_EQ(decoded->port, 47100);
        }
    }
    EXPECT_EQ(ServerLocator::decodeInviteCode("EN-" + padded.trimCharactersAtEnd("="))->port, 5);
}

// What a player types: an invite code, an address, the local network, then the directory.
TEST(JoinResolution, FromWhatThePlayerTypes)
{
    // Port 0 lets the directory choose a free port, read back through port(). The 60 s interval
    // keeps the registration below alive for the whole test.
    DirectoryServer directory(0, "127.0.0.1", 60s);
    ASSERT_TRUE(directory.isRunning());
    const juce::String url = "http://127.0.0.1:" + juce::String(directory.port()) + "/";
    ServerLocator::registerWithDirectory(url, "Band Room", 47123);

    const auto code = ServerLocator::makeInviteCode({ "Band", "203.0.113.7", 47100 });
    struct Case
    {
        const char* name;
        juce::String text;
        bool ok;
        juce::String address;
        int port;
        juce::String error;
    };
    // An address keeps 47100 unless a numeric port follows the colon. In ":999" the whole text
    // stays as the address. A name matches the directory without regard to case. Text that looks
    // like an invite code but does not decode falls through to name lookup.
    const Case cases[] = {
        { "empty", "  ", false, {}, 0, "Enter the server name or invite code." },
        { "an invite code", code, true, "203.0.113.7", 47100, {} },
        { "an invite code behind the scheme", "ensemblo://" + code, true, "203.0.113.7", 47100, {} },
        { "an address", "192.168.1.20", true, "192.168.1.20", 47100, {} },
        { "an address and port", "192.168.1.20:999", true, "192.168.1.20", 999, {} },
        { "a port that is not a number", "192.168.1.20:abc", true, "192.168.1.20", 47100, {} },
        { "only a port", ":999", true, ":999", 999, {} },
        { "a name with a space, from the directory", "band room", true, "127.0.0.1", 47123, {} },
        { "a name found nowhere", "Garage", false, {}, 0, notFound("Garage") },
        { "a broken invite code is a name", "EN-AAAA", false, {}, 0, notFound("EN-AAAA") },
    };
    Locator l;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // resolve blocks until an answer: LAN tries first, then the directory at url.
        const auto r = l.locator.resolve(c.text, url);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.server.address, c.address);
        EXPECT_EQ(r.server.port, c.port);
        EXPECT_EQ(r.error, c.error);
    }

    // no directory: not found
    EXPECT_EQ(l.locator.resolve("Band Room", {}).error, notFound("Band Room"));

    // in the background, with the answer on the message thread
    std::optional<ServerLocator::Resolution> background;
    // The callback is delivered through the message loop, so the test pumps messages until it
    // fires.
    l.locator.resolveInBackground("192.168.1.20:5000", {}, [&](const auto& r) { background = r; });
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return background.has_value(); }, 5s));
    EXPECT_EQ(background->server.port, 5000);
}

// A name not on the network is looked for 15 times, 100 ms apart, before the directory.
TEST(JoinResolution, TheNetworkIsGivenOneAndAHalfSeconds)
{
    // This locator keeps the default tries, so a miss takes 15 × 100 ms, about 1.5 s. The bounds
    // of 1.35 s and 3 s allow for timer slack.
    ServerLocator locator(0);
    const double start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE(locator.resolve("Garage", {}).ok);
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    EXPECT_GE(seconds, 1.35);
    EXPECT_LT(seconds, 3.0);
}

// Directory answers good and bad; registration's request; expiry after three missed registrations.
TEST(Directory, LookupsAndRegistrations)
{
    DirectoryServer directory(0, "127.0.0.1", 500ms); // forgotten after 1.5 s without registering
    ASSERT_TRUE(directory.isRunning());
    const juce::String url = "http://127.0.0.1:" + juce::String(directory.port());

    // Extra trailing slashes on the directory URL are tolerated. The lookup ignores case and
    // returns the name as it was asked for.
    ServerLocator::registerWithDirectory(url + "///", "Late Night", 47200);
    auto found = ServerLocator::lookupDirectory(url, "late night");
    EXPECT_EQ(found.name, "late night");
    EXPECT_EQ(found.address, "127.0.0.1");
    EXPECT_EQ(found.port, 47200);

    // A miss gives an empty address with port 47100 as the default.
    const auto missing = ServerLocator::lookupDirectory(url, "Nobody");
    EXPECT_EQ(missing.address, "");
    EXPECT_EQ(missing.port, 47100);

    // a registration nested a hundred thousand deep is turned away, and the directory goes on
    HttpRequest deep;
    deep.url = juce::URL(url + "/register");
    deep.method = "POST";
    // 100 000 nested '[' must be refused with status 400, not crash the parser; the lookup after
    // it shows the directory still answers.
    const std::string brackets(100000, '[');
    deep.body = juce::MemoryBlock(brackets.data(), brackets.size());
    EXPECT_EQ(deep.perform().status, 400);
    EXPECT_EQ(ServerLocator::lookupDirectory(url, "Late Night").port, 47200);

    std::this_thread::sleep_for(1700ms); // three registrations missed
    EXPECT_EQ(ServerLocator::lookupDirectory(url, "Late Night").address, "");

    // what a registration sends
    minihttp::Request seen;
    // Records the last request it receives and answers with a default Response.
    minihttp::Server recorder(
        [&](const minihttp::Request& r)
        {
            seen = r;
            return minihttp::Response {};
        });
    // The quotes in the name must come through JSON escaping intact, and the port must be sent as
    // a JSON integer.
    ServerLocator::registerWithDirectory("http://127.0.0.1:" + juce::String(recorder.port()), "Band \"A\"",
                                         47101);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/register");
    EXPECT_EQ(seen.headers["content-type"], "application/json");
    const auto body = juce::JSON::parse(juce::String(seen.body));
    EXPECT_EQ(body["name"].toString(), "Band \"A\"");
    EXPECT_TRUE(body["port"].isInt());
    EXPECT_EQ((int) body["port"], 47101);
}

TEST(Directory, AnswersThatAreNoUse)
{
    struct Case
    {
        const char* name;
        minihttp::Response answer;
    };
    // Each answer must give an empty result. The cases are: HTML, JSON that is not an object, a 20
    // MiB body, a body that never ends, and a port that overflows a 64-bit signed integer.
    const Case cases[] = {
        { "not JSON", { 200, "text/html", "<html>hello</html>", false } },
        { "an array", { 200, "application/json", "[1, 2]", false } },
        { "a number", { 200, "application/json", "42", false } },
        { "huge", { 200, "application/json", std::string(20 * 1024 * 1024, '['), false } },
        { "never ending", { 200, "application/json", std::string(1024, ' '), true } },
        { "a port of twenty digits",
          { 200, "application/json", "{'host': \"10.0.0.1\", 'port': 13000000000000000001}", false } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        minihttp::Server server([&](const minihttp::Request&) { return c.answer; });
        const double start = juce::Time::getMillisecondCounterHiRes();
        const auto r =
            ServerLocator::lookupDirectory("http://127.0.0.1:" + juce::String(server.port()), "Band");
        EXPECT_EQ(r.address, "");
        EXPECT_EQ(r.port, 47100);
        // Shows that no bad answer, the endless one included, can hold a lookup past 12 s.
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 12000.0);
    }

    // a directory that is down
    const auto down = ServerLocator::lookupDirectory("http://127.0.0.1:9", "Band");
    EXPECT_EQ(down.address, "");
    ServerLocator::registerWithDirectory("http://127.0.0.1:9", "Band", 47100); // silently nothing
}

namespace
{
// Advertisements broadcast on loopback (127.255.255.255 is the loopback network's broadcast
// address, which the test's network has), as a hosting program sends them on a local network.
struct LoopbackAdvertiser
{
    UdpSocket socket;
    Endpoint target;

    explicit LoopbackAdvertiser(int port)
    {
        std::string error;
        EXPECT_TRUE(socket.open(0, error)) << error;
        const int yes = 1;
        ::setsockopt(socket.nativeHandle(), SOL_SOCKET, SO_BROADCAST, &yes, sizeof(yes));
        target = Endpoint::resolve("127.255.255.255", port);
    }

    void send(const std::string& text) { socket.send(text.data(), text.size(), target); }
};

} // namespace

// Two programs on one computer (a second player testing locally) both list a server advertised
// on the local network; advertisements that are no use are still left out.
TEST(LanServers, EveryListenerOnOneComputerHearsTheAdvertisements)
{
    const int port = test::freeUdpPort();
    ASSERT_GT(port, 0);
    // Both locators bind the same port. Empty errors show that the second did not fail to bind.
    ServerLocator first(port), second(port);
    EXPECT_EQ(first.getLanError(), "");
    EXPECT_EQ(second.getLanError(), "");

    LoopbackAdvertiser advertiser(port);
    // Exactly one server must be listed, so the port-0, blank-name and foreign-tag advertisements
    // all have to be filtered out.
    const auto listsIt = [](const ServerLocator& l)
    {
        const auto servers = l.getLanServers();
        return servers.size() == 1 && servers[0].name == "Band Room" && servers[0].address == "127.0.0.1"
               && servers[0].port == 47123;
    };
    // sent again at every look (every 20 ms), as an advertiser repeats itself
    const bool both = test::waitUntil(
        [&]
        {
            advertiser.send(
                "<com.kiptune.server.v1 id='a1' name='Band Room' address='127.0.0.1' port='47123'/>");
            advertiser.send("<com.kiptune.server.v1 id='b1' name='zero port' address='127.0.0.1' port='0'/>");
            advertiser.send("<com.kiptune.server.v1 id='b2' name='  ' address='127.0.0.1' port='47001'/>");
            advertiser.send("<another.service id='b3' name='Other' address='127.0.0.1' port='47002'/>");
            return listsIt(first) && listsIt(second);
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(both) << "first lists " << first.getLanServers().size() << ", second lists "
                      << second.getLanServers().size();
}

// A program that holds the port without sharing it leaves nothing to hear; the locator says why.
TEST(LanServers, APortHeldByAnotherProgramIsExplained)
{
    // This socket is bound without any sharing option, so a locator cannot join the port.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    ASSERT_EQ(::bind(s, (const sockaddr*) &local, sizeof(local)), 0);
    socklen_t length = sizeof(local);
    ::getsockname(s, (sockaddr*) &local, &length);
    const int port = ntohs(local.sin_port);

    ServerLocator locator(port);
    // The error names the port so the user can tell which one is blocked.
    EXPECT_TRUE(locator.getLanError().contains("port " + juce::String(port))) << locator.getLanError();
    EXPECT_TRUE(locator.getLanServers().empty());
    EXPECT_EQ(ServerLocator(0).getLanError(), "") << "a locator that was not asked to listen";
    ::close(s);
}

} // namespace kt
