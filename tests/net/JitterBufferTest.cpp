#include "net/JitterBuffer.h"
#include "net/AudioCodec.h"
#include "net/Packets.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace kt
{
namespace
{
constexpr int frameSamples = 120;
constexpr double frameMs = 2.5;

// The value a test frame carries: each frame is a constant that tells its sequence number.
float valueOf(uint32_t seq)
{
    return (float) (seq % 200 + 1) / 256.0f;
}

// A jitter buffer fed with 16-bit PCM frames of constant values, pulled one frame at a time.
struct Stream
{
    JitterBuffer buffer;
    uint32_t firstSeq;

    explicit Stream(uint32_t first = 1000) : firstSeq(first) {}

    void push(uint32_t seq, double nowMs, float value)
    {
        std::vector<float> samples(frameSamples, value);
        AudioEncoder e;
        e.init({ CodecType::pcm16, 1, frameSamples, 0 });
        uint8_t payload[Codec::maxPayload];
        const int n = e.encode(samples.data(), samples.data(), payload);
        buffer.push(seq, Codec::pcm16, 1, frameSamples, payload, n, nowMs);
    }
    void push(uint32_t seq, double nowMs) { push(seq, nowMs, valueOf(seq)); }

    // One frame of output: the first sample of the left side.
    std::vector<float> pull()
    {
        std::vector<float> l(frameSamples, 0.0f), r(frameSamples, 0.0f);
        buffer.pull(l.data(), r.data(), frameSamples);
        return l;
    }

    // Pushes seq first … first+count−1 at regular times and pulls one frame after each.
    void runRegular(uint32_t first, int count, double startMs = 0.0)
    {
        for (int i = 0; i < count; ++i)
        {
            push(first + (uint32_t) i, startMs + (double) (first + (uint32_t) i) * frameMs);
            pull();
        }
    }
};

// The sample a test frame plays back as (after 16-bit PCM).
float playedValue(uint32_t seq)
{
    return std::round(valueOf(seq) * 32767.0f) / 32768.0f;
}

// Whether a played sample (past the fade-in) came from the frame with that sequence number.
bool isFrame(float sample, uint32_t seq)
{
    return std::abs(sample - playedValue(seq)) < 1e-7f;
}
} // namespace

TEST(JitterBuffer, RegularArrivalsNeedOneFrame)
{
    Stream s;
    for (uint32_t i = 0; i < 400; ++i)
        s.push(1000 + i, 10000.0 + i * frameMs);
    EXPECT_EQ(s.buffer.jitterMs.load(), 0.0f);
    EXPECT_EQ(s.buffer.getAutoTarget(), 1);
}

// The target covers the spread of arrivals: frames that come 0 to 5 ms late, over and over, ask
// for 3 frames (5 / 2.5, plus one); the raised target lasts until the 2-second window has rolled
// over twice after the spread is gone.
TEST(JitterBuffer, TheSpreadOfArrivalsSetsTheTargetForTwoWindows)
{
    Stream s;
    const double t0 = 50000.0;
    auto at = [&](uint32_t i) { return t0 + i * frameMs; };
    uint32_t i = 0;
    for (; i < 800; ++i)
        s.push(i, at(i) + (double) (i % 5) * 1.25); // 0, 1.25 … 5 ms late, each its own arrival
    EXPECT_EQ(s.buffer.getAutoTarget(), 3);

    const double calmFrom = at(i);
    for (; at(i) - calmFrom <= 2000.0; ++i)
    {
        s.push(i, at(i));
        ASSERT_EQ(s.buffer.getAutoTarget(), 3) << "at " << at(i) - calmFrom << " ms";
    }
    for (; at(i) - calmFrom <= 4100.0; ++i)
        s.push(i, at(i));
    EXPECT_EQ(s.buffer.getAutoTarget(), 1);
}

// What the network does once in a while is not the spread the depth must cover: a single frame
// 5 ms late, a Wi-Fi burst of 40 ms whose frames come together, a stall of 200 ms. Covering them
// would add their length to the delay for seconds.
TEST(JitterBuffer, OutliersDoNotSetTheTarget)
{
    struct Case
    {
        const char* name;
        double heldMs;   // frames sent in this stretch arrive together at its end
        double lateMs;   // or one frame alone this late
        double spreadMs; // the ordinary spread of arrivals around it
        int expectedTarget;
    };
    for (const auto& c :
         { Case { "one late frame", 0.0, 5.0, 0.0, 1 }, Case { "burst", 40.0, 0.0, 0.0, 1 },
           Case { "stall", 200.0, 0.0, 0.0, 1 }, Case { "burst over jitter", 40.0, 0.0, 5.0, 3 },
           Case { "late frame within the spread", 0.0, 5.0, 5.0, 3 } })
    {
        SCOPED_TRACE(c.name);
        Stream s;
        const double t0 = 50000.0;
        auto sent = [&](uint32_t i) { return t0 + i * frameMs; };
        auto spread = [&](uint32_t i) { return c.spreadMs * (double) (i % 5) / 4.0; };
        uint32_t i = 0;
        for (; i < 800; ++i)
            s.push(i, sent(i) + spread(i));
        if (c.lateMs > 0.0)
            s.push(i, sent(i) + c.lateMs), ++i;
        const double releasedAt = sent(i) + c.heldMs;
        for (; sent(i) < releasedAt; ++i)
            s.push(i, releasedAt + i * 1e-4);
        for (int more = 0; more < 40; ++more, ++i)
            s.push(i, std::max(sent(i) + spread(i), releasedAt + 0.01));
        EXPECT_EQ(s.buffer.getAutoTarget(), c.expectedTarget);
    }
}

// When every frame comes later than before by the same amount (the sender's device lost 20 ms,
// or the path got longer), that is no lateness to cover: within half a second the target is
// back to what the spread asks for.
TEST(JitterBuffer, AStepInTheDelayMovesTheBase)
{
    Stream s;
    const double t0 = 50000.0;
    uint32_t i = 0;
    for (; i < 800; ++i)
        s.push(i, t0 + i * frameMs);
    ASSERT_EQ(s.buffer.getAutoTarget(), 1);
    const uint32_t stepAt = i;
    for (; i < stepAt + 200; ++i) // half a second
        s.push(i, t0 + i * frameMs + 20.0);
    EXPECT_EQ(s.buffer.getAutoTarget(), 1);
}

TEST(JitterBuffer, FixedDepths)
{
    for (auto [fixed, expected] : { std::pair { 4, 4 }, { 200, 128 }, { 1, 1 } })
    {
        Stream s;
        s.buffer.fixedDepth = fixed;
        s.runRegular(1000, 50);
        EXPECT_EQ(s.buffer.target.load(), (float) expected) << fixed;
    }
}

TEST(JitterBuffer, ReorderedFramesPlayInOrder)
{
    Stream s;
    s.buffer.fixedDepth = 2;
    s.runRegular(0, 10); // past the fade-in; frame 9 played
    s.push(10, 25.0);
    EXPECT_TRUE(isFrame(s.pull()[119], 10));
    s.push(12, 30.0);
    s.push(11, 31.0); // late, but before it is due
    EXPECT_TRUE(isFrame(s.pull()[119], 11));
    EXPECT_TRUE(isFrame(s.pull()[119], 12));
    EXPECT_EQ(s.buffer.lost.load(), 0);
}

// A frame that never comes is counted once and filled in; 40 missing frames in a row are
// concealed (two at full level, then fading), the 41st unprimes the buffer; the next frames prime
// it again with a fade-in.
TEST(JitterBuffer, LossConcealmentAndUnpriming)
{
    Stream s;
    s.buffer.fixedDepth = 1;
    s.runRegular(1000, 20);
    const uint32_t gap = 1020; // 1019 was the last frame played
    s.push(gap + 1, 0.0);
    const int lostBefore = s.buffer.lost.load();
    const auto concealed = s.pull(); // 1020 never came
    EXPECT_EQ(s.buffer.lost.load(), lostBefore + 1);
    EXPECT_NEAR(concealed[0], playedValue(1019), 1e-6f) << "the last frame, at full level";
    EXPECT_NEAR(concealed[60], concealed[0], 1e-6f) << "the first two at full level";
    EXPECT_TRUE(isFrame(s.pull()[119], gap + 1));

    // now nothing arrives: successive concealments at 1, 1, 1, 0.5, 0.25 …
    const float last = playedValue(gap + 1);
    for (int k = 0; k < 40; ++k)
    {
        const auto out = s.pull();
        ASSERT_NEAR(out[0], last * std::ldexp(1.0f, -std::max(k - 2, 0)), 1e-7f) << "concealed frame " << k;
        ASSERT_TRUE(s.buffer.playing.load());
    }
    const auto silent = s.pull();
    EXPECT_EQ(silent[0], 0.0f);
    EXPECT_FALSE(s.buffer.playing.load()) << "unprimed after 40 in a row";

    s.push(2000, 100.0);
    const auto primedAgain = s.pull();
    EXPECT_TRUE(s.buffer.playing.load());
    EXPECT_EQ(primedAgain[0], 0.0f) << "fade-in from silence";
    EXPECT_NEAR(primedAgain[119], playedValue(2000) * 119.0f / 240.0f, 1e-5f);
}

// A bandmate who stays connected but stops sending (or a network stall longer than the
// concealment) fades out and then stays silent, however long it lasts: frames already played are
// never played again. When new frames come, they are heard again.
TEST(JitterBuffer, ABandmateWhoStopsSendingStaysSilentUntilNewFramesCome)
{
    struct Case
    {
        int fixedDepth;   // 0: automatic
        int block;        // samples per pull
        uint32_t skipped; // frames the sender counted while nothing arrived
    };
    for (const auto& c : { Case { 1, 120, 0 }, Case { 4, 128, 100 }, Case { 0, 64, 0 }, Case { 0, 256, 37 },
                           Case { 2, 100, 1000 } })
    {
        SCOPED_TRACE("depth " + std::to_string(c.fixedDepth) + ", block " + std::to_string(c.block)
                     + ", skipped " + std::to_string(c.skipped));
        Stream s;
        s.buffer.fixedDepth = c.fixedDepth;
        std::vector<float> l((size_t) c.block), r((size_t) c.block);
        int64_t pulled = 0, fed = 0; // samples pulled, samples sent
        uint32_t next = 1000;
        auto pullBlock = [&]
        {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            s.buffer.pull(l.data(), r.data(), c.block);
            pulled += c.block;
        };
        // frames arrive on time, two frames ahead of what has been pulled
        auto playRegular = [&](int blocks)
        {
            for (int b = 0; b < blocks; ++b)
            {
                for (; fed < pulled + c.block + 2 * frameSamples; fed += frameSamples)
                    s.push(next++, (double) pulled / 48.0);
                pullBlock();
            }
        };
        playRegular(400);
        ASSERT_TRUE(s.buffer.playing.load());

        // nothing more arrives: the concealment fades out, then 200 blocks of exact silence
        int firstSilent = -1;
        for (int b = 0; b < 300; ++b)
        {
            pullBlock();
            const bool silent = std::all_of(l.begin(), l.end(), [](float x) { return x == 0.0f; })
                                && std::all_of(r.begin(), r.end(), [](float x) { return x == 0.0f; });
            if (firstSilent < 0 && silent)
                firstSilent = b;
            if (firstSilent >= 0)
            {
                ASSERT_TRUE(silent) << "sound again " << b - firstSilent << " blocks after the fade-out";
            }
        }
        ASSERT_GE(firstSilent, 0);
        EXPECT_LE((int64_t) firstSilent * c.block,
                  (12 + JitterBuffer::unprimeAfterMissing + 2) * frameSamples)
            << "silent once the buffered frames and the concealment are over";
        EXPECT_LE(firstSilent, 100);
        EXPECT_FALSE(s.buffer.playing.load());

        // the bandmate sends again: heard within a few frames, past the fade-in at full level
        const uint32_t resumed = next + c.skipped;
        next = resumed;
        fed = pulled;
        const int64_t resumedAt = pulled;
        playRegular(1);
        EXPECT_TRUE(s.buffer.playing.load());
        while (pulled - resumedAt < 8 * frameSamples)
            playRegular(1);
        const float last = l.back();
        bool fromNewFrame = false;
        for (uint32_t seq = resumed; seq < next; ++seq)
            fromNewFrame = fromNewFrame || isFrame(last, seq);
        EXPECT_TRUE(fromNewFrame) << "last sample " << last;
    }
}

// A frame a little late (a gap of one or two frames) adds a frame of depth, up to 8; a longer gap
// adds none. After 4000 frames without an underrun, the next frame takes one away again.
TEST(JitterBuffer, ShortGapsAddDepthThatDecays)
{
    Stream s;
    s.buffer.fixedDepth = 0;
    s.runRegular(1000, 50);
    uint32_t seq = 1050;
    for (int gap = 0; gap < 12; ++gap)
    {
        s.pull(); // nothing new: an underrun
        s.push(seq++, 0.0);
        s.pull(); // the frame, a frame late
    }
    EXPECT_EQ(s.buffer.underruns.load(), 12);
    EXPECT_EQ(s.buffer.getExtraDepth(), 8);

    Stream t;
    t.runRegular(1000, 50);
    for (int i = 0; i < 12; ++i)
        t.pull();
    for (uint32_t next = 1050; next < 1070; ++next)
        t.push(next, 0.0);
    t.pull();
    EXPECT_EQ(t.buffer.getExtraDepth(), 0) << "a long gap is no reason for a deeper buffer";

    for (int i = 0; i < 3999; ++i) // and the late frame's decision: 4000
    {
        s.push(seq++, 0.0);
        s.pull();
    }
    EXPECT_EQ(s.buffer.getExtraDepth(), 8) << "not before 4000 frames without an underrun";
    s.push(seq++, 0.0);
    s.pull();
    EXPECT_EQ(s.buffer.getExtraDepth(), 7);
}

// Frames that the network held back and then let go together were due while they were held:
// they are dropped, and the play-out goes on as deep as before the gap, instead of playing them
// late and keeping the delay. A gap longer than the concealment unprimes; the next frames start
// again at the same depth.
TEST(JitterBuffer, HeldFramesAreDroppedNotPlayedLate)
{
    for (const int held : { 3, 16, 80 })
    {
        SCOPED_TRACE("held " + std::to_string(held) + " frames");
        Stream s;
        s.buffer.fixedDepth = 2;
        // the sender sends a frame per pull; the play-out runs two frames behind
        uint32_t next = 1000;
        s.push(next++, 0.0);
        s.push(next++, 0.0);
        float out = 0.0f;
        for (int i = 0; i < 400; ++i)
        {
            s.push(next++, 0.0);
            out = s.pull()[119];
        }
        const uint32_t lag = 2;
        ASSERT_TRUE(isFrame(out, next - 1 - lag));

        std::vector<uint32_t> heldBack;
        for (int i = 0; i < held; ++i)
        {
            heldBack.push_back(next++); // sent, but the network holds it
            s.pull();
        }
        const int droppedBefore = s.buffer.dropped.load();
        for (const uint32_t seq : heldBack)
            s.push(seq, 0.0); // let go together
        for (int i = 0; i < 4; ++i)
        {
            s.push(next++, 0.0);
            out = s.pull()[119];
            if (held > JitterBuffer::unprimeAfterMissing && i < 2)
                continue; // started again, with a fade-in over two frames
            EXPECT_TRUE(isFrame(out, next - 1 - lag)) << "step " << i << ": " << out;
        }
        if (held <= JitterBuffer::unprimeAfterMissing)
        {
            EXPECT_EQ(s.buffer.dropped.load() - droppedBefore, std::max(0, held - (int) lag));
        }
    }
}

TEST(JitterBuffer, FallingBehindIsCaughtUp)
{
    // far behind: a backlog of depth + 32 jumps to newest − depth + 1
    Stream s;
    s.buffer.fixedDepth = 2;
    s.runRegular(1000, 10);
    for (uint32_t i = 1010; i < 1010 + 40; ++i)
        s.push(i, 0.0);
    const auto out = s.pull();
    EXPECT_EQ(s.buffer.dropped.load(), 1);
    EXPECT_TRUE(isFrame(out[119], 1049u - 2 + 1));

    // a window of 160 decisions that always had a frame to spare, and more than the depth at
    // times, ends with one frame dropped; a window with a decision that needed every frame does not
    Stream t;
    t.buffer.fixedDepth = 2;
    t.runRegular(1000, 10);
    for (uint32_t extra = 1010; extra <= 1012; ++extra)
        t.push(extra, 0.0); // from now on one frame more than the depth stays buffered
    uint32_t seq = 1013;
    int decisions = 0;
    while (t.buffer.dropped.load() == 0 && decisions < 2 * JitterBuffer::skipAfterAheadDecisions + 10)
    {
        t.push(seq++, 0.0);
        t.pull();
        ++decisions;
    }
    EXPECT_EQ(t.buffer.dropped.load(), 1);
    EXPECT_LE(decisions, 2 * JitterBuffer::skipAfterAheadDecisions) << "within two windows";
    for (int i = 0; i < 3 * JitterBuffer::skipAfterAheadDecisions; ++i)
    {
        t.push(seq++, 0.0);
        t.pull();
    }
    EXPECT_EQ(t.buffer.dropped.load(), 1) << "at the depth now, nothing more to drop";
}

TEST(JitterBuffer, ASequenceJumpResetsAndReprimes)
{
    Stream s;
    s.buffer.fixedDepth = 1;
    s.runRegular(1000, 30, 1000.0);
    s.push(6030, 5000.0); // a new bandmate in a reused slot
    s.push(6031, 5002.5);
    const auto out = s.pull();
    EXPECT_EQ(out[0], 0.0f) << "primed again, with a fade-in";
    EXPECT_TRUE(s.buffer.playing.load());
    EXPECT_EQ(s.buffer.getAutoTarget(), 1) << "the estimate started over";
    s.pull();
    s.push(6032, 5005.0);
    EXPECT_TRUE(isFrame(s.pull()[119], 6032));
}

// A frame lost on the way is played from the copy the next frame carries, when that comes in
// time; a copy never replaces a frame that came itself.
TEST(JitterBuffer, ALostFrameIsPlayedFromTheNextOnesCopy)
{
    Stream s;
    s.buffer.fixedDepth = 2;
    s.runRegular(1000, 20);
    auto payloadOf = [](uint32_t seq, float value)
    {
        std::vector<float> samples(frameSamples, value);
        AudioEncoder e;
        e.init({ CodecType::pcm16, 1, frameSamples, 0 });
        std::vector<uint8_t> payload(Codec::maxPayload);
        payload.resize((size_t) e.encode(samples.data(), samples.data(), payload.data()));
        (void) seq;
        return payload;
    };
    auto pushCarrying = [&](uint32_t seq, float previousValue)
    {
        auto own = payloadOf(seq, valueOf(seq));
        const auto previous = payloadOf(seq - 1, previousValue);
        const auto ownLength = (int) own.size();
        own.resize(Codec::maxPayload);
        const int length = Codec::appendPreviousFrame(CodecType::pcm16, own.data(), ownLength,
                                                      previous.data(), (int) previous.size());
        ASSERT_GT(length, ownLength);
        const uint8_t* copy = nullptr;
        int copyLength = 0;
        ASSERT_TRUE(splitPreviousFrame(own.data(), length, copy, copyLength));
        s.buffer.push(seq, Codec::pcm16, 1, frameSamples, own.data(), length, 0.0, copy, copyLength);
    };
    s.push(1020, 0.0);
    s.push(1021, 0.0);
    // 1022 is lost; 1023 carries it
    pushCarrying(1023, valueOf(1022));
    // 1024 carries a copy of 1023 that must not replace it (a wrong value shows if it did)
    pushCarrying(1024, 0.9f);
    const int lostBefore = s.buffer.lost.load();
    std::vector<float> played;
    for (int i = 0; i < 5; ++i)
        played.push_back(s.pull()[119]);
    uint32_t seq = 1020;
    for (const float x : played)
        if (isFrame(x, seq))
            ++seq;
    EXPECT_EQ(seq, 1025u) << "1020 to 1024 played in order, 1022 from its copy";
    EXPECT_EQ(s.buffer.lost.load(), lostBefore);
    EXPECT_EQ(s.buffer.restored.load(), 1);
}

TEST(JitterBuffer, EmptyAndBadFramesAreLost)
{
    Stream s;
    EXPECT_EQ(s.pull()[0], 0.0f) << "silent before the first frame";
    s.buffer.fixedDepth = 1;
    s.runRegular(1000, 10);
    uint8_t nothing[1] = {};
    s.buffer.push(1010, Codec::pcm16, 1, 120, nothing, 0, 0.0); // empty payload
    s.buffer.push(1011, Codec::pcm16, 1, 120, nothing, 1, 0.0); // shorter than promised
    uint8_t garbage[64] = { 1, 2, 3 };
    s.buffer.push(1012, Codec::opus, 2, 120, garbage, 64, 0.0); // a 10 ms packet in a 2.5 ms frame
    const int lostBefore = s.buffer.lost.load();
    for (int i = 0; i < 3; ++i)
        s.pull();
    EXPECT_EQ(s.buffer.lost.load(), lostBefore + 3);
}

// Jitter that starts mid-stream: after a clean second, frames come 0 to 5 ms late (each fifth
// one 5 ms, as a busy sender or a busy link makes them), in order. The target rises to cover it
// and the play-out follows it down into the buffer: after the first two seconds nothing is lost
// any more. (It used to start again after each gap no deeper than the clean second had run, and
// lost one frame in five for as long as the jitter lasted.)
TEST(JitterBuffer, JitterThatStartsMidStreamDeepensThePlayOut)
{
    for (const int fixedDepth : { 0, 4 })
        for (const double phase : { 0.0, 0.25, 0.5, 0.75 }) // where the device's pulls fall between sends
        {
            SCOPED_TRACE("depth " + std::to_string(fixedDepth) + ", pulls " + std::to_string(phase)
                         + " of a frame after the sends");
            Stream s;
            s.buffer.fixedDepth = fixedDepth;
            const double t0 = 10000.0;
            double arrival = 0.0;
            uint32_t seq = 0;
            int missingAt2s = 0;
            for (int tick = 0; tick < 3600; ++tick)
            {
                const double now = t0 + (tick + phase) * frameMs;
                for (;;)
                {
                    const double late = seq < 400 ? 0.0 : (double) (seq % 5) * 1.25;
                    const double at = std::max(arrival, t0 + seq * frameMs + late); // in order
                    if (at > now)
                        break;
                    s.push(seq++, at);
                    arrival = at;
                }
                s.pull();
                if (tick == 800)
                    missingAt2s = s.buffer.lost.load() + s.buffer.underruns.load();
            }
            EXPECT_LE(missingAt2s, 20) << "the jitter costs a few frames while the depth grows";
            EXPECT_EQ(s.buffer.lost.load() + s.buffer.underruns.load(), missingAt2s)
                << "and none once the play-out runs deep enough; target " << s.buffer.target.load()
                << ", level " << s.buffer.level.load();
        }
}

// A held burst that comes in two halves, one decision apart: the frames of the first half were
// due while they were held, so none of them is played (the gap goes on one more frame); the play-
// out goes on at its depth once the rest is there, never playing a frame from before that point.
TEST(JitterBuffer, AHeldBurstInTwoHalvesIsNotPlayedLate)
{
    for (const int held : { 6, 12, 16 })
    {
        SCOPED_TRACE("held " + std::to_string(held) + " frames");
        Stream s;
        s.buffer.fixedDepth = 2;
        uint32_t next = 1000;
        s.push(next++, 0.0);
        s.push(next++, 0.0);
        for (int i = 0; i < 400; ++i)
        {
            s.push(next++, 0.0);
            s.pull();
        }
        const uint32_t lag = 2;
        std::vector<uint32_t> heldBack;
        for (int i = 0; i < held; ++i)
        {
            heldBack.push_back(next++);
            s.pull();
        }
        // the first half comes, a decision passes, then the rest with the frame sent meanwhile
        for (int i = 0; i < held / 2; ++i)
            s.push(heldBack[(size_t) i], 0.0);
        const uint32_t dueFirst = next - lag; // the frame the play-out is at once this decision is made
        heldBack.push_back(next++);
        std::vector<std::pair<float, uint32_t>> played;
        played.push_back({ s.pull()[119], dueFirst });
        for (size_t i = (size_t) held / 2; i < heldBack.size(); ++i)
            s.push(heldBack[i], 0.0);
        for (int i = 0; i < 6; ++i)
        {
            const uint32_t due = next - lag;
            s.push(next++, 0.0);
            played.push_back({ s.pull()[119], due });
        }
        for (size_t k = 0; k < played.size(); ++k)
            for (uint32_t seq = heldBack.front(); seq + lag < played[k].second && seq < next; ++seq)
                EXPECT_FALSE(isFrame(played[k].first, seq))
                    << "decision " << k << " played frame " << seq << ", due " << played[k].second - seq
                    << " frames earlier";
        EXPECT_TRUE(isFrame(played.back().first, played.back().second)) << "at its depth again";
    }
}

// Lateness is measured as far as the deepest automatic depth reaches: a spread of 0 to 200 ms
// asks for 64 frames of 2.5 ms (the most there is) and 21 of 10 ms.
TEST(JitterBuffer, LongLatenessIsMeasuredInFull)
{
    for (const auto& [frames, expected] : { std::pair { 120, 64 }, std::pair { 480, 21 } })
    {
        SCOPED_TRACE(frames);
        JitterBuffer buffer;
        const double ms = frames / 48.0;
        uint8_t payload[Codec::maxPayload] = {};
        const int length = frames * 2;
        for (uint32_t i = 0; i < 1000; ++i)
            buffer.push(i, Codec::pcm16, 1, frames, payload, length,
                        10000.0 + i * ms + 200.0 * (double) (i % 41) / 40.0);
        EXPECT_EQ(buffer.getAutoTarget(), expected);
    }
}

// An arrival any distance from the others (a sender's clock that jumped, a corrupt time) counts
// as the latest lateness there is, and is no reason to read outside the statistics.
TEST(JitterBuffer, AnArrivalAnyDistanceAwayIsCountedAsTheLatest)
{
    for (const double late : { 1.0e6, 1.0e12, 1.0e300 })
    {
        SCOPED_TRACE(late);
        Stream s;
        s.runRegular(1000, 10);
        s.push(1010, 10000.0 + late);
        s.push(1011, 10000.0 + late + 2.5);
        EXPECT_EQ(s.buffer.getAutoTarget(), 64);
    }
}

// The receive thread and the audio thread at once, as in a jam; the audio side never allocates.
TEST(JitterBuffer, PushAndPullOnTwoThreads)
{
    Stream s;
    std::atomic<bool> done { false };
    test::AllocationGuard guard;

    std::thread receiver(
        [&]
        {
            AudioEncoder e;
            e.init({ CodecType::opus, 2, frameSamples, 128000 });
            std::vector<float> l(frameSamples), r(frameSamples);
            uint8_t payload[Codec::maxPayload];
            for (uint32_t seq = 0; seq < 3000; ++seq)
            {
                for (int i = 0; i < frameSamples; ++i)
                    l[(size_t) i] = r[(size_t) i] =
                        0.3f * (float) std::sin(0.05 * (double) (seq * frameSamples + (uint32_t) i));
                const int n = e.encode(l.data(), r.data(), payload);
                s.buffer.push(seq, Codec::opus, 2, frameSamples, payload, n, seq * frameMs);
                if (seq % 8 == 0)
                    std::this_thread::yield();
            }
            done = true;
        });
    std::thread audio(
        [&]
        {
            std::vector<float> l(128), r(128);
            const test::AudioThreadScope mark;
            while (!done.load())
                s.buffer.pull(l.data(), r.data(), 128);
        });
    receiver.join();
    audio.join();
    EXPECT_EQ(s.buffer.received.load(), 3000);
    EXPECT_EQ(guard.violations(), 0) << guard.describe();
}

} // namespace kt
