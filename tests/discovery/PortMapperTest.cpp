/*
 * Drives PortMapper against a fake UPnP gateway and a fake what-is-my-address service, both on
 * loopback. Each Attempt points the mapper's config at the gateway's search endpoint and the
 * service URLs, sets port 47100, starts the mapper's thread, and pumps messages until the
 * completion hands back a Result, timing the whole wait. The cases check the exact AddPortMapping
 * SOAP request, the GetExternalIPAddress call that follows success, and that unmap sends
 * DeletePortMapping only after a success. They also check the no-router result, its timing, and
 * the address checks the mapper uses to decide when to ask the public service.
 */
#include "discovery/PortMapper.h"

#include "MessagePump.h"
#include "MiniHttpServer.h"
#include "TestGateway.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

// A what-is-my-address service on loopback that counts its callers.
struct AddressService
{
    // Counted per request, so a case can tell whether the mapper had to fall back to the service:
    // 0 when the router's own address was accepted, 1 otherwise.
    std::atomic<int> asked { 0 };
    std::string answer;
    // Every request gets a 200 text/plain reply holding the configured answer plus a newline, and
    // bumps the counter first.
    minihttp::Server http { [this](const minihttp::Request&)
                            {
                                ++asked;
                                return minihttp::Response { 200, "text/plain", answer + "\n", false };
                            } };
    explicit AddressService(std::string a) : answer(std::move(a)) {}
    // Built from the port this instance bound, so several services can run side by side, as the
    // bad and good pair in AddressChecks does.
    juce::String url() const { return "http://127.0.0.1:" + juce::String(http.port()) + "/"; }
};

// One mapping run with its outcome and how long it took.
struct Attempt
{
    PortMapper mapper;
    std::optional<PortMapper::Result> result;
    double seconds = 0.0;

    // Config and port are set here, before run starts the thread that reads them.
    Attempt(const Endpoint& ssdp, const juce::StringArray& services)
    {
        mapper.config.ssdpTarget = ssdp;
        mapper.config.publicIpServices = services;
        mapper.port = 47100;
    }

    // Clearing the previous result first makes a second run wait for a fresh completion. The
    // completion is installed before startThread so an early result cannot be lost.
    const PortMapper::Result& run()
    {
        result.reset();
        mapper.completion = [this](const PortMapper::Result& r) { result = r; };
        const double start = juce::Time::getMillisecondCounterHiRes();
        mapper.startThread();
        // Pumping the message loop while waiting lets a completion that is delivered there run.
        // The 20 s limit turns a hang into a test failure instead of a stuck test.
        EXPECT_TRUE(test::pumpMessagesUntil([this] { return result.has_value(); }, 20s));
        seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        // Waits up to 4000 ms for the mapper's thread to stop, so the mapper is idle before the
        // caller looks at the gateway's calls or calls unmap.
        mapper.stopThread(4000);
        // A default Result is returned when no completion came, so callers can still read its
        // fields. The failed EXPECT above has already recorded the problem.
        static const PortMapper::Result none;
        return result ? *result : none;
    }
};

juce::String local()
{
    return PortMapper::getLocalIPv4();
}
} // namespace

// Routers of several kinds: the service found, the port mapped, the public address taken from
// the router or, for a carrier-grade NAT address, from the public service.
TEST(PortMapper, MapsThePortOnTheRouter)
{
    // serviceAsked is how often the address service must be called: once whenever the router gives
    // no usable public address.
    struct Case
    {
        const char* name;
        test::TestGateway::Options gateway;
        bool ok;
        const char* publicIp;
        const char* messageEnd;
        int serviceAsked;
    };
    const juce::String opened = "Router port 47100 opened automatically (UPnP).";
    const juce::String cgnat =
        " Warning: your ISP uses carrier-grade NAT, so outside players may not reach you.";
    // On refusal the message tells the user which local address to forward the port to.
    const juce::String refused = "Your router refused automatic port opening. Forward UDP port 47100 to "
                                 + local() + " for bandmates outside your network.";
    // Default options stand for a WANIPConnection service with a relative control URL and no
    // URLBase. Each flag set below changes one thing about the gateway.
    test::TestGateway::Options ip, ppp, withBase, absolute, refuse, carrierGrade;
    ppp.ppp = true;
    withBase.urlBase = true;
    absolute.absoluteControl = true;
    refuse.refuse = true;
    // The router reports an address that isUsablePublicAddress rejects, so the mapper must ask the
    // service and add the carrier-grade NAT warning.
    carrierGrade.externalIp = "100.72.3.4";
    // When the router's address is usable, the service is never asked. When the router refuses or
    // reports an unusable address, the public address comes from the service instead.
    const Case cases[] = {
        { "WANIPConnection, relative control URL, no URLBase", ip, true, "203.0.113.9", "", 0 },
        { "WANPPPConnection", ppp, true, "203.0.113.9", "", 0 },
        { "relative control URL under URLBase", withBase, true, "203.0.113.9", "", 0 },
        { "absolute control URL", absolute, true, "203.0.113.9", "", 0 },
        { "refused", refuse, false, "198.51.100.20", "", 1 },
        { "carrier-grade NAT", carrierGrade, true, "198.51.100.20", "cgnat", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh gateway and service per case keep the call and request counts starting from
        // zero.
        test::TestGateway gateway(c.gateway);
        AddressService service("198.51.100.20");
        Attempt attempt(gateway.ssdpEndpoint(), { service.url() });
        const auto& r = attempt.run();

        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.port, 47100);
        EXPECT_EQ(r.localIp, local());
        EXPECT_EQ(r.publicIp, c.publicIp);
        EXPECT_EQ(service.asked.load(), c.serviceAsked);
        // Three searches are made whatever the outcome, one per search target.
        EXPECT_EQ(gateway.searches(), 3) << "three search targets";
        // Worked cases: carrierGrade gives opened followed by cgnat, a plain success gives opened
        // alone, and refuse gives refused.
        const auto expected =
            c.ok ? opened + (juce::String(c.messageEnd) == "cgnat" ? cgnat : juce::String()) : refused;
        EXPECT_EQ(r.message, expected);

        const auto calls = gateway.calls();
        ASSERT_GE(calls.size(), 1u);
        const auto serviceType = c.gateway.ppp
                                     ? std::string("urn:schemas-upnp-org:service:WANPPPConnection:1")
                                     : std::string("urn:schemas-upnp-org:service:WANIPConnection:1");
        // The SOAPAction header is the service type and action name joined by '#', wrapped in
        // literal double quotes.
        EXPECT_EQ(calls[0].soapAction, "\"" + serviceType + "#AddPortMapping\"");
        EXPECT_EQ(calls[0].contentType, "text/xml; charset=\"utf-8\"");
        // The whole envelope is compared byte for byte. It holds UDP, the same external and
        // internal port 47100, the local address as the internal client, and lease duration 0.
        EXPECT_EQ(
            calls[0].body,
            "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:AddPortMapping "
            "xmlns:u=\""
                + serviceType
                + "\"><NewRemoteHost></NewRemoteHost><NewExternalPort>47100</NewExternalPort><NewProtocol>UDP"
                  "</NewProtocol><NewInternalPort>47100</NewInternalPort><NewInternalClient>"
                + local().toStdString()
                + "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>Ensemblo"
                  "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration></u:AddPortMapping>"
                  "</s:Body></s:Envelope>");
        // A success makes two calls, AddPortMapping then GetExternalIPAddress. A refusal stops
        // after the first.
        EXPECT_EQ(calls.size(), c.ok ? 2u : 1u);
        if (calls.size() > 1)
        {
            EXPECT_EQ(calls[1].action, "GetExternalIPAddress");
        }

        // unmap removes what was mapped, and only that
        attempt.mapper.unmap();
        // After a success, unmap adds exactly one DeletePortMapping naming the same port and
        // protocol. After a refusal it adds no call at all.
        const auto after = gateway.calls();
        if (c.ok)
        {
            ASSERT_EQ(after.size(), 3u);
            EXPECT_EQ(after[2].action, "DeletePortMapping");
            EXPECT_NE(
                after[2].body.find("<NewExternalPort>47100</NewExternalPort><NewProtocol>UDP</NewProtocol>"),
                std::string::npos);
        }
        else
        {
            EXPECT_EQ(after.size(), calls.size()) << "nothing to remove after a refusal";
        }
        EXPECT_FALSE(attempt.mapper.hasMapping());
    }
}

// No router, or routers whose answers are no use: the no-router result after about 2.5 s, never
// a hang or a crash.
TEST(PortMapper, NoUsableRouter)
{
    // The fallback message still tells the user which local address to forward to.
    const juce::String noRouter =
        "No UPnP router found. For bandmates outside your network, forward UDP port 47100 to " + local()
        + " on your router.";
    struct Case
    {
        const char* name;
        test::TestGateway::Answer answer;
    };
    // Each answer kind is a different way for discovery to fail. All of them must end in the same
    // no-router result.
    const Case cases[] = {
        { "nobody answers", test::TestGateway::Answer::normal },
        { "answers without a location", test::TestGateway::Answer::noLocation },
        { "a description that is not XML", test::TestGateway::Answer::notXml },
        { "a service without a control URL", test::TestGateway::Answer::noControlUrl },
        { "a huge description", test::TestGateway::Answer::hugeDescription },
        { "a description that never ends", test::TestGateway::Answer::endlessDescription },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::TestGateway::Options options;
        options.answer = c.answer;
        test::TestGateway gateway(options);
        const bool silent = std::string(c.name) == "nobody answers";
        // nobody: searches go to a port where nothing listens
        const auto target = silent ? Endpoint::resolve("127.0.0.1", 9) : gateway.ssdpEndpoint();
        AddressService service("not an address");
        Attempt attempt(target, { service.url() });
        const auto& r = attempt.run();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, noRouter);
        EXPECT_EQ(r.publicIp, "") << "the service's answer is not an address";
        // The lower bound shows the mapper waits out its search window before giving up. The upper
        // bound shows that huge or never-ending descriptions cannot stall it.
        EXPECT_GE(attempt.seconds, 2.3);
        EXPECT_LT(attempt.seconds, 12.0);
        // No answer was usable, so no SOAP request may reach the gateway.
        EXPECT_TRUE(gateway.calls().empty());
    }
}

TEST(PortMapper, AddressChecks)
{
    struct Case
    {
        const char* ip;
        bool usable;
    };
    const Case cases[] = { { "203.0.113.9", true }, { "100.72.3.4", false }, { "100.63.0.1", true },
                           { "100.128.0.1", true }, { "10.1.2.3", false },   { "192.168.0.1", false },
                           { "172.16.0.1", false }, { "172.31.9.9", false }, { "172.32.0.1", true },
                           { "0.1.2.3", false },    { "1.2.3", false },      { "1.2.3.4.5", false },
                           { "256.1.1.1", false },  { "a.b.c.d", false },    { "", false } };
    for (const auto& c : cases)
        EXPECT_EQ(PortMapper::isUsablePublicAddress(c.ip), c.usable) << c.ip;

    AddressService bad("0.0.0.0"), good("198.51.100.7");
    EXPECT_EQ(PortMapper::fetchPublicIP({ bad.url(), good.url() }), "198.51.100.7");
    // If no URL gives a usable address, including one that cannot be reached, the result is an
    // empty string.
    EXPECT_EQ(PortMapper::fetchPublicIP({ bad.url(), "http://127.0.0.1:9/" }), "");
    EXPECT_EQ(PortMapper::getLocalIPv4(), "127.0.0.1") << "the test network has only loopback";
}

} // namespace kt
