#include "engine/BandmatePlayout.h"

#include "net/AudioCodec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace kt
{
namespace
{
int64_t nowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void BandmatePlayout::prepare(double rate, int block)
{
    deviceRate = rate > 0.0 ? rate : (double) Codec::sampleRate;
    maxBlock = std::max(block, 1);
    mono.prepare(1, Codec::sampleRate, deviceRate);
    stereo.prepare(2, Codec::sampleRate, deviceRate);
    activeChannels = 2;
    // the most input one block can take: the block at the widest ratio, and a little
    const int input = (int) std::ceil(maxBlock * (double) Codec::sampleRate / deviceRate * 1.06) + 8;
    stagedL.assign((size_t) input, 0.0f);
    stagedR.assign((size_t) input, 0.0f);
    packed.assign((size_t) (2 * input), 0.0f);
    converted.assign((size_t) (2 * maxBlock), 0.0f);
    stagedCount = stagedFrom = 0;
    follower.reset();
    seen = {};
    surplusFor = leastFill = 0.0;
    settling = true;
}

void BandmatePlayout::takeInput(JitterBuffer& buffer, int frames) noexcept
{
    frames = std::clamp(frames, 1, (int) stagedL.size());
    std::fill(stagedL.begin(), stagedL.begin() + frames, 0.0f);
    std::fill(stagedR.begin(), stagedR.begin() + frames, 0.0f);
    buffer.pull(stagedL.data(), stagedR.data(), frames);

    // What happened to the play-out in that pull (only a pull starts, jumps or resets it).
    const auto events = buffer.getPlayOutEvents();
    const int underruns = buffer.underruns.load(std::memory_order_relaxed);
    if (events.resets != seen.resets)
    {
        // another sender: another clock, and nothing of the last stream may sound on (what was
        // just taken is the new stream's start, fading in)
        follower.reset();
        mono.clear();
        stereo.clear();
        settling = true;
    }
    else if (events.starts != seen.starts || events.jumps != seen.jumps || events.gaps != seen.gaps)
    {
        follower.restart();
        settling = settling || events.starts != seen.starts;
    }
    else if (underruns != seenUnderruns)
    {
        // The buffer ran dry and made a frame up: the stream goes on a frame later, so the fill
        // comes back a frame higher. That is no news about the sender's clock: the level is taken
        // back with the estimate held.
        follower.retake();
    }
    seenUnderruns = underruns;
    seen = events;
    stagedCount = frames;
    stagedFrom = 0;
}

void BandmatePlayout::render(JitterBuffer& buffer, float* left, float* right, int n) noexcept
{
    n = std::clamp(n, 0, maxBlock);
    if (n == 0 || !stereo.isPrepared() || !mono.isPrepared())
        return;
    buffer.setPaced(true);

    const auto started = nowNs();
    const double nominal = Codec::sampleRate / deviceRate; // stream samples a device sample takes
    if (buffer.playing.load(std::memory_order_relaxed))
    {
        const int frame = buffer.getFrameSamples();
        const double fill = buffer.bufferedSamples() + (stagedCount - stagedFrom);
        const double depth = (buffer.currentDepth() + 0.5) * frame;
        // A fixed depth is kept as it is; the automatic one gives back what the arrivals spare,
        // keeping a step of the jitter safety beyond the block at the few lowest dips. (Half a
        // step is not enough while the loop follows a drifting clock: frames were made up every
        // few seconds at 250 ppm.)
        const double margin = buffer.fixedDepth.load(std::memory_order_relaxed) >= 1
                                  ? std::numeric_limits<double>::infinity()
                                  : std::max(leastMargin, (double) buffer.safety.load() * frame);
        const double c = follower.update(fill, n * nominal, depth, margin, n / deviceRate);
        leastFill = surplusFor > 0.0 ? std::min(leastFill, fill) : fill;
        surplusFor += n / deviceRate;
        if (surplusFor >= surplusSeconds)
        {
            if (settling && follower.hasFloor())
            {
                // A stream's start: the buffer begins at its depth, and once the dips have shown
                // where the level may go, the whole frames above it are dropped in one jump (the
                // stream has only just begun) and the rest is played off quickly, rather than the
                // delay coming down half a millisecond a second for many seconds.
                const double over = leastFill - std::min(depth, follower.getFloor());
                if (over >= frame)
                    buffer.dropSurplus((int) (over / frame));
                follower.settle();
                follower.retake();
                settling = false;
            }
            else
            {
                const double surplus = leastFill - follower.getSetPoint();
                if (surplus >= jumpFrames * frame)
                    buffer.dropSurplus((int) (surplus / frame));
                else if (surplus >= frame)
                    follower.retake();
            }
            surplusFor = 0.0;
        }
        mono.setCorrection(c);
        stereo.setCorrection(c);
        clockPpm.store((float) (follower.getClockOffset() * 1e6), std::memory_order_relaxed);
        correctionPpm.store((float) (c * 1e6), std::memory_order_relaxed);
        bufferedMs.store((float) (follower.getSmoothedFill() * 1000.0 / Codec::sampleRate),
                         std::memory_order_relaxed);
        setPointMs.store((float) (follower.getSetPoint() * 1000.0 / Codec::sampleRate),
                         std::memory_order_relaxed);
    }
    const double ratio = nominal * (1.0 + follower.getCorrection());

    // The stream's channels as the frames come; a change (the bandmate switched) starts the other
    // converter afresh.
    const int channels = buffer.getLastChannels() == 1 ? 1 : 2;
    if (channels != activeChannels)
    {
        activeChannels = channels;
        active().clear();
    }
    auto& converter = active();

    int made = 0;
    int64_t pulling = 0;
    for (int round = 0; made < n && round < 64; ++round)
    {
        if (stagedFrom >= stagedCount)
        {
            // as much as the rest of the block needs, so it is taken in one piece
            const auto before = nowNs();
            takeInput(buffer, (int) std::ceil((n - made) * ratio) + 2);
            pulling += nowNs() - before;
        }
        const int count = stagedCount - stagedFrom;
        const float* l = stagedL.data() + stagedFrom;
        const float* r = stagedR.data() + stagedFrom;
        if (channels == 1)
            std::copy(l, l + count, packed.begin());
        else
            for (int i = 0; i < count; ++i)
            {
                packed[(size_t) (2 * i)] = l[i];
                packed[(size_t) (2 * i + 1)] = r[i];
            }
        const auto result =
            converter.process(packed.data(), count, converted.data() + channels * made, n - made);
        stagedFrom += result.used;
        made += result.made;
    }
    if (channels == 1)
    {
        std::copy(converted.begin(), converted.begin() + made, left);
        std::copy(converted.begin(), converted.begin() + made, right);
    }
    else
        for (int i = 0; i < made; ++i)
        {
            left[i] = converted[(size_t) (2 * i)];
            right[i] = converted[(size_t) (2 * i + 1)];
        }
    std::fill(left + made, left + n, 0.0f);
    std::fill(right + made, right + n, 0.0f);

    resamplerMs.store((float) converter.delayMs(), std::memory_order_relaxed);
    resamplerNs.fetch_add(nowNs() - started - pulling, std::memory_order_relaxed);
}

} // namespace kt
