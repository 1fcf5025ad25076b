#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kt
{

/**
    Hears the servers advertised on the local network: small XML datagrams broadcast to one UDP
    port, each naming a service type, an instance id, a name, an address and a port. Keeps every
    instance heard within the last 5 seconds.

    The port is shared (address and port reuse), so every program on one computer that listens
    hears every advertisement: a second player testing on the same machine sees the servers too.
    When the port cannot be had (another program holds it without sharing), getError() says so
    in a sentence the program can show.

    Constructed and destroyed on any one thread; the list is read from any thread.
*/
class LanListener : private juce::Thread
{
public:
    struct Service
    {
        juce::String instanceId, name;
        juce::IPAddress address;
        int port = 0;
        juce::uint32 lastSeenMs = 0; ///< juce::Time::getMillisecondCounter() when last heard
    };

    static constexpr int forgetAfterMs = 5000;
    /** Longer advertisements are not ours and are dropped unread. */
    static constexpr int maxAdvertisementBytes = 1023;

    /** Starts listening on the UDP port for advertisements of serviceType. */
    LanListener(const juce::String& serviceType, int port);
    ~LanListener() override;

    /** Whether the port could be opened. */
    bool isListening() const noexcept { return fd >= 0; }

    /** Why nothing can be heard, for the player (empty while listening). */
    juce::String getError() const { return error; }

    /** The services heard in the last 5 s, by instance id. Any thread. */
    std::vector<Service> getServices() const;

private:
    void run() override;
    void handle(const char* text, int size);

    const juce::String serviceType;
    int fd = -1;
    juce::String error;
    juce::CriticalSection lock;
    std::vector<Service> services; ///< guarded by lock

    JUCE_DECLARE_NON_COPYABLE(LanListener)
};

} // namespace kt
