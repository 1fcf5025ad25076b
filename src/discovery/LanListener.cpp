/*
 * The constructor opens and binds a shared UDP socket, and it starts the background thread only
 * when that succeeds; otherwise it leaves a sentence in error. The thread polls the socket in 200
 * ms slices, hands each plausibly sized datagram to handle(), and after every slice drops the
 * services not heard for forgetAfterMs. handle() parses the XML and updates or inserts by instance
 * id, keeping the list sorted. getServices() copies the list under the same lock.
 */
#include "discovery/LanListener.h"
#include "text/OutsideText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kt
{

LanListener::LanListener(const juce::String& type, int port)
    : juce::Thread("Ensemblo LAN listener"), serviceType(type)
{
    // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
    {
        error = "Servers on your local network can't be listed: no network socket could be opened ("
                + juce::String(std::strerror(errno)) + ").";
        return;
    }

    // Advertisements are broadcasts: every socket that shares the port gets its own copy, so any
    // number of programs on this computer can listen at once.
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));

    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons((uint16_t) port);
    // A port outside 1 … 65535 takes the same failure path as a failed bind. EADDRINUSE gets its
    // own sentence because it means another holder that does not share the port.
    if (port < 1 || port > 65535 || ::bind(s, (const sockaddr*) &local, sizeof(local)) != 0)
    {
        const int why = errno;
        error =
            why == EADDRINUSE
                ? "Servers on your local network can't be listed: another program on this computer holds UDP "
                  "port "
                      + juce::String(port)
                      + " and doesn't share it. Close it (or an older Ensemblo) and start Ensemblo again."
                : "Servers on your local network can't be listed: UDP port " + juce::String(port)
                      + " could not be opened (" + juce::String(std::strerror(why)) + ").";
        ::close(s);
        return;
    }

    // fd is set only after a successful bind, so isListening() is false on every failure path and
    // the thread never runs without a socket.
    fd = s;
    startThread(juce::Thread::Priority::background);
}

LanListener::~LanListener()
{
    // The thread returns from poll at least every 200 ms, so it sees the exit request well within
    // this wait.
    stopThread(2000);
    if (fd >= 0)
        ::close(fd);
}

std::vector<LanListener::Service> LanListener::getServices() const
{
    const juce::ScopedLock sl(lock);
    return services;
}

void LanListener::run()
{
    // The buffer is one byte larger than the limit. With MSG_TRUNC, recv reports the datagram's
    // true length, so anything longer than maxAdvertisementBytes yields n above it and is skipped.
    char buffer[maxAdvertisementBytes + 1];
    while (!threadShouldExit())
    {
        pollfd ready { fd, POLLIN, 0 };
        if (::poll(&ready, 1, 200) > 0 && (ready.revents & POLLIN) != 0)
        {
            // MSG_TRUNC: the datagram's whole length, so that an oversized one is recognised
            const auto n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT | MSG_TRUNC);
            // Datagrams of 10 bytes or fewer are ignored along with oversized ones.
            if (n > 10 && n <= maxAdvertisementBytes)
                handle(buffer, (int) n);
        }

        // Pruning runs on every pass, with or without a datagram. The unsigned subtraction
        // survives the counter wrapping: now = 3 and lastSeenMs = 4294967290 give an age of 9 ms.
        const auto now = juce::Time::getMillisecondCounter();
        const juce::ScopedLock sl(lock);
        services.erase(std::remove_if(services.begin(), services.end(),
                                      [now](const Service& s)
                                      { return now - s.lastSeenMs > (juce::uint32) forgetAfterMs; }),
                       services.end());
    }
}

void LanListener::handle(const char* text, int size)
{
    // jmax keeps a negative size from turning into a huge size_t.
    const auto xml = OutsideText::parseDocument(text, (size_t) juce::jmax(0, size));
    if (xml == nullptr || !xml->hasTagName(serviceType))
        return;

    Service heard;
    heard.instanceId = xml->getStringAttribute("id");
    // An id that is empty or only whitespace is rejected, because the id is what identifies an
    // entry.
    if (heard.instanceId.trim().isEmpty())
        return;
    heard.name = xml->getStringAttribute("name");
    heard.address = juce::IPAddress(xml->getStringAttribute("address"));
    heard.port = xml->getIntAttribute("port");
    heard.lastSeenMs = juce::Time::getMillisecondCounter();

    const juce::ScopedLock sl(lock);
    // A known id is replaced whole, which refreshes lastSeenMs. Its place in the sorted list stays
    // valid, so no re-sort is needed.
    for (auto& s : services)
        if (s.instanceId == heard.instanceId)
        {
            s = heard;
            return;
        }
    services.push_back(heard);
    // Only a new entry re-sorts, so getServices() always returns services in instance-id order.
    std::sort(services.begin(), services.end(),
              [](const Service& a, const Service& b) { return a.instanceId < b.instanceId; });
}

} // namespace kt
