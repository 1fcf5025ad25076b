#pragma once

#include "net/AnswerBudget.h"
#include "net/ChallengeNonce.h"
#include "net/Endpoint.h"
#include "net/Packets.h"
#include "net/PeerIntroducer.h"
#include "net/UdpSocket.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace kt
{

/**
    The meeting point of a jam: admits players who prove the password, gives each a member id,
    relays every member's audio frames to all the others (never back to the sender), passes chat
    on to everybody, keeps the shared tempo, publishes the member list every second and drops
    members who fall silent. A relay on one UDP port; it never decodes audio.

    start() and stop() run on the message thread (or the headless server's main thread); all
    protocol state belongs to the server's own thread.
*/
class JamServer : private juce::Thread
{
public:
    struct Config
    {
        juce::String name;
        juce::String password;
        int port = 47100;
        int maxPlayers = 8;
    };

    static constexpr int maxNameChars = 40;
    static constexpr int maxChatChars = 500;
    static constexpr double joinedTimeoutMs = 6000.0;
    /** How long the nonce of a Challenge may be answered. */
    static constexpr double pendingTimeoutMs = 10000.0;
    static constexpr int lockOutAfterFailures = 5;
    static constexpr double lockOutMs = 60000.0;
    /** Addresses whose wrong passwords are remembered at once; beyond that the record that ends
        soonest makes room. Only a sender that received a Challenge can add one. */
    static constexpr int maxFailureRecords = 4096;
    /** Members an audio frame can be relayed to (a band is at most a few dozen). */
    static constexpr int maxRelayTargets = 256;
    /** The longest the server thread sleeps when nothing arrives, in ms (the socket's receive
        time-out): member time-outs and the member list each second are checked at least this
        often. */
    static constexpr int idleWaitMs = 250;

    JamServer();
    ~JamServer() override;

    /** Starts (after stopping a running server). False with the reason in `error` when the name
        is empty or the socket cannot be opened. */
    bool start(const Config& config, juce::String& error);

    /** Tells every member "The host closed the server.", then stops. Safe when not running. */
    void stop();

    bool isRunning() const { return isThreadRunning(); }

    /** The UDP port the server listens on (useful when started on port 0). */
    int getPort() const { return socket.localPort(); }

    /** What the server sent on, relaying audio, over the last second (kbit/s, the datagrams with
        their IP and UDP headers); any thread. */
    double getRelayKbps() const noexcept { return relayKbps.load(std::memory_order_relaxed); }

    /** Called on the server thread with a line for each member that joins or leaves. */
    std::function<void(const juce::String&)> onMembershipChange;

    /** The clock the server reads, in microseconds; tests replace it to step time by hand.
        Set it before start(). */
    std::function<int64_t()> clockUs;

private:
    struct Client
    {
        Endpoint endpoint;
        uint16_t id = 0;
        juce::String name, instrument;
        double lastHeardMs = 0.0;
        float pingMs = 0.0f, latencyMs = 0.0f;
        uint8_t codec = 1, channels = 1;
        // the peer extension: the session key the member's sealed messages use (from its first
        // offer) and the counters of both ways
        PeerCrypto::Key sessionKey {};
        bool haveSessionKey = false;
        uint64_t sealedIn = 0, sealedOut = 0;
    };

    struct Failure
    {
        uint32_t address = 0;
        int count = 0;
        double untilMs = 0.0;
    };

    void run() override;
    void ringWakeUp() noexcept;
    void handlePacket(uint8_t* data, int size, const Endpoint& from, double nowMs);
    void handleHello(ByteReader& r, const Endpoint& from, double nowMs);
    void handleAuth(ByteReader& r, const Endpoint& from, double nowMs);
    void relayAudio(uint8_t* data, int size, const Endpoint& from, double nowMs);
    void handleSealed(const uint8_t* data, int size, const Endpoint& from, double nowMs);
    void sendTables();
    void sendMembers();
    void removeClient(size_t index, const char* why);

    void sendTo(const Endpoint& to, const ByteWriter& w);
    void reject(const Endpoint& to, const juce::String& reason);
    void sendTempoTo(const Endpoint& to);
    void broadcastTempo();

    Client* findMember(const Endpoint& e); ///< the record of a joined member, or nothing
    bool isLockedOut(uint32_t address, double nowMs) const;
    void countWrongPassword(uint32_t address, double nowMs);
    double nowMs() const { return (double) clockUs() * 0.001; }

    Config config;
    UdpSocket socket;
    /** The members. A handshake in progress has no record: its Challenge carries what the Auth
        needs (see ChallengeNonce), so Hellos cost the server no memory. */
    std::vector<Client> clients;
    std::vector<Failure> failures;
    uint16_t nextId = 1;
    float bpm = 120.0f;
    int beatsPerBar = 4;
    bool running = false;
    int64_t startUs = 0;
    int32_t tempoVersion = 1;
    ChallengeNonce nonces { ChallengeNonce::freshSecret(), pendingTimeoutMs };
    AnswerBudget answers;
    PeerIntroducer introducer;
    bool tablesDirty = false;
    int64_t relayedBytes = 0;
    std::atomic<double> relayKbps { 0.0 };
    bool membersDirty = false;
    double lastListMs = 0.0, lastHousekeepingMs = 0.0;
    std::atomic<bool> closing { false };

    JUCE_DECLARE_NON_COPYABLE(JamServer)
};

} // namespace kt
