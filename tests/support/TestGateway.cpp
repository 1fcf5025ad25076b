/*
 * Emulates a UPnP internet gateway on loopback for tests. A responder thread reads datagrams from
 * the UDP socket, counts each one containing M-SEARCH and answers it with an SSDP reply that
 * points at the HTTP server's description. The HTTP server sends every request to handle. handle
 * serves the description or a broken variant chosen by Options::answer, records each control POST
 * under the mutex and answers it with a SOAP envelope. The destructor joins the responder before
 * stopping the HTTP server.
 */
#include "TestGateway.h"

namespace kt::test
{

TestGateway::TestGateway(Options o)
    : options(std::move(o)), http([this](const minihttp::Request& r) { return handle(r); })
{
    std::string error;
    // Port 0 lets the system pick a free UDP port, which ssdpEndpoint reports.
    ssdp.open(0, error);
    responder = std::thread(
        [this]
        {
            char buffer[2048];
            while (!stopping)
            {
                Endpoint from;
                // One byte of the buffer is held back. The loop rechecks stopping each time
                // receive returns, so the destructor's join waits for the current receive to end.
                const int n = ssdp.receive(buffer, sizeof(buffer) - 1, from, 100);
                if (n <= 0 || std::string(buffer, (size_t) n).find("M-SEARCH") == std::string::npos)
                    continue;
                ++searchCount;
                std::string answer =
                    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                    "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nUSN: uuid:test\r\n";
                // noLocation drops only the Location header; the reply still ends with the blank
                // line.
                if (options.answer != Answer::noLocation)
                    answer +=
                        "Location: http://127.0.0.1:" + std::to_string(http.port()) + "/rootDesc.xml\r\n";
                answer += "\r\n";
                ssdp.send(answer.data(), answer.size(), from);
            }
        });
}

TestGateway::~TestGateway()
{
    // The responder is stopped first, so no SSDP answer naming the HTTP port is built after the
    // server has stopped.
    stopping = true;
    if (responder.joinable())
        responder.join();
    http.stop();
}

Endpoint TestGateway::ssdpEndpoint() const
{
    return Endpoint::resolve("127.0.0.1", ssdp.localPort());
}

std::vector<TestGateway::Call> TestGateway::calls() const
{
    const std::lock_guard<std::mutex> l(lock);
    return recorded;
}

std::string TestGateway::description() const
{
    const std::string type = options.ppp ? "urn:schemas-upnp-org:service:WANPPPConnection:1"
                                         : "urn:schemas-upnp-org:service:WANIPConnection:1";
    const std::string here = "http://127.0.0.1:" + std::to_string(http.port());
    const std::string control = options.absoluteControl ? here + "/ctl/IPConn"
                                : options.urlBase       ? "ctl/IPConn"
                                                        : "/ctl/IPConn";
    std::string xml = "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                      "<specVersion><major>1</major><minor>0</minor></specVersion>";
    if (options.urlBase)
        xml += "<URLBase>" + here + "/</URLBase>";
    xml += "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
           "<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
           "<controlURL>/ctl/L3F</controlURL></service></serviceList>"
           "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
           "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
           "<serviceList><service><serviceType>"
           + type + "</serviceType><serviceId>urn:upnp-org:serviceId:WANConn1</serviceId>";
    // noControlUrl keeps the service entry but leaves out its controlURL element.
    if (options.answer != Answer::noControlUrl)
        xml += "<controlURL>" + control + "</controlURL>";
    xml += "</service></serviceList></device></deviceList></device></deviceList></device></root>";
    return xml;
}

minihttp::Response TestGateway::handle(const minihttp::Request& request)
{
    if (request.method == "GET" && request.path == "/rootDesc.xml")
    {
        // Only endlessDescription sets the Response's last field to true. hugeDescription is a
        // single 40 MiB body of '<'.
        switch (options.answer)
        {
        case Answer::notXml:
            return { 200, "text/xml", "this is not a description", false };
        case Answer::hugeDescription:
            return { 200, "text/xml", std::string(40 * 1024 * 1024, '<'), false };
        case Answer::endlessDescription:
            return { 200, "text/xml", std::string(4096, '<'), true };
        default:
            return { 200, "text/xml", description(), false };
        }
    }
    if (request.method == "POST" && request.path == "/ctl/IPConn")
    {
        Call call;
        call.path = request.path;
        call.body = request.body;
        // Headers are looked up by lower-case name. A missing header is recorded as an empty
        // string.
        const auto soapAction = request.headers.find("soapaction");
        call.soapAction = soapAction != request.headers.end() ? soapAction->second : "";
        const auto contentType = request.headers.find("content-type");
        call.contentType = contentType != request.headers.end() ? contentType->second : "";
        // The action is whatever follows '#' in SOAPAction, with one trailing quote removed. For
        // example, "urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping" becomes
        // AddPortMapping. A header without '#' gives an empty action.
        const auto hash = call.soapAction.find('#');
        call.action = hash == std::string::npos ? "" : call.soapAction.substr(hash + 1);
        if (!call.action.empty() && call.action.back() == '"')
            call.action.pop_back();
        {
            const std::lock_guard<std::mutex> l(lock);
            recorded.push_back(call);
        }
        if (call.action == "AddPortMapping" && options.refuse)
            return {
                500, "text/xml",
                "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                "</s:Fault></s:Body></s:Envelope>",
                false
            };
        // Every other action, including an unknown or empty one, gets a 200 reply named after it.
        // Only GetExternalIPAddress carries content.
        std::string inner;
        if (call.action == "GetExternalIPAddress")
            inner = "<NewExternalIPAddress>" + options.externalIp + "</NewExternalIPAddress>";
        return { 200, "text/xml",
                 "<?xml version=\"1.0\"?><s:Envelope "
                 "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                 "<u:"
                     + call.action + "Response>" + inner + "</u:" + call.action
                     + "Response></s:Body></s:Envelope>",
                 false };
    }
    // Any other method or path gets a 404.
    return { 404, "text/plain", "no", false };
}

} // namespace kt::test
