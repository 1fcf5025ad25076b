#pragma once

#include "base/GainRamp.h"
#include "net/AudioCodec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

namespace kt
{

/**
    One bandmate's incoming audio: 256 frame slots filled by the client's receive thread (push)
    and drained by the audio thread (pull), with no lock between them. A slot is handed over by
    its sequence number: the writer marks it −1, writes the frame, then writes the number; the
    reader copies the frame and uses the copy only if the number is still the one it wanted.

    The buffer estimates the network's jitter from arrival times, chooses its depth (or keeps a
    fixed one), re-orders, conceals missing frames, catches up when it falls behind, and
    publishes statistics for the user interface. Neither side allocates or locks.
*/
class JitterBuffer
{
public:
    static constexpr int numSlots = 256;
    static constexpr int maxDepth = 128;
    static constexpr int maxExtraDepth = 8;
    static constexpr int unprimeAfterMissing = 40;
    static constexpr int skipAfterAheadDecisions = 160; ///< decisions in a window that may shrink the buffer
    static constexpr int catchUpDecisions = 4; ///< after a gap, decisions that drop a backlog at once
    static constexpr int shortGapFrames = 2;   ///< gaps up to this long add a frame of extra depth
    /** Lateness is kept in bins of a quarter millisecond up to 128 ms, and of 2 ms beyond, as far
        as the deepest automatic depth reaches (64 frames of 10 ms). */
    static constexpr int fineBins = 512;
    static constexpr double fineBinMs = 0.25;
    static constexpr double coarseBinMs = 2.0;
    static constexpr int histogramBins = fineBins + 272; ///< up to 672 ms

    static constexpr int extraDepthDecayFrames = 4000;
    static constexpr int farBehindMargin = 32;
    static constexpr int fadeInSamples = 240;

    JitterBuffer();

    /** Stores one validated frame that arrived at nowMs (receive thread). A frame that carries
        the previous one too hands it over as `previous`: it fills the previous frame's place when
        that frame has not come. */
    void push(uint32_t seq, uint8_t codec, uint8_t channels, int frames, const uint8_t* payload, int length,
              double nowMs, const uint8_t* previous = nullptr, int previousLength = 0) noexcept;

    /** Adds n samples of this bandmate into left and right (audio thread). */
    void pull(float* left, float* right, int n) noexcept;

    /** Samples of the stream ready to be played from where the play-out stands: what is left of
        the frame playing and every frame after it up to the newest received (missing ones count:
        they will be concealed). 0 while nothing plays. Audio thread. */
    int bufferedSamples() const noexcept;

    /** Counts, for whoever paces the play-out (audio thread): play-out starts (a first start, a
        start after a gap too long to conceal, and after a reset), jumps (frames dropped to catch
        up or to give depth back), long gaps that ended (the network held the stream back longer
        than any sensible depth covers; concealed, and the frames played as they came) and resets
        (a new stream in this slot: another sender). */
    struct PlayOutEvents
    {
        uint32_t starts = 0, jumps = 0, gaps = 0, resets = 0;
    };
    PlayOutEvents getPlayOutEvents() const noexcept { return events; }

    /** Whether the play-out is paced by a resampler that follows the sender's clock (audio thread,
        before pulling). Then the level is held by the pacing, and the buffer gives depth back by
        itself only through its catch-up rules, never by dropping a frame from a steady stream. */
    void setPaced(bool isPaced) noexcept { paced = isPaced; }

    /** Makes the next pull start over: unprimed, decoder and concealment reset. Any thread. */
    void requestReset() noexcept { resetRequest.store(true); }

    /** The stream now takes a shorter way (the bandmate's audio comes directly, no longer through
        the server): the frames that arrive early by the difference are not held for seconds but
        dropped in one jump, bridged by one concealed frame. Any thread. */
    void notePathChange() noexcept { pathChange.store(true, std::memory_order_relaxed); }

    /** The pacing found the buffer holding more than it should for longer than its loop could
        play off in a moment (this player's device stalled, or a held stretch came in one frame at
        a time): that many frames are dropped in one jump at the next decision, bridged by one
        concealed frame, as for a shorter path. Audio thread, before pulling. */
    void dropSurplus(int frames) noexcept { surplusFrames = std::max(frames, 0); }

    /** 0 = automatic depth, otherwise a fixed depth in frames (message thread). */
    std::atomic<int> fixedDepth { 0 };
    /** Frames added to the automatic depth (message thread). */
    std::atomic<int> safety { 1 };

    // Statistics, read by the user interface without locking.
    std::atomic<int> received { 0 }, lost { 0 }, underruns { 0 }, dropped { 0 };
    /** Frames that did not come themselves and were filled in from the copy the next one carried. */
    std::atomic<int> restored { 0 };
    std::atomic<float> jitterMs { 0.0f };
    std::atomic<float> level { 0.0f };  ///< frames buffered at the last play-out decision
    std::atomic<float> target { 0.0f }; ///< depth in frames at the last decision
    std::atomic<bool> playing { false };

    /** The depth in use now, in frames. */
    int currentDepth() const noexcept;
    int getAutoTarget() const noexcept { return autoTarget.load(std::memory_order_relaxed); }
    /** Samples per frame of the incoming stream (from the last frame received). */
    int getFrameSamples() const noexcept { return frameSamples.load(std::memory_order_relaxed); }
    /** Codec of the last frame received (1 before any). */
    int getLastCodec() const noexcept { return lastCodec.load(std::memory_order_relaxed); }
    /** Channels of the last frame received (2 before any). */
    int getLastChannels() const noexcept { return lastChannels.load(std::memory_order_relaxed); }
    int getExtraDepth() const noexcept { return extraDepth; }

private:
    struct Slot
    {
        static constexpr int payloadWords = Codec::maxPayload / 8;
        std::atomic<int32_t> seq { -1 };
        std::atomic<int32_t> length { 0 };
        std::atomic<uint8_t> codec { 1 }, channels { 0 };
        std::atomic<uint16_t> frames { 120 };
        std::array<std::atomic<uint64_t>, payloadWords> payload {};
    };
    static_assert(Codec::maxPayload % 8 == 0, "the payload is copied in whole words");

    static constexpr int32_t emptySlot = -1;

    bool holds(int32_t seq) const noexcept; ///< the frame with that number is in its slot
    void store(uint32_t seq, uint8_t codec, uint8_t channels, int frames, const uint8_t* payload,
               int length) noexcept;
    bool fetchFrame() noexcept; ///< steps to the next frame; false when the block must stay silent
    void unprime() noexcept;
    void startPlayOut() noexcept;
    void concealFrame() noexcept;

    std::array<Slot, numSlots> slots;

    // receive side
    std::atomic<int32_t> newestSeq { 0 };
    std::atomic<bool> started { false };
    std::atomic<bool> resetRequest { false };
    std::atomic<bool> pathChange { false };
    std::atomic<int> autoTarget { 2 };
    std::atomic<int> frameSamples { 120 };
    std::atomic<int> lastCodec { 1 };
    std::atomic<int> lastChannels { 2 };
    double lastArrivalMs = 0.0;
    int32_t lastSeq = 0;
    double prevTransit = 0.0, curMin = 1e18, prevMin = 1e18;
    double minWindowStart = 0.0, maxWindowStart = 0.0;
    double curShortMin = 1e18, prevShortMin = 1e18, shortWindowStart = 0.0; ///< a quarter-second window
    // How late the first frame of each arrival came (frames that arrive together with an earlier
    // one add nothing: their lateness is that one's), over the current and the previous window.
    std::array<int32_t, histogramBins> lateNow {}, latePrev {};
    int32_t lateNowCount = 0, latePrevCount = 0;
    bool haveArrival = false;
    void forgetLateness() noexcept;
    int depthForLateness(double frameMs) const noexcept;
    static int binOf(double ms) noexcept;
    static double msOf(int bin) noexcept; ///< where a bin starts
    bool transitInit = false;
    double smoothedJitter = 0.0;

    // play-out side
    AudioDecoder decoder;
    bool primed = false;
    int32_t readSeq = 0;    ///< the next frame to play; kept while unprimed
    bool placeKept = false; ///< readSeq still counts after unpriming (false after a reset)
    int missingRun = 0, aheadRun = 0, extraDepth = 0, framesSinceUnderrun = 0;
    int gapRun = 0;  ///< underruns in a row (the frame due was not there, nor any newer one)
    int catchUp = 0; ///< decisions left in which a backlog above the depth is dropped at once
    /** The newest frame there would be by now had the network been on time: through a gap and
        its catch-up it counts on by one a decision, as the sender goes on sending. */
    int32_t dueSeq = 0;
    bool paced = false;
    int surplusFrames = 0; ///< frames a jump is asked to drop (0: none)
    PlayOutEvents events;
    int windowMin = 0, windowMax = 0; ///< the least and most buffered over the current window
    int previousWindowMin = 0;        ///< the least buffered over the window before
    /** The most buffered over the last whole window without a gap (0: none yet), raised by short
        gaps that keep coming before such a window: the level that ran before was not enough. */
    int steadyLevel = 0;
    bool gapSinceWindow = false; ///< a short gap ended since the last whole window
    static constexpr int noWindowYet = 1 << 20;
    /** How deep play-out starts again after a gap: as deep as it ran before (the depth at most). */
    int resumeLevel(int depth) const noexcept
    {
        return steadyLevel > 0 ? std::min(depth, steadyLevel) : depth;
    }
    float outL[Codec::maxFrameSamples] {}, outR[Codec::maxFrameSamples] {};
    int frameLen = 0, readPos = 0;
    GainRamp fade { 1.0f }; ///< the fade-in after play-out starts
    uint8_t copyBuffer[Codec::maxPayload] {};
};

} // namespace kt
