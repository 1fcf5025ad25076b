#pragma once

#include "net/AudioCodec.h"
#include "net/ClockEstimator.h"
#include "net/Endpoint.h"
#include "net/JitterBuffer.h"
#include "net/Packets.h"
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

    /** The settings of the installed encoder, as normalised. */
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

    /** The clock the client reads, in microseconds; tests replace it. Set while disconnected. */
    std::function<int64_t()> clockUs;

private:
    void run() override;
    void handlePacket(const uint8_t* data, int size, double nowMs);
    void handleMembers(ByteReader& r);
    void handleChat(ByteReader& r);
    void handleTempo(ByteReader& r);
    void sendHandshake();
    void sendPing();
    void fail(const juce::String& message);
    void setState(State s);
    void sendFrame() noexcept;
    void sendPacket(const ByteWriter& w);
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
    EncoderSettings encoderSettings;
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
    std::atomic<bool> sendingPrevious { false };

    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE(JamClient)
};

} // namespace kt
