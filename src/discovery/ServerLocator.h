#pragma once

#include "discovery/LanListener.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kt
{

/** Where a jam server is. */
struct ServerAddress
{
    juce::String name;
    juce::String address; ///< IPv4 address or host name
    int port = 0;
};

/**
    Finding a jam server from what a player knows: servers advertised on the local network (every
    program keeps a live list; a hosting one advertises its server), invite codes that carry a
    server's name, address and port, and an optional directory server. The list of advertised
    servers lives with the engine; the rest are plain operations.
*/
class ServerLocator
{
public:
    static constexpr const char* serviceType = "com.kiptune.server.v1";
    static constexpr int broadcastPort = 47199;
    static constexpr int defaultJamPort = 47100;

    /** Starts listening for advertised servers on the broadcast port (0: no listening). Several
        programs on one computer can listen on the same port at once. */
    explicit ServerLocator(int listenPort = broadcastPort);
    ~ServerLocator();

    /** Advertises a server on the local network until stopAdvertising (or another start). */
    void startAdvertising(const juce::String& serverName, int port);
    void stopAdvertising();
    bool isAdvertising() const noexcept { return advertiser != nullptr; }

    /** The servers advertised on the local network now, by name ignoring case. Advertisements
        with a port outside 1 … 65535 or without a name are left out. Any thread. */
    std::vector<ServerAddress> getLanServers() const;

    /** Why servers on the local network cannot be listed, for the player; empty while listening
        (or when not asked to listen). */
    juce::String getLanError() const;

    /** "EN-" + URL-safe Base64 (no padding) of "name\naddress\nport". */
    static juce::String makeInviteCode(const ServerAddress& server);

    /** The server an invite code names ("EN-" or the older "KT-", any case), when it decodes to
        three lines with an address and a port above 0. */
    static std::optional<ServerAddress> decodeInviteCode(const juce::String& code);

    /** Asks a directory server for a name: GET {url}/lookup?name=…; an answer that is not a
        JSON object gives an empty address and port 47100 (not found). Blocking. */
    static ServerAddress lookupDirectory(const juce::String& directoryUrl, const juce::String& name);

    /** Registers a hosted server with a directory: POST {url}/register {"name", "port"}; the
        answer is not used. Blocking. */
    static void registerWithDirectory(const juce::String& directoryUrl, const juce::String& name, int port);

    struct Resolution
    {
        bool ok = false;
        ServerAddress server;
        juce::String error; ///< the message for the player when not ok
    };

    /** Turns what a player typed into a server: an invite code, an address with an optional
        port, a server on the local network (15 looks, 100 ms apart), then the directory (when a
        URL is given). Blocking. */
    Resolution resolve(const juce::String& text, const juce::String& directoryUrl) const;

    /** resolve() on the locator's background thread; the result comes on the message thread. */
    void resolveInBackground(const juce::String& text, const juce::String& directoryUrl,
                             std::function<void(const Resolution&)> done);

    /** How often and how long resolve() looks on the local network (tests shorten it). */
    int lanAttempts = 15;
    int lanAttemptGapMs = 100;

private:
    using ServiceList = LanListener;

    static std::vector<ServerAddress> lanServersIn(const ServiceList* list);
    static Resolution resolveWith(std::shared_ptr<ServiceList> list, int attempts, int gapMs,
                                  const juce::String& text, const juce::String& directoryUrl);

    std::shared_ptr<ServiceList> services; ///< (shared with the resolutions under way)
    std::unique_ptr<juce::NetworkServiceDiscovery::Advertiser> advertiser;

    // Last, so that it goes first: its destructor waits for a resolution under way. (A thread of
    // its own per resolution could end and delete itself before it had finished starting.)
    juce::ThreadPool resolver { 1 };
};

} // namespace kt
