#pragma once

#include "MiniHttpServer.h"
#include "net/Endpoint.h"
#include "net/UdpSocket.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kt::test
{

/**
    A router for port-mapping tests, on loopback: it answers SSDP searches sent to its UDP port
    with the location of its device description, serves that description over HTTP and takes
    UPnP control requests (AddPortMapping, GetExternalIPAddress, DeletePortMapping), recording
    each one. Its answers can be made wrong in the ways real routers are.
*/
class TestGateway
{
public:
    enum class Answer
    {
        normal,
        noLocation,        ///< SSDP answers without a location line
        notXml,            ///< the description is not XML
        noControlUrl,      ///< the service has no control URL
        hugeDescription,   ///< a description of many megabytes
        endlessDescription ///< a description that never ends
    };

    struct Options
    {
        bool ppp = false;             ///< WANPPPConnection instead of WANIPConnection
        bool urlBase = false;         ///< the description names its base; the control URL is relative to it
        bool absoluteControl = false; ///< the control URL is a whole URL
        bool refuse = false;          ///< AddPortMapping answers with a SOAP fault
        std::string externalIp = "203.0.113.9";
        Answer answer = Answer::normal;
    };

    explicit TestGateway(Options options);
    ~TestGateway();

    /** Where to send SSDP searches. */
    Endpoint ssdpEndpoint() const;
    int httpPort() const { return http.port(); }

    struct Call
    {
        std::string action;     ///< from the SOAPAction header
        std::string soapAction; ///< the header as sent
        std::string contentType;
        std::string body;
        std::string path;
    };
    std::vector<Call> calls() const;
    int searches() const noexcept { return searchCount.load(); }

private:
    minihttp::Response handle(const minihttp::Request& request);
    std::string description() const;

    Options options;
    UdpSocket ssdp;
    std::atomic<bool> stopping { false };
    std::atomic<int> searchCount { 0 };
    mutable std::mutex lock;
    std::vector<Call> recorded;
    minihttp::Server http;
    std::thread responder;
};

} // namespace kt::test
