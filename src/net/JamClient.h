#pragma once

#include "base/Snapshot.h"
#include "net/ArrivalWindow.h"
#include "net/AudioCodec.h"
#include "net/ClockEstimator.h"
#include "net/Endpoint.h"
#include "net/JitterBuffer.h"
#include "net/Packets.h"
#include "net/PeerLinks.h"
#include "net/UdpSocket.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kt
{

/** One band member as the last member list gave them. */
struct MemberInfo
{
    uint16_t id = 0;
    juce::String name, instrument;
    float pingMs = 0.0f, latencyMs = 0.0f;
    uint8_t codec = 1;
    int channels = 1;
};

/**
    Every player's connection to a jam server (the host's own included): resolves the server,
    does the password handshake, keeps the connection alive with pings that measure the round
    trip and the server's clock, sends the player's band mix from the audio thread, and files
    each bandmate's frames into a jitter buffer of its own (16 slots). The member list, chat and
    tempo are kept for the user interface, which watches four change counters.

    With a server that offers it (PeerPackets.h), bandmates' streams go directly between them
    wherever a direct path works (PeerLinks), each direction on its own, and through the server
    everywhere else; the player can keep to the server (connectDirectly).

    Threads: the message thread for every operation but pushOutgoingAudio (audio thread); the
    client's own thread receives and does the handshake.
*/
class JamClient : private juce::Thread
{
public:
    enum class State
    {
        Disconnected = 0,
        Resolving = 1,
        Connecting = 2,
        Connected = 3,
        Failed = 4
    };

    struct ConnectParams
    {
        juce::String host;
        int port = 47100;
        juce::String serverName;
        juce::String password;
        juce::String playerName;
        juce::String instrument;
    };

    struct Peer : MemberInfo
    {
        int slot = -1; ///< jitter buffer 0 … 15 carrying this bandmate, −1 when all are taken
    };

    struct ChatMessage
    {
        juce::String from, text;
        bool mine = false;
        juce::Time time;
    };

    struct Tempo
    {
        float bpm = 120.0f;
        int beatsPerBar = 4;
        bool running = false;
        int64_t startUs = 0;
        int32_t version = 0;
    };

    static constexpr int numSlots = 16;
    static constexpr double handshakeRetryMs = 400.0;
    static constexpr double connectTimeoutMs = 6000.0;
    static constexpr double silenceTimeoutMs = 5000.0;
    static constexpr double pingIntervalMs = 250.0;

    JamClient();
    ~JamClient() override;

    void connect(const ConnectParams& params);
    void disconnect();

    State getState() const noexcept { return state.load(); }
    /** Finding, joining or in a jam: anything but disconnected or failed. */
    bool isInJam() const noexcept
    {
        const auto s = getState();
        return s == State::Resolving || s == State::Connecting || s == State::Connected;
    }
    juce::String getStatusMessage() const;
    juce::String getServerName() const;
    /** What the last connect() was asked for (the name a player typed, shown while connecting). */
    ConnectParams getConnectParams() const;
    uint16_t getMemberId() const noexcept { return memberId.load(); }
    std::vector<Peer> getPeers() const;
    std::vector<MemberInfo> getAllMembers() const;
    std::vector<ChatMessage> takeChatMessages();
    Tempo getTempo() const;

    void sendChat(const juce::String& text);
    void setTempo(float bpm, int beatsPerBar, bool running);

    /** Builds a new encoder and swaps it in; the frame FIFOs start empty. */
    void setEncoderSettings(const EncoderSettings& settings);

    /** The settings of the installed encoder, as normalised. Any thread; never holds up the
        audio thread. */
    EncoderSettings getEncoderSettings() const;

    /** The settings last handed to setEncoderSettings, before the encoder fitted them (a frame
        size Opus can't use, say). Message thread. */
    EncoderSettings getRequestedEncoderSettings() const { return requestedEncoderSettings; }

    /** Audio thread: frames the player's band mix, encodes and sends it. Drops the block when
        the encoder is being swapped or the socket closed. */
    void pushOutgoingAudio(const float* left, const float* right, int count) noexcept;

    JitterBuffer& getJitterBuffer(int slot) noexcept { return *buffers[(size_t) slot]; }
    const JitterBuffer& getJitterBuffer(int slot) const noexcept { return *buffers[(size_t) slot]; }
    int getSlotId(int slot) const noexcept { return slotIds[(size_t) slot].load(std::memory_order_relaxed); }

    std::atomic<float> meanRttMs { 0.0f };
    std::atomic<int64_t> clockOffsetUs { 0 };
    std::atomic<bool> clockOffsetValid { false };
    std::atomic<float> deviceLatencyMs { 0.0f }; ///< written by the engine when the device starts
    std::atomic<int64_t> sentBytes { 0 };
    std::atomic<double> sendKbps { 0.0 };

    std::atomic<int> stateChanges { 0 }, memberChanges { 0 }, tempoChanges { 0 }, chatCount { 0 };

    /** Each frame sent carries the previous one too, while a bandmate says it reads them: a frame
        lost on the way is then filled in from the next one. Written by the engine (settings). */
    std::atomic<bool> sendPrevious { true };
    /** Whether the frames sent now carry the previous one (the option is on, a bandmate reads
        them, and the two fit in a datagram). Any thread. */
    bool isSendingPrevious() const noexcept { return sendingPrevious.load(std::memory_order_relaxed); }
    /** Whether the bandmate in that slot reads frames that carry the previous one. Any thread. */
    bool slotReadsPrevious(int slot) const noexcept
    {
        return (previousReaders.load(std::memory_order_relaxed) >> slot) & 1u;
    }

    /** Bandmates may reach this player directly (they see its address), and it them; off, all of
        its audio goes through the server. Written by the engine (settings); any thread. */
    std::atomic<bool> connectDirectly { true };

    /** Whether the server offers direct paths between bandmates (it answered the offer). */
    bool serverOffersDirect() const noexcept { return peerExtension.load(std::memory_order_relaxed); }

    /** Whether the bandmate in that slot reaches this player directly (its audio arrives directly),
        and the round trip of that path in ms (negative when not measured). Any thread. */
    bool slotIsDirect(int slot) const noexcept
    {
        return slotDirect[(size_t) slot].load(std::memory_order_relaxed);
    }
    float slotDirectRoundTripMs(int slot) const noexcept
    {
        return slotRoundTrip[(size_t) slot].load(std::memory_order_relaxed);
    }

    /** How this player's stream leaves now: to how many bandmates directly, and whether it goes to
        the server too (for the bandmates that take it from there). Any thread. */
    int directStreams() const noexcept { return directStreamCount.load(std::memory_order_relaxed); }
    bool sendsToServer() const noexcept { return streamToServer.load(std::memory_order_relaxed); }

    /** Where this player's stream goes to the bandmate in that slot directly, or an unusable
        endpoint when it does not. Not for the audio thread. */
    Endpoint directSendAddress(int slot) const
    {
        const auto r = routes.read();
        return r.peers[(size_t) slot].direct ? r.peers[(size_t) slot].to : Endpoint {};
    }

    /** The UDP port the client's socket is bound to (0 when closed). */
    int localPort() const { return socket.localPort(); }

    /** Direct datagrams dropped: forged, replayed, or from nobody introduced. Any thread. */
    int rejectedDirectDatagrams() const noexcept { return rejectedDirect.load(std::memory_order_relaxed); }

    /** The clock the client reads, in microseconds; tests replace it. Set while disconnected. */
    std::function<int64_t()> clockUs;

    /** The local addresses (with the client's port) offered to bandmates on the same network;
        tests and benchmarks replace it. Set while disconnected. */
    std::function<std::vector<Endpoint>(int port)> localEndpoints;

    /** The timing of direct paths; tests shorten it. Set while disconnected. */
    PeerLinks::Timing peerTiming;

private:
    void run() override;
    void handlePacket(const uint8_t* data, int size, double nowMs);
    void handleMembers(ByteReader& r);
    void handleChat(ByteReader& r);
    void handleTempo(ByteReader& r);
    void sendHandshake();
    /** Copies of the connection's params and the server's name, taken under the lock. */
    std::pair<ConnectParams, juce::String> paramsAndServerName() const;
    void sendPing();
    void fail(const juce::String& message);
    void setState(State s);
    void sendFrame() noexcept;
    void sendPacket(const ByteWriter& w);
    // the peer extension (client thread)
    void startPeers();
    void resetPeers();
    void sendOffer(double nowMs);
    void sendReport(double nowMs);
    void handleTable(const uint8_t* data, int size, double nowMs);
    void handleDirect(uint8_t* data, int size, double nowMs);
    void deliverAudio(int slot, const AudioHeader& h, const uint8_t* payload, int length, double nowMs);
    void peerWork(double nowMs);
    void publishRoutes();
    int slotOf(uint16_t memberId) const noexcept;
    double nowMs() const { return (double) clockUs() * 0.001; }

    // connection
    UdpSocket socket;
    Endpoint server;
    ConnectParams params;
    juce::String statusMessage, serverName;
    std::atomic<State> state { State::Disconnected };
    std::atomic<uint16_t> memberId { 0 };

    // handshake (client thread)
    std::array<uint8_t, Wire::nonceSize> nonce {};
    bool haveChallenge = false;
    double connectStartMs = 0.0, lastHandshakeMs = 0.0, lastHeardMs = 0.0;

    // membership
    std::vector<Peer> peers;
    std::vector<MemberInfo> members;
    std::array<std::atomic<int>, numSlots> slotIds;
    std::array<std::unique_ptr<JitterBuffer>, numSlots> buffers;

    Tempo tempo;

    // chat
    std::vector<ChatMessage> inbox;
    int32_t nextChatNumber = 1;
    std::array<uint32_t, 64> chatKeys {};
    int chatKeyCount = 0;

    // timing (client thread)
    double lastPingMs = 0.0, lastStatsMs = 0.0;
    ClockEstimator clock;

    // audio out
    std::unique_ptr<AudioEncoder> encoder;
    /** The installed encoder's settings, for any thread without the audio lock: a thread that
        held the lock only to read them made the audio thread drop the block it was sending. */
    Snapshot<EncoderSettings> encoderSettings;
    EncoderSettings requestedEncoderSettings; ///< message thread
    juce::SpinLock audioLock;
    float fifoL[2 * Codec::maxFrameSamples] {}, fifoR[2 * Codec::maxFrameSamples] {};
    int fifoCount = 0;
    uint32_t nextSeq = 0;
    uint8_t packet[ByteWriter::capacity] {};
    uint8_t previousPayload[Codec::maxPayload] {}; ///< the last frame's own payload, for the next
    int previousLength = 0;                        ///< 0: none to carry (after a swap or a skip)
    uint32_t previousSeq = 0;
    std::atomic<uint32_t> previousReaders { 0 }; ///< a bit per slot whose bandmate reads them
    std::atomic<uint32_t> askingReaders { 0 };   ///< ... and wants them only when it asks
    std::atomic<bool> sendingPrevious { false };

    // The routes of this player's stream, published by the client thread for the audio thread,
    // which keeps the last whole copy it read.
    struct SendRoute
    {
        uint16_t peerId = 0;
        bool direct = false, copies = false;
        Endpoint to;
        PeerCrypto::DirectionKeys keys;
    };
    struct SendRoutes
    {
        bool extension = false;    ///< the server offers the extension: the flags below hold
        bool toServer = true;      ///< some bandmate takes this stream from the server
        bool serverCopies = false; ///< ... and one of those wants copies of the previous frame
        SendRoute peers[numSlots];
    };
    Snapshot<SendRoutes> routes;
    SendRoutes audioRoutes;                     ///< audio thread
    SendRoutes publishedRoutes;                 ///< client thread: the last publication
    uint8_t outPacket[ByteWriter::capacity] {}; ///< audio thread: each datagram as it goes out
    std::array<std::atomic<uint32_t>, numSlots> directFramesSent {};
    std::array<uint32_t, numSlots> directFramesSeen {}; ///< client thread
    std::atomic<int> directStreamCount { 0 };
    std::atomic<bool> streamToServer { true };

    // the peer extension (client thread, but the atomics)
    PeerLinks links;
    PeerCrypto::Key sessionKey {};
    bool haveSessionKey = false;
    std::array<uint8_t, Wire::nonceSize> handshakeNonce {}; ///< the nonce the Auth answered
    uint64_t sealedOut = 0, tableIn = 0;
    bool offeredDirect = false;
    double lastOfferMs = -1e9, lastReportMs = -1e9, connectedMs = 0.0;
    bool relayNeeded = true; ///< the last table said some bandmate takes this stream from the server
    int offersLeft = 0;      ///< offers still to send at once (after a change)
    bool reportDue = false;
    std::vector<PeerReportEntry> lastReport;
    std::array<ArrivalWindow, numSlots> arrivals;
    std::array<int, numSlots> lostSeen {};
    std::array<double, numSlots> lastLossMs {};
    std::atomic<bool> peerExtension { false };
    std::array<std::atomic<bool>, numSlots> slotDirect {};
    std::array<std::atomic<float>, numSlots> slotRoundTrip {};
    std::atomic<int> rejectedDirect { 0 };

    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE(JamClient)
};

} // namespace kt
