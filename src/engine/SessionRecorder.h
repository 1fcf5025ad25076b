#pragma once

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
        created. A recording that was running is finished first. Message thread. */
    bool start(const juce::File& file, double sampleRate);

    /** The name of a recording started at that time: "Ensemblo <date> <time>.wav", with
        " - <server>" (made legal for a file name) before the extension while in a jam. */
    static juce::String fileNameFor(const juce::Time& start, const juce::String& serverName);

    /** Finishes the recording: the rest is written and the header completed. Message thread. */
    void stop();

    bool isRecording() const;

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
    juce::CriticalSection syncLock; ///< guards syncFd (not `lock`: the audio thread must not skip blocks)
    int syncFd = -1;                ///< the recording file, for pushing what was written to the disk
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
    juce::String path;
    juce::int64 startTimeMs = 0;
};

} // namespace kt
