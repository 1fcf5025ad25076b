/*
 * Maps the jam port on the router. run() finds the local address, multicasts an SSDP search for
 * each gateway kind, and fetches the description at each reply's location until a WAN connection
 * service turns up or discoveryMs passes. It then requests AddPortMapping; on acceptance it
 * records the control URL, service type and port that unmap() later needs for DeletePortMapping,
 * and asks for the external address. A missing or private router address is replaced by an answer
 * from the public services, and the result is posted to the message thread.
 */
#include "discovery/PortMapper.h"
#include "text/OutsideText.h"

#include "discovery/HttpFetch.h"
#include "net/UdpSocket.h"

#include <array>
#include <optional>

#include <arpa/inet.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <sstream>

namespace kt
{
namespace
{
// Each of these is sent as the ST of its own M-SEARCH, so gateways of any of the three kinds
// answer.
const char* const searchTargets[] = { "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                      "urn:schemas-upnp-org:service:WANIPConnection:1",
                                      "urn:schemas-upnp-org:device:InternetGatewayDevice:2" };

// The interface that carries the default route, from the kernel's routing table.
std::string defaultRouteInterface()
{
    // After the header line, each route line starts with the interface name and the destination in
    // hex; the default route is the one whose destination is "00000000". An unreadable file yields
    // no lines and an empty name.
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // header
    while (std::getline(routes, line))
    {
        std::istringstream fields(line);
        std::string name, destination;
        if (fields >> name >> destination && destination == "00000000")
            return name;
    }
    return {};
}

// Four dotted numbers 0 … 255, or nothing.
std::optional<std::array<int, 4>> dottedQuad(const juce::String& ip)
{
    const auto parts = juce::StringArray::fromTokens(ip, ".", "");
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> n {};
    for (int i = 0; i < 4; ++i)
    {
        const auto& p = parts[i];
        if (p.isEmpty() || p.length() > 3 || !p.containsOnly("0123456789"))
            return std::nullopt;
        n[(size_t) i] = p.getIntValue();
        if (n[(size_t) i] > 255)
            return std::nullopt;
    }
    return n;
}

// The element's own text (the framework keeps it in text children).
juce::String textOf(const juce::XmlElement* e)
{
    // getAllSubText gathers the text of every descendant; trim drops the whitespace that surrounds
    // it in pretty-printed descriptions.
    return e != nullptr ? e->getAllSubText().trim() : juce::String();
}

std::optional<PortMapper::Service> searchServices(const juce::XmlElement& e, const juce::String& base)
{
    if (e.getTagName() == "service")
    {
        const auto type = textOf(e.getChildByName("serviceType"));
        const auto control = textOf(e.getChildByName("controlURL"));
        if ((type.contains("WANIPConnection") || type.contains("WANPPPConnection")) && control.isNotEmpty())
        {
            const auto url = control.startsWith("http")
                                 ? control
                                 : base + (control.startsWithChar('/') ? "" : "/") + control;
            return PortMapper::Service { url, type };
        }
    }
    for (const auto* child : e.getChildIterator())
        if (auto found = searchServices(*child, base))
            return found;
    return std::nullopt;
}
} // namespace

PortMapper::PortMapper() : juce::Thread("Ensemblo UPnP")
{
}

PortMapper::~PortMapper()
{
    // The thread is stopped before unmap() so that an attempt still running is not writing the
    // mapping fields; unmap() then sends its own blocking request.
    stopThread(4000);
    unmap();
}

juce::String PortMapper::getLocalIPv4()
{
    struct Candidate
    {
        std::string name, address;
    };
    std::vector<Candidate> candidates;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0)
    {
        for (auto* i = list; i != nullptr; i = i->ifa_next)
        {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
                continue;
            if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof(text));
            // Link-local 169.254.x addresses are skipped, since a router cannot forward to them.
            if (std::string(text).rfind("169.254.", 0) == 0)
                continue;
            candidates.push_back({ i->ifa_name, text });
        }
        freeifaddrs(list);
    }
    if (candidates.empty())
        return "127.0.0.1";
    // "en0" is preferred first, then the interface carrying the default route, and then the first
    // candidate found.
    for (const auto& c : candidates)
        if (c.name == "en0")
            return c.address;
    const auto routed = defaultRouteInterface();
    for (const auto& c : candidates)
        if (c.name == routed)
            return c.address;
    return candidates.front().address;
}

juce::String PortMapper::fetchPublicIP(const juce::StringArray& services)
{
    for (const auto& service : services)
    {
        HttpRequest request;
        request.url = juce::URL(service);
        request.connectTimeoutMs = 4000;
        request.totalTimeoutMs = 6000;
        // A plain address answer is short, so 256 bytes is enough; anything longer is cut off and
        // then fails the dotted-quad check.
        request.maxBytes = 256;
        const auto answer = request.perform();
        const auto text = OutsideText::lenient(answer.body.data(), answer.body.size()).trim();
        if (dottedQuad(text) && text != "0.0.0.0") // digits and dots only, four numbers up to 255
            return text;
    }
    return {};
}

bool PortMapper::isUsablePublicAddress(const juce::String& ip)
{
    const auto n = dottedQuad(ip.trim());
    if (!n)
        return false;
    const int a = (*n)[0], b = (*n)[1];
    return !(a == 0 || a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31)
             || (a == 100 && b >= 64 && b <= 127));
}

juce::String PortMapper::soap(const juce::String& controlUrl, const juce::String& serviceType,
                              const juce::String& action, const juce::String& arguments, bool& ok)
{
    // The action names the u: element in the service type's namespace, and the arguments are
    // placed inside it as given, already formatted as XML.
    const auto envelope = juce::String("<?xml version=\"1.0\"?>\r\n")
                          + "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:"
                          + action + " xmlns:u=\"" + serviceType + "\">" + arguments + "</u:" + action
                          + "></s:Body></s:Envelope>";
    HttpRequest request;
    request.url = juce::URL(controlUrl);
    request.method = "POST";
    // The SOAPAction header must be the service type and the action joined by '#', in quotes.
    request.headers =
        "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + serviceType + "#" + action + "\"";
    request.body = juce::MemoryBlock(envelope.toRawUTF8(), envelope.getNumBytesAsUTF8());
    request.connectTimeoutMs = 3000;
    request.totalTimeoutMs = 6000;
    const auto answer = request.perform();
    // Only a 200 counts as success, but the body is returned in every case, so a fault answer can
    // still be read.
    ok = answer.status == 200;
    return OutsideText::lenient(answer.body.data(), answer.body.size());
}

std::optional<PortMapper::Service> PortMapper::findService(const juce::XmlElement& description,
                                                           const juce::String& location)
{
    // scheme, "//" and host of the location, unless the description names its own base
    auto base = location.upToFirstOccurrenceOf("//", true, false)
                + location.fromFirstOccurrenceOf("//", false, false).upToFirstOccurrenceOf("/", false, false);
    const auto urlBase = textOf(description.getChildByName("URLBase"));
    if (urlBase.isNotEmpty())
    {
        base = urlBase;
        // Trailing slashes are removed so that the join in searchServices adds exactly one.
        while (base.endsWithChar('/'))
            base = base.dropLastCharacters(1);
    }
    return searchServices(description, base);
}

void PortMapper::run()
{
    Result r;
    r.port = port;
    r.localIp = getLocalIPv4();

    std::optional<Service> service;
    UdpSocket socket;
    std::string error;
    // Port 0 lets the system choose the source port. If the socket cannot open, discovery is
    // skipped and the result becomes "No UPnP router found".
    if (socket.open(0, error))
    {
        for (const char* target : searchTargets)
        {
            const auto search = juce::String("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                             "MAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ")
                                + target + "\r\n\r\n";
            socket.send(search.toRawUTF8(), search.getNumBytesAsUTF8(), config.ssdpTarget);
        }

        const double deadline = juce::Time::getMillisecondCounterHiRes() + config.discoveryMs;
        // The loop ends at the first usable service. Each receive waits at most 200 ms, so an exit
        // request is noticed promptly. Replies with no location, or whose description does not
        // parse, are skipped.
        while (!service && !threadShouldExit())
        {
            const double left = deadline - juce::Time::getMillisecondCounterHiRes();
            if (left <= 0.0)
                break;
            char buffer[2048];
            Endpoint from;
            const int n = socket.receive(buffer, 2047, from, (int) juce::jmin(200.0, left));
            if (n <= 0)
                continue;
            juce::String location;
            for (const auto& line : juce::StringArray::fromLines(OutsideText::lenient(buffer, (size_t) n)))
                if (line.startsWithIgnoreCase("location:"))
                {
                    location = line.fromFirstOccurrenceOf(":", false, false).trim();
                    break;
                }
            if (location.isEmpty())
                continue;

            HttpRequest fetch;
            fetch.url = juce::URL(location);
            fetch.connectTimeoutMs = 3000;
            fetch.totalTimeoutMs = 4000;
            // The deadline is checked only between replies, so a description fetch in progress
            // runs to its own time-outs.
            const auto answer = fetch.perform();
            const auto description =
                OutsideText::parseDocument(answer.body.data(), answer.body.size());
            if (description != nullptr)
                service = findService(*description, location);
        }
    }

    const auto portText = juce::String(port);
    if (service)
    {
        bool accepted = false;
        // The external and internal ports are the same. The empty remote host means any sender,
        // and lease 0 asks for no expiry.
        soap(service->controlUrl, service->serviceType, "AddPortMapping",
             "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + portText
                 + "</NewExternalPort><NewProtocol>UDP</NewProtocol><NewInternalPort>" + portText
                 + "</NewInternalPort><NewInternalClient>" + r.localIp
                 + "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>Ensemblo"
                   "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>",
             accepted);
        if (accepted)
        {
            r.ok = true;
            // These are stored only after acceptance, so unmap() and hasMapping() refer only to a
            // mapping the router agreed to.
            controlUrl = service->controlUrl;
            serviceType = service->serviceType;
            mappedPort = port;
            bool answered = false;
            const auto text = soap(controlUrl, serviceType, "GetExternalIPAddress", {}, answered);
            // The address is the text between the NewExternalIPAddress tags. If those tags are
            // missing, it comes out empty and the fallback below applies.
            if (answered)
                r.publicIp = text.fromFirstOccurrenceOf("<NewExternalIPAddress>", false, false)
                                 .upToFirstOccurrenceOf("</NewExternalIPAddress>", false, false)
                                 .trim();
            r.message = "Router port " + portText + " opened automatically (UPnP).";
        }
        else
        {
            r.message = "Your router refused automatic port opening. Forward UDP port " + portText + " to "
                        + r.localIp + " for bandmates outside your network.";
        }
    }
    else
    {
        r.message = "No UPnP router found. For bandmates outside your network, forward UDP port " + portText
                    + " to " + r.localIp + " on your router.";
    }

    if (r.publicIp.isEmpty() || !isUsablePublicAddress(r.publicIp))
    {
        const auto fromRouter = r.publicIp;
        const auto fromService = threadShouldExit() ? juce::String() : fetchPublicIP(config.publicIpServices);
        // The carrier-grade NAT warning needs a mapping that worked, an address from the router
        // and one from a service, and the two to differ.
        if (fromService.isNotEmpty() && fromRouter.isNotEmpty() && fromRouter != fromService && r.ok)
            r.message << " Warning: your ISP uses carrier-grade NAT, so outside players may not reach you.";
        // a private address from the router is no use to bandmates outside
        r.publicIp = fromService;
    }

    socket.close();
    // The completion is copied into the posted call, and the call checks it for emptiness. Nothing
    // is posted once the thread has been asked to exit.
    if (!threadShouldExit())
        juce::MessageManager::callAsync(
            [done = completion, r]
            {
                if (done)
                    done(r);
            });
}

void PortMapper::unmap()
{
    // Nothing is sent when no mapping was made. mappedPort is cleared after the request whatever
    // the router answers.
    if (mappedPort == 0)
        return;
    bool ok = false;
    soap(controlUrl, serviceType, "DeletePortMapping",
         "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + juce::String(mappedPort)
             + "</NewExternalPort><NewProtocol>UDP</NewProtocol>",
         ok);
    mappedPort = 0;
}

} // namespace kt
