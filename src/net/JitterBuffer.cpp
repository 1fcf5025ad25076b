#include "net/JitterBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kt
{
namespace
{
constexpr int32_t seqDiff(int32_t a, int32_t b) noexcept
{
    // signed 32-bit difference with wrap-around
    return (int32_t) ((uint32_t) a - (uint32_t) b);
}
} // namespace

JitterBuffer::JitterBuffer() = default;

void JitterBuffer::store(uint32_t seqNumber, uint8_t codec, uint8_t channels, int frames,
                         const uint8_t* payload, int length) noexcept
{
    length = std::clamp(length, 0, Codec::maxPayload);
    auto& slot = slots[(size_t) (seqNumber & 0xFF)];
    slot.seq.store(emptySlot, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    uint64_t words[Slot::payloadWords] = {};
    if (length > 0)
        std::memcpy(words, payload, (size_t) length);
    for (int w = 0; w < (length + 7) / 8; ++w)
        slot.payload[(size_t) w].store(words[w], std::memory_order_relaxed);
    slot.length.store(length, std::memory_order_relaxed);
    slot.codec.store(codec, std::memory_order_relaxed);
    slot.channels.store(channels, std::memory_order_relaxed);
    slot.frames.store((uint16_t) std::clamp(frames, 0, 65535), std::memory_order_relaxed);
    slot.seq.store((int32_t) seqNumber, std::memory_order_release);
}

void JitterBuffer::push(uint32_t seqNumber, uint8_t codec, uint8_t channels, int frames,
                        const uint8_t* payload, int length, double now, const uint8_t* previous,
                        int previousLength) noexcept
{
    const auto seq = (int32_t) seqNumber;
    store(seqNumber, codec, channels, frames, payload, length);

    // The copy of the previous frame fills its place when that frame has not come (yet): not
    // for the first frame of a stream, and not over a frame that is there.
    const uint32_t previousSeq = seqNumber - 1u;
    if (previous != nullptr && previousLength > 0 && started.load(std::memory_order_relaxed)
        && std::abs((int64_t) seqDiff(seq, lastSeq)) <= 2000 && !holds((int32_t) previousSeq))
    {
        store(previousSeq, codec, channels, frames, previous, previousLength);
        restored.fetch_add(1, std::memory_order_relaxed);
    }

    const bool wasStarted = started.load(std::memory_order_relaxed);
    if (!wasStarted || seqDiff(seq, newestSeq.load(std::memory_order_relaxed)) > 0)
        newestSeq.store(seq, std::memory_order_relaxed);

    if (wasStarted && std::abs((int64_t) seqDiff(seq, lastSeq)) > 2000)
    {
        // The stream jumped: a new sender in this slot, or a restart.
        newestSeq.store(seq, std::memory_order_relaxed);
        resetRequest.store(true);
        transitInit = false;
        curMin = prevMin = 1e18;
        forgetLateness();
    }

    lastSeq = seq;
    frameSamples.store(std::clamp(frames, 1, Codec::maxFrameSamples), std::memory_order_relaxed);
    lastCodec.store(codec, std::memory_order_relaxed);
    lastChannels.store(channels, std::memory_order_relaxed);
    received.fetch_add(1, std::memory_order_relaxed);
    // A frame that arrives within a quarter frame of the one before came with it (a network that
    // held several frames and let them go together); only the first of such a bunch tells how
    // late the network was.
    const double frameMs = std::max(frames, 1) * 1000.0 / Codec::sampleRate;
    const bool firstOfBunch = !haveArrival || now - lastArrivalMs >= 0.25 * frameMs;
    haveArrival = true;
    lastArrivalMs = now;
    started.store(true, std::memory_order_release);

    // Jitter and depth from the relative one-way delay of each frame.
    const double transit = now - (double) seqNumber * frameMs;
    if (!transitInit)
    {
        transitInit = true;
        minWindowStart = maxWindowStart = shortWindowStart = now;
        curShortMin = prevShortMin = 1e18;
        prevMin = transit;
        curMin = transit;
        prevTransit = transit;
    }
    smoothedJitter += (std::abs(transit - prevTransit) - smoothedJitter) / 16.0;
    prevTransit = transit;

    // The base is the lowest transit of the last 1 to 2 seconds: it follows a lasting change of
    // the path (or of the sender's clock, after its device lost time) within two seconds.
    curMin = std::min(curMin, transit);
    if (now - minWindowStart > 1000.0)
    {
        prevMin = curMin;
        curMin = transit;
        minWindowStart = now;
    }
    // Every frame of the last quarter to half second later than the base by more than a frame is
    // no spread of arrivals but a step (the sender's device lost time, or the path got longer):
    // the base moves up at once and the lateness seen so far, measured from the old base, is
    // forgotten.
    curShortMin = std::min(curShortMin, transit);
    if (now - shortWindowStart > 250.0)
    {
        prevShortMin = curShortMin;
        curShortMin = transit;
        shortWindowStart = now;
    }
    const double recentMin = std::min(prevShortMin, curShortMin);
    if (recentMin - std::min(prevMin, curMin) > frameMs && prevShortMin < 1e17)
    {
        prevMin = curMin = recentMin;
        forgetLateness();
    }
    const double base = std::min(prevMin, curMin);
    const double deviation = transit - base;

    if (now - maxWindowStart > 2000.0)
    {
        latePrev = lateNow;
        latePrevCount = lateNowCount;
        lateNow.fill(0);
        lateNowCount = 0;
        maxWindowStart = now;
    }
    if (firstOfBunch)
    {
        ++lateNow[(size_t) binOf(deviation)];
        ++lateNowCount;
    }

    autoTarget.store(depthForLateness(frameMs), std::memory_order_relaxed);
    jitterMs.store((float) smoothedJitter, std::memory_order_relaxed);
}

void JitterBuffer::forgetLateness() noexcept
{
    lateNow.fill(0);
    latePrev.fill(0);
    lateNowCount = latePrevCount = 0;
}

int JitterBuffer::binOf(double ms) noexcept
{
    constexpr double fineRangeMs = fineBins * fineBinMs;
    if (!(ms > 0.0))
        return 0;
    if (ms < fineRangeMs)
        return std::min((int) (ms / fineBinMs), fineBins - 1);
    // clamped before it becomes an int: a sender's clock can put an arrival any distance away
    const double coarse = std::min((ms - fineRangeMs) / coarseBinMs, (double) (histogramBins - fineBins - 1));
    return fineBins + (int) coarse;
}

double JitterBuffer::msOf(int bin) noexcept
{
    return bin < fineBins ? bin * fineBinMs : fineBins * fineBinMs + (bin - fineBins) * coarseBinMs;
}

int JitterBuffer::depthForLateness(double frameMs) const noexcept
{
    // The depth covers the spread of arrivals over the last 2 to 4 seconds: the latest arrival
    // that is not an outlier, an outlier being later than three times the 95th percentile plus a
    // frame. A stall or a burst of held frames once in a while is an outlier: covering it would
    // add its whole length to the delay for seconds; its frames are dropped instead.
    const int total = lateNowCount + latePrevCount;
    if (total == 0)
        return 1;
    int tail = 0, p95 = 0;
    for (int b = histogramBins - 1; b >= 0; --b)
    {
        tail += lateNow[(size_t) b] + latePrev[(size_t) b];
        if (tail * 20 >= total)
        {
            p95 = b;
            break;
        }
    }
    const double limitMs = 3.0 * msOf(p95 + 1) + frameMs;
    int latest = 0;
    for (int b = binOf(limitMs); b > 0; --b)
        if (lateNow[(size_t) b] + latePrev[(size_t) b] > 0)
        {
            latest = b;
            break;
        }
    const double k = std::ceil(msOf(latest) / frameMs - 1e-9);
    return (int) std::min(k, 63.0) + 1;
}

bool JitterBuffer::holds(int32_t seq) const noexcept
{
    // −1 marks a slot as empty or being written, so the frame numbered 0xFFFFFFFF is never taken
    // for one that is there.
    return seq != emptySlot
           && slots[(size_t) ((uint32_t) seq & 0xFF)].seq.load(std::memory_order_acquire) == seq;
}

int JitterBuffer::currentDepth() const noexcept
{
    const int fixed = fixedDepth.load(std::memory_order_relaxed);
    if (fixed >= 1)
        return std::min(fixed, maxDepth);
    const int automatic =
        autoTarget.load(std::memory_order_relaxed) + safety.load(std::memory_order_relaxed) + extraDepth;
    return std::clamp(automatic, 1, maxDepth);
}

int JitterBuffer::bufferedSamples() const noexcept
{
    if (!primed)
        return 0;
    const int32_t ahead = seqDiff(newestSeq.load(std::memory_order_relaxed), readSeq) + 1;
    return std::max(frameLen - readPos, 0)
           + std::max(ahead, 0) * frameSamples.load(std::memory_order_relaxed);
}

void JitterBuffer::unprime() noexcept
{
    primed = false;
    decoder.reset();
    readPos = frameLen = 0;
    missingRun = aheadRun = extraDepth = framesSinceUnderrun = 0;
    gapRun = catchUp = windowMin = windowMax = previousWindowMin = 0;
    playing.store(false, std::memory_order_relaxed);
}

void JitterBuffer::startPlayOut() noexcept
{
    const int32_t newest = newestSeq.load(std::memory_order_relaxed);
    // After a gap the play-out starts again as deep as it ran before (the depth at most).
    const auto deepest = (int32_t) ((uint32_t) newest - (uint32_t) resumeLevel(currentDepth()));
    // Frames before readSeq have been played (or given up) already; they are never played again.
    readSeq = placeKept && seqDiff(deepest, readSeq) < 0 ? readSeq : deepest;
    while (readSeq != newest && !holds(readSeq))
        readSeq = (int32_t) ((uint32_t) readSeq + 1);
    primed = true;
    placeKept = true;
    dueSeq = (int32_t) ((uint32_t) newest - 1u); // the first decision expects what is there
    ++events.starts;
    missingRun = gapRun = aheadRun = 0;
    catchUp = catchUpDecisions; // frames still coming in with the newest are a backlog
    windowMin = windowMax = seqDiff(newest, readSeq);
    previousWindowMin = noWindowYet; // the first window alone may give a frame back
    fade.jumpTo(0.0f);               // a 240-sample fade-in follows
    fade.rampTo(1.0f, fadeInSamples);
    decoder.reset();
    playing.store(true, std::memory_order_relaxed);
}

void JitterBuffer::concealFrame() noexcept
{
    frameLen = decoder.conceal(frameSamples.load(std::memory_order_relaxed), outL, outR);
}

bool JitterBuffer::fetchFrame() noexcept
{
    if (!primed)
    {
        if (!started.load(std::memory_order_acquire))
            return false;
        // Only a frame newer than the last one played starts play-out again: a bandmate who stopped
        // sending stays silent instead of looping what is left in the slots.
        if (placeKept && seqDiff(newestSeq.load(std::memory_order_relaxed), readSeq) < 0)
            return false;
        startPlayOut();
    }

    const int depth = currentDepth();
    const int32_t newest = newestSeq.load(std::memory_order_relaxed);
    const int32_t levelNow = seqDiff(newest, readSeq);
    if (gapRun > 0 && levelNow >= 0)
    {
        // The gap is over. A frame a little late asks for a deeper buffer; a long gap is an event
        // that no sensible depth would have covered.
        if (gapRun <= shortGapFrames)
        {
            extraDepth = std::min(extraDepth, maxExtraDepth - 1) + 1;
            // Another one before a whole window without a gap: the level the play-out ran at
            // does not cover what the network does now, and it goes on deeper. (A gap now and then
            // is no reason to.)
            if (steadyLevel > 0 && gapSinceWindow)
                steadyLevel = std::min(steadyLevel + gapRun, std::max(depth, steadyLevel));
            gapSinceWindow = true;
        }
        else
            ++events.gaps;
        gapRun = 0;
        catchUp = catchUpDecisions;
    }
    const int keep = resumeLevel(depth);
    const bool shorterPath = pathChange.load(std::memory_order_relaxed);
    if (surplusFrames > 0 || shorterPath)
    {
        // The stream comes a shorter way now (what the buffer holds beyond the level it ran at
        // goes), or the pacing found a surplus (that many frames go): dropped in one jump, as soon
        // as the frame to land on is there, and bridged by one concealed frame (which the decoder
        // crossfades out of). Nothing to drop: nothing to do.
        // (the concealed frame takes a frame's time itself: a surplus of k goes with k + 1 frames)
        int land = surplusFrames > 0 ? std::max(levelNow - surplusFrames - 1, 0) : keep;
        if (shorterPath)
            land = std::min(land, keep);
        const auto landing = (int32_t) ((uint32_t) newest - (uint32_t) land);
        if (levelNow <= land)
        {
            pathChange.store(false, std::memory_order_relaxed);
            surplusFrames = 0;
        }
        else if (holds(landing))
        {
            pathChange.store(false, std::memory_order_relaxed);
            surplusFrames = 0;
            dropped.fetch_add(seqDiff(landing, readSeq), std::memory_order_relaxed);
            ++events.jumps;
            readSeq = landing;
            dueSeq = newest;
            aheadRun = catchUp = 0;
            windowMin = windowMax = land;
            previousWindowMin = noWindowYet;
            concealFrame();
            return true;
        }
    }
    // A bunch of frames (more than one at once) right after a gap: the network held them, and
    // those whose time passed meanwhile are not played (if none of them is due yet, the rest of
    // the bunch is still on its way). Frames that come one by one after a gap are a path that got
    // longer: they are played as they come.
    const auto next = (int32_t) ((uint32_t) dueSeq + 1u);
    const int32_t expected = seqDiff(next, newest) > 0 ? next : newest; // the sender sends one a decision
    const bool heldBunch = catchUp > 0 && levelNow >= 1 && seqDiff(expected, newest) > 0;
    int available;
    if (levelNow >= depth + farBehindMargin)
    {
        readSeq = (int32_t) ((uint32_t) newest - (uint32_t) depth + 1u);
        dropped.fetch_add(1, std::memory_order_relaxed);
        ++events.jumps;
        catchUp = aheadRun = 0;
        available = depth;
        windowMin = windowMax = depth - 1;
    }
    else if (catchUp > 0 && (levelNow > keep || heldBunch))
    {
        // Frames that the network held back came in together after a gap: those older than the
        // level the play-out ran at before (behind the newest there is, or, for a bunch, behind
        // the newest there would be by now) were due already and are dropped, not played late.
        int32_t from = (int32_t) ((uint32_t) newest - (uint32_t) std::min(keep, levelNow));
        const auto onTime = (int32_t) ((uint32_t) expected - (uint32_t) keep);
        if (heldBunch && seqDiff(onTime, from) > 0)
            from = onTime;
        const int32_t late = seqDiff(from, readSeq);
        if (late > 0)
        {
            dropped.fetch_add(std::min(late, levelNow + 1), std::memory_order_relaxed);
            ++events.jumps;
        }
        readSeq = seqDiff(from, newest) > 0 ? (int32_t) ((uint32_t) newest + 1u) : from;
        aheadRun = 0; // catchUp stays: the rest of the held frames may still be coming in
        available = seqDiff(newest, readSeq) + 1;
        windowMin = windowMax = std::max(available - 1, 0);
        previousWindowMin = noWindowYet; // the next window alone may give a frame back
    }
    else
    {
        available = levelNow + 1;
        if (available > 0)
        {
            if (catchUp > 0)
                --catchUp;
            windowMin = std::min(windowMin, levelNow);
            windowMax = std::max(windowMax, levelNow);
            if (++aheadRun >= skipAfterAheadDecisions)
            {
                // Two windows in which every decision had more frames to spare than the safety
                // margin (with a fixed depth: at least one, and more than the depth at times):
                // one frame less still leaves every decision its margin. A paced play-out gives
                // depth back through its pacing, never by skipping a frame.
                const int spare = std::min(windowMin, previousWindowMin);
                const bool fixed = fixedDepth.load(std::memory_order_relaxed) >= 1;
                // never below what the spread of the last seconds asks for, with its margin
                const int margin = safety.load(std::memory_order_relaxed);
                const int floorLevel = autoTarget.load(std::memory_order_relaxed) + margin - 1;
                const bool shrink = !paced
                                    && (fixed ? windowMin >= 1 && windowMax > depth
                                              : spare > margin && windowMax > floorLevel);
                previousWindowMin = windowMin - (shrink ? 1 : 0);
                // where the play-out starts again after a gap
                steadyLevel = std::max(windowMax - (shrink ? 1 : 0), 1);
                gapSinceWindow = false;
                if (shrink)
                {
                    readSeq = (int32_t) ((uint32_t) readSeq + 1);
                    dropped.fetch_add(1, std::memory_order_relaxed);
                    ++events.jumps;
                    --available;
                }
                aheadRun = 0;
                windowMin = windowMax = available - 1;
            }
        }
    }

    if (extraDepth > 0 && framesSinceUnderrun++ >= extraDepthDecayFrames)
    {
        --extraDepth;
        framesSinceUnderrun = 0;
    }

    if (available <= 0)
    {
        // Nothing newer than what was played: an underrun. The play-out waits for the frame
        // due; when the gap ends the frames that came too late are dropped (catchUp).
        underruns.fetch_add(1, std::memory_order_relaxed);
        dueSeq = expected;
        ++gapRun;
        framesSinceUnderrun = 0;
        aheadRun = 0;
        windowMin = windowMax = previousWindowMin = 0;
        if (missingRun++ >= unprimeAfterMissing)
        {
            unprime();
            return false;
        }
        concealFrame();
        return true;
    }
    auto& slot = slots[(size_t) ((uint32_t) readSeq & 0xFF)];
    int decoded = 0;
    if (holds(readSeq))
    {
        const int length = slot.length.load(std::memory_order_relaxed);
        const uint8_t codec = slot.codec.load(std::memory_order_relaxed);
        const uint8_t channels = slot.channels.load(std::memory_order_relaxed);
        const int frames =
            std::clamp((int) slot.frames.load(std::memory_order_relaxed), 1, Codec::maxFrameSamples);
        if (length >= 1 && length <= Codec::maxPayload)
        {
            uint64_t words[Slot::payloadWords];
            const int count = (length + 7) / 8;
            for (int w = 0; w < count; ++w)
                words[w] = slot.payload[(size_t) w].load(std::memory_order_relaxed);
            std::memcpy(copyBuffer, words, (size_t) length);
            std::atomic_thread_fence(std::memory_order_acquire);
            // The receive thread may have reused the slot while it was copied.
            if (slot.seq.load(std::memory_order_relaxed) == readSeq)
                decoded = decoder.decode(codec, channels, frames, copyBuffer, length, outL, outR);
        }
    }

    if (decoded > 0)
    {
        frameLen = decoded;
        missingRun = 0;
    }
    else
    {
        lost.fetch_add(1, std::memory_order_relaxed);
        concealFrame();
        if (missingRun++ >= unprimeAfterMissing)
        {
            unprime();
            return false;
        }
    }

    readSeq = (int32_t) ((uint32_t) readSeq + 1);
    dueSeq = catchUp > 0 ? expected : newest;
    level.store((float) available, std::memory_order_relaxed);
    target.store((float) depth, std::memory_order_relaxed);
    return true;
}

void JitterBuffer::pull(float* left, float* right, int n) noexcept
{
    if (resetRequest.exchange(false))
    {
        ++events.resets;
        pathChange.store(false, std::memory_order_relaxed);
        surplusFrames = 0;
        unprime();
        placeKept = false; // a new stream: its numbers may lie anywhere
        steadyLevel = 0;
        gapSinceWindow = false;
    }

    int done = 0;
    while (done < n)
    {
        if (readPos >= frameLen)
        {
            if (!fetchFrame() || frameLen <= 0)
                return; // the rest of the block stays silent
            readPos = 0;
        }

        const int count = std::min(frameLen - readPos, n - done);
        fade.addStereoTo(left + done, right + done, outL + readPos, outR + readPos, count);
        readPos += count;
        done += count;
    }
}

} // namespace kt
