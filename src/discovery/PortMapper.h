#pragma once

#include "net/Endpoint.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>

namespace kt
{

/**
    Opens the jam server's UDP port on the local network's router: finds an Internet gateway with
    SSDP, asks it over UPnP to forward the port, asks for the public address (checking it for
    carrier-grade NAT, with a public what-is-my-address service as the fallback), and reports one
    result with a sentence for the player. unmap() removes the forwarding again. One attempt per
    start of the thread.
*/
class PortMapper : public juce::Thread
{
public:
    struct Result
    {
        bool ok = false;
        juce::String publicIp, localIp, message;
        int port = 0;
    };

    /** Where the program looks: the SSDP group, the public-address services, and how long it
        waits for routers. Tests point these at their own servers. */
    struct Config
    {
        Endpoint ssdpTarget = Endpoint::resolve("239.255.255.250", 1900);
        juce::StringArray publicIpServices { "https://api.ipify.org", "https://ipv4.icanhazip.com" };
        int discoveryMs = 2500;
    };

    PortMapper();
    ~PortMapper() override;

    Config config;
    int port = 0;                                  ///< set before each start
    std::function<void(const Result&)> completion; ///< called on the message thread

    /** One attempt, ending with the completion. */
    void run() override;

    /** Removes the forwarding of the last successful attempt, if any. Message thread. */
    void unmap();

    bool hasMapping() const noexcept { return mappedPort != 0; }

    /** This machine's address on its network: an interface that is up, not loopback, IPv4 and
        not link-local (169.254.x); "en0" when it exists, else the one carrying the default
        route, else the first; "127.0.0.1" when there is none. */
    static juce::String getLocalIPv4();

    /** The first usable answer of the services (a plain dotted IPv4 address), or empty. */
    static juce::String fetchPublicIP(const juce::StringArray& services);

    /** Whether a router's idea of the public address can be used as one: four dotted numbers, not
        in 0/8, 10/8, 192.168/16, 172.16/12 or the carrier-grade 100.64/10. */
    static bool isUsablePublicAddress(const juce::String& ip);

    /** One UPnP control request; `ok` is whether the answer's status was 200. Blocking. */
    static juce::String soap(const juce::String& controlUrl, const juce::String& serviceType,
                             const juce::String& action, const juce::String& arguments, bool& ok);

    /** The control URL and service type of the first WANIPConnection or WANPPPConnection service
        in a device description fetched from `location` (depth-first, in document order). */
    struct Service
    {
        juce::String controlUrl, serviceType;
    };
    static std::optional<Service> findService(const juce::XmlElement& description,
                                              const juce::String& location);

private:
    juce::String controlUrl, serviceType;
    int mappedPort = 0;
};

} // namespace kt
