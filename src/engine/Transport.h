#pragma once

#include "base/Snapshot.h"
#include "engine/JamPlayHead.h"

#include <atomic>
#include <cstdint>

namespace kt
{

class JamClient;

/** The shared transport as one whole: the audio thread reads all of it at once, once a block. */
struct TransportState
{
    float bpm = 120.0f;
    int beatsPerBar = 4;
    bool running = false;
    bool useServerClock = false; ///< startUs is on the server's clock (following a jam)
    int64_t startUs = 0;         ///< when beat 0 falls, on the local or the server's clock
};

/**
    The tempo, the time signature and the running click: started and stopped alone or followed
    from the jam server, and turned into the beat position and play head of every block.

    The message thread changes the state (each change published whole); the audio thread reads it
    once per block in beginBlock().
*/
class Transport
{
public:
    using Clock = int64_t (*)() noexcept;

    Transport(JamClient& client, Clock clock);

    /** Replaces the clock (tests step time by hand). Before audio runs. */
    void setClock(Clock clock) noexcept { clockUs = clock; }

    /** The state as last published. Message thread (or any thread, for display). */
    TransportState getState() const noexcept { return state.read(); }

    /** Starts or stops the click. While connected the request goes to the server, which answers
        everybody; alone, beat 0 falls `aheadUs` from now (the moment it reaches the speakers).
        Message thread. */
    void setRunning(bool run, int64_t aheadUs);

    /** Follows the server's transport while connected; on losing the connection a server-driven
        transport stops. Message thread, every 100 ms. */
    void sync();

    /** A tempo edit: 30 … 300 bpm, 1 … 16 beats per bar, applied at once and, while connected,
        sent to the band with the current running flag. Message thread. */
    void edit(float newBpm, int newBeatsPerBar);

    /** Sets tempo and bar from a session: limited to 30 … 300 bpm and 1 … 16 beats per bar.
        Message thread. */
    void setTempo(float newBpm, int newBeatsPerBar);

    /** Publishes a whole state, as it is (tests and the self-test). Message thread. */
    void publish(const TransportState& newState) noexcept { state.publish(newState); }

    /** What the audio thread works with in one block. */
    struct Block
    {
        TransportState state;
        double beats = 0.0; ///< the beat at which the block's first sample will be heard
    };

    /** Reads the state once, computes the beat of the block's first sample (heard
        `outputLatencyMs` from now), updates the play head and the sample counter. Audio thread. */
    Block beginBlock(double sampleRate, double outputLatencyMs, int numSamples) noexcept;

    /** The play head every hosted plug-in sees. */
    JamPlayHead playHead;

    std::atomic<double> beatPosition { 0.0 }; ///< beat of the current block's first sample
    std::atomic<int64_t> sampleCounter { 0 };

private:
    JamClient& client;
    Clock clockUs;
    Snapshot<TransportState> state;
    TransportState blockState; ///< audio thread: the state of the last block, kept if a read fails
    int tempoChangesSeen = -1;
};

} // namespace kt
