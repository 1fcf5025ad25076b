#pragma once

#include "engine/DiskSync.h"
#include "engine/MultitrackTake.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace kt
{

/**
    Records what the player hears into a 24-bit stereo WAV file. The audio thread hands each block
    to a threaded writer (never waiting: when a start or stop holds the lock, the block is
    skipped); this object's own thread writes the file. About once a second the file's header is
    brought up to date and the file flushed to disk, so that after a crash or a power cut it opens
    in any player and holds everything but the last second at most.
*/
class SessionRecorder : public juce::TimeSliceThread, private juce::TimeSliceClient
{
public:
    SessionRecorder();
    ~SessionRecorder() override;

    /** Starts recording into the file (replacing it) at the rate; false when the file cannot be
        created. A recording that was running is finished first. With a take, every player is
        recorded on a file of their own as well, on the mix's timeline (the take's files go in its
        folder). Message thread. */
    bool start(const juce::File& file, double sampleRate, std::unique_ptr<MultitrackTake> take = {});

    /** The name of a recording started at that time: "Ensemblo <date> <time>.wav", with
        " - <server>" (made legal for a file name) before the extension while in a jam. */
    static juce::String fileNameFor(const juce::Time& start, const juce::String& serverName);

    /** Finishes the recording: the rest is written and the header completed. Message thread. */
    void stop();

    /** Whether a recording runs. Any thread; never waits. */
    bool isRecording() const noexcept { return recording.load(std::memory_order_relaxed); }

    /** The per-player files of the recording running now, or nothing (a mix-only recording, or
        none). What it says may be read on the message thread, which alone starts and stops. */
    const MultitrackTake* getTake() const noexcept { return take.get(); }

    /** Blocks of the mix lost because the disk could not keep up, since the recording started. */
    int64_t droppedMixBlocks() const noexcept { return mixDropped.load(std::memory_order_relaxed); }

    /**
        One block of the recording, on the audio thread: the mix and (while every player is
        recorded) the band send and each bandmate, all at the same place on the timeline. Made at
        the start of the block's recording work and ended with it; when a start or stop holds the
        recorder, the whole block is skipped. Never waits or allocates.
    */
    class Block
    {
    public:
        Block(SessionRecorder& recorder, int numSamples) noexcept;
        ~Block();

        /** Whether this block is recorded with a file for each player. */
        bool hasTracks() const noexcept { return take != nullptr; }
        void bandmate(int slot, int memberId, const float* left, const float* right) noexcept;
        void own(const float* left, const float* right) noexcept;
        void mix(const float* left, const float* right) noexcept;

    private:
        SessionRecorder& recorder;
        const juce::ScopedTryLock lock;
        MultitrackTake* take = nullptr;
        const int numSamples;
    };

    /** The file being (or last) recorded, and when recording started (ms since 1970). */
    juce::String getPath() const { return path; }
    juce::int64 getStartTimeMs() const noexcept { return startTimeMs; }

    /** Adds a block of the two channels; skipped while the writer is being swapped and dropped
        when the writer's buffer is full. Audio thread. */
    void feed(const float* left, const float* right, int numSamples) noexcept;

    /** How often the header is refreshed and the file flushed, in samples (the rate: once a
        second); tests shorten it. */
    int flushIntervalSamples = 0;

private:
    int useTimeSlice() override;

    juce::CriticalSection lock;
    juce::CriticalSection takeLock; ///< the take's service against its finish (never the audio thread)
    std::unique_ptr<MultitrackTake> take;
    int64_t position = 0; ///< samples recorded so far (audio thread, under `lock`)
    std::atomic<bool> recording { false };
    std::atomic<int64_t> mixDropped { 0 };

public:
    /** Pushes the files to the disk once a second (the mix's and a take's). */
    DiskSync diskSync;
    int syncFd = -1; ///< the recording file, for pushing what was written to the disk (message thread)
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
    juce::String path;
    juce::int64 startTimeMs = 0;
};

} // namespace kt
