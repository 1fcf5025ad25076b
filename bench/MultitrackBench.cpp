// What recording every player on a file of their own costs the audio thread, and whether the
// disk keeps up: 12 tracks (11 bandmates and this player) and the mix at 48 kHz in 128-sample
// blocks, fed in real time for the given number of seconds (600 by default). Each block is fed to
// two recorders in turn: today's mix-only recorder (the baseline) and one recording every player
// as well; the time each takes on the feeding thread is measured, and the blocks either lost are
// counted. The cost is the feeding thread's own CPU time (a busy machine's preemptions are not
// the recorder's); the longest wall-clock times show any wait.
//
//   bench_multitrack [seconds] [folder]

#include "engine/SessionRecorder.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Reads this thread's own CPU clock in nanoseconds, so time the thread spends preempted or blocked
// is not counted; waits show only in the wall-clock figures.
double cpuNs()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e9 + (double) t.tv_nsec;
}
constexpr int block = 128;
constexpr double rate = 48000.0;
constexpr int bandmates = 11;

// Holds one nanosecond figure per block. Empty stats report 0 for mean, percentile and max rather
// than dividing by zero or dereferencing an end iterator.
struct Stats
{
    std::vector<double> ns;
    double mean() const
    {
        double s = 0.0;
        for (auto v : ns)
            s += v;
        return ns.empty() ? 0.0 : s / (double) ns.size();
    }
    double percentile(double p) const
    {
        if (ns.empty())
            return 0.0;
        // Works on a copy, so `nth_element` does not reorder the samples that `mean` and `max`
        // also read.
        auto sorted = ns;
        // Index is p × count, clamped to the last element. With the default 225000 blocks, p =
        // 0.99 gives k = 222750; p = 1 would give 225000, clamped to 224999.
        const auto k = (size_t) std::min<double>((double) sorted.size() - 1, p * (double) sorted.size());
        std::nth_element(sorted.begin(), sorted.begin() + (long) k, sorted.end());
        return sorted[k];
    }
    double max() const { return ns.empty() ? 0.0 : *std::max_element(ns.begin(), ns.end()); }
};
} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument gives 0 seconds, hence zero blocks.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    const juce::File root = argc > 2 ? juce::File(juce::String::fromUTF8(argv[2]))
                                     : juce::File::getSpecialLocation(juce::File::tempDirectory)
                                           .getChildFile("ensemblo-bench-multitrack");
    // Clears any earlier run's files so that the byte and file counts below cover this run only.
    root.deleteRecursively();
    const auto folder = root.getChildFile("take");
    folder.createDirectory();

    kt::SessionRecorder mixOnly, everyone;
    if (!mixOnly.start(root.getChildFile("mix only.wav"), rate))
        return 1;
    kt::MultitrackTake::Options o;
    o.folder = folder;
    o.mixFile = folder.getChildFile("take.wav");
    o.ownName = "Me";
    o.ownChannels = 2;
    o.startTime = juce::Time::getCurrentTime();
    o.diskSync = &everyone.diskSync;
    // Eleven bandmates with ids 100 to 110; even-indexed ones have 2 channels, odd ones 1. The ids
    // must match those passed to `rec.bandmate` below.
    o.band.members = []
    {
        std::vector<kt::MultitrackTake::Member> list;
        for (int i = 0; i < bandmates; ++i)
            list.push_back({ 100 + i, "Player " + juce::String(i + 1), i % 2 == 0 ? 2 : 1, i });
        return list;
    };
    o.band.delayMs = [](int slot) { return 12.0 + slot; };
    // Returns the rising millisecond counter for every slot.
    o.band.framesReceived = [](int) { return (int64_t) juce::Time::getMillisecondCounter(); };
    if (!everyone.start(o.mixFile, rate, std::make_unique<kt::MultitrackTake>(o)))
        return 1;

    // Twenty-six channels. Channels 0–1 are the mix, 2–3 this player, and bandmate i uses 4+2i and
    // 5+2i, so the last bandmate (i = 10) uses 24 and 25.
    std::vector<std::vector<float>> audio(2 * (bandmates + 2), std::vector<float>(block));
    double phase = 0.0;
    Stats baseline, tracks, baselineWall, tracksWall;
    // 600 s × 48000 / 128 = 225000 blocks.
    const auto blocks = (long long) (seconds * rate / block);
    baseline.ns.reserve((size_t) blocks);
    tracks.ns.reserve((size_t) blocks);
    const auto start = Clock::now();
    for (long long b = 0; b < blocks; ++b)
    {
        // Each channel is a 0.3-amplitude sine offset in phase by its index, so no two channels
        // carry identical samples.
        for (size_t c = 0; c < audio.size(); ++c)
            for (auto& x : audio[c])
                x = 0.3f * (float) std::sin(phase + (double) c);
        // Advances the phase by one block of a 220 Hz tone: 2π × 220 × 128 / 48000 ≈ 3.69 rad.
        phase += 2.0 * M_PI * 220.0 * block / rate;

        // The wall-clock reads bracket the CPU reads, so each CPU interval lies inside its wall
        // interval.
        const auto t0 = Clock::now();
        const auto c0 = cpuNs();
        mixOnly.feed(audio[0].data(), audio[1].data(), block);
        const auto c1 = cpuNs();
        const auto t1 = Clock::now();
        {
            // The Block's life ends at the closing brace, before c2 and t2 are read, so whatever
            // its destructor does is counted in the multitrack figures.
            kt::SessionRecorder::Block rec(everyone, block);
            for (int i = 0; i < bandmates; ++i)
                rec.bandmate(i, 100 + i, audio[(size_t) (4 + 2 * i)].data(),
                             audio[(size_t) (5 + 2 * i)].data());
            rec.own(audio[2].data(), audio[3].data());
            rec.mix(audio[0].data(), audio[1].data());
        }
        const auto c2 = cpuNs();
        const auto t2 = Clock::now();
        baseline.ns.push_back(c1 - c0);
        tracks.ns.push_back(c2 - c1);
        baselineWall.ns.push_back(
            (double) std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        tracksWall.ns.push_back(
            (double) std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
        // Sleeps to an absolute deadline of (b+1) blocks after start, e.g. 2666 µs for b = 0, so a
        // slow block shortens the next sleep instead of shifting all later blocks.
        std::this_thread::sleep_until(start + std::chrono::microseconds((b + 1) * block * 1000000 / 48000));
    }
    // Drop counts are read before `stop`.
    const auto droppedTracks = everyone.getTake()->droppedBlocks();
    const auto droppedMix = everyone.droppedMixBlocks();
    const auto droppedBaseline = mixOnly.droppedMixBlocks();
    mixOnly.stop();
    everyone.stop();

    juce::int64 bytes = 0;
    int files = 0;
    // Counts only the take folder, which also holds the mix file take.wav; hence `files - 1` is
    // reported as track files.
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*.wav"))
    {
        bytes += f.getSize();
        ++files;
    }

    // Real-time budget for one block: 128 × 1e9 / 48000 ≈ 2666667 ns.
    const double budgetNs = block * 1e9 / rate;
    std::printf("Multitrack recording: %d tracks (%d bandmates and this player) + the mix, 48 kHz, %d-sample "
                "blocks, %.0f s in real time (%lld blocks)\n",
                bandmates + 1, bandmates, block, seconds, blocks);
    std::printf("%-34s %12s %12s %12s %14s %14s\n", "audio thread, per block (CPU time)", "mean ns", "p99 ns",
                "max ns", "mean of block", "max wall ns");
    auto row = [&](const char* name, const Stats& s, const Stats& wall)
    {
        std::printf("%-34s %12.0f %12.0f %12.0f %13.4f%% %14.0f\n", name, s.mean(), s.percentile(0.99),
                    s.max(), 100.0 * s.mean() / budgetNs, wall.max());
    };
    row("mix only (baseline)", baseline, baselineWall);
    row("mix + 12 tracks", tracks, tracksWall);
    // The ratio is reported as 0 when the baseline mean is 0, avoiding a division by zero.
    std::printf("%-34s %12.0f %12s %12s %13.4f%%   (x%.2f the baseline)\n", "added by the 12 tracks",
                tracks.mean() - baseline.mean(), "", "", 100.0 * (tracks.mean() - baseline.mean()) / budgetNs,
                baseline.mean() > 0 ? tracks.mean() / baseline.mean() : 0.0);
    std::printf("blocks dropped: tracks %lld, their mix %lld (the baseline's own mix: %lld); %d track files, "
                "%.1f MB written\n",
                (long long) droppedTracks, (long long) droppedMix, (long long) droppedBaseline, files - 1,
                (double) bytes / 1e6);
    root.deleteRecursively();
    // Fails if either the tracks or their mix lost any block; drops in the baseline recorder do
    // not affect the exit status.
    return droppedTracks == 0 && droppedMix == 0 ? 0 : 1;
}
