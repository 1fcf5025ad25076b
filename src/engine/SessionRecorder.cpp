#include "engine/SessionRecorder.h"

#include <fcntl.h>
#include <unistd.h>

namespace kt
{
namespace
{
constexpr int fifoFrames = 32768;
constexpr int streamBuffer = 32768;
} // namespace

SessionRecorder::SessionRecorder() : juce::TimeSliceThread("Ensemblo Recorder")
{
    addTimeSliceClient(this);
    startThread();
}

SessionRecorder::~SessionRecorder()
{
    stop();
    removeTimeSliceClient(this);
    stopThread(5000);
}

int SessionRecorder::useTimeSlice()
{
    bool tracks = false;
    {
        const juce::ScopedLock sl(takeLock);
        if (take != nullptr)
        {
            take->service();
            tracks = true;
        }
    }
    // Each player's FIFO is drained often enough to stay far from full.
    return tracks ? 10 : 1000;
}

bool SessionRecorder::start(const juce::File& file, double sampleRate,
                            std::unique_ptr<MultitrackTake> newTake)
{
    stop();

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file, streamBuffer);
    if (!stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> wavWriter(
        wav.createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
    if (wavWriter == nullptr)
        return false;
    stream.release(); // the writer owns it now

    auto threaded =
        std::make_unique<juce::AudioFormatWriter::ThreadedWriter>(wavWriter.release(), *this, fifoFrames);
    // The header's sizes are rewritten and the file flushed to disk at every interval.
    threaded->setFlushInterval(flushIntervalSamples > 0 ? flushIntervalSamples
                                                        : juce::roundToInt(sampleRate));

    path = file.getFullPathName();
    startTimeMs = juce::Time::currentTimeMillis();
    // What the writer has handed to the system reaches the disk once a second, so a power cut
    // loses no more than that (on a thread of its own: this one never waits for the disk).
    syncFd = ::open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    diskSync.add(syncFd);
    mixDropped = 0;
    {
        const juce::ScopedLock sl(takeLock);
        take = std::move(newTake);
    }
    {
        const juce::ScopedLock sl(lock);
        writer = std::move(threaded);
        position = 0;
        recording = true;
    }
    moveToFrontOfQueue(this);
    return true;
}

void SessionRecorder::stop()
{
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> finished;
    {
        const juce::ScopedLock sl(lock);
        finished = std::move(writer);
        recording = false;
    }
    int fd = -1;
    std::swap(fd, syncFd);
    finished.reset(); // writes what is left and completes the header
    if (fd >= 0)
    {
        diskSync.remove(fd); // syncs it once more
        ::close(fd);
    }

    // The audio thread no longer sees the take (it is reached only with a writer, under `lock`).
    std::unique_ptr<MultitrackTake> finishedTake;
    {
        const juce::ScopedLock sl(takeLock);
        finishedTake = std::move(take);
        if (finishedTake != nullptr)
            finishedTake->finish();
    }
}

void SessionRecorder::feed(const float* left, const float* right, int numSamples) noexcept
{
    Block block(*this, numSamples);
    block.mix(left, right);
}

SessionRecorder::Block::Block(SessionRecorder& r, int n) noexcept : recorder(r), lock(r.lock), numSamples(n)
{
    if (lock.isLocked() && recorder.writer != nullptr)
        take = recorder.take.get();
}

SessionRecorder::Block::~Block()
{
    if (lock.isLocked() && recorder.writer != nullptr)
        recorder.position += numSamples;
}

void SessionRecorder::Block::bandmate(int slot, int memberId, const float* left, const float* right) noexcept
{
    if (take != nullptr)
        take->pushBandmate(slot, memberId, recorder.position, left, right, numSamples);
}

void SessionRecorder::Block::own(const float* left, const float* right) noexcept
{
    if (take != nullptr)
        take->pushOwn(recorder.position, left, right, numSamples);
}

void SessionRecorder::Block::mix(const float* left, const float* right) noexcept
{
    if (!lock.isLocked() || recorder.writer == nullptr)
        return;
    const float* channels[] = { left, right };
    if (recorder.writer->write(channels, numSamples))
    {
        if (take != nullptr)
            take->mixSamples.fetch_add(numSamples, std::memory_order_relaxed);
    }
    else
    {
        recorder.mixDropped.fetch_add(1, std::memory_order_relaxed);
    }
}

juce::String SessionRecorder::fileNameFor(const juce::Time& start, const juce::String& serverName)
{
    auto name = "Ensemblo " + start.formatted("%Y-%m-%d %H.%M.%S");
    if (serverName.isNotEmpty())
        name << " - " << juce::File::createLegalFileName(serverName);
    return name + ".wav";
}

} // namespace kt
