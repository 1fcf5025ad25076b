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
    // What the writer has handed to the system reaches the disk once a second, so a power cut
    // loses no more than that.
    const juce::ScopedLock sl(syncLock);
    if (syncFd >= 0)
        ::fdatasync(syncFd);
    return 1000;
}

bool SessionRecorder::start(const juce::File& file, double sampleRate)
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
    {
        const juce::ScopedLock sl(syncLock);
        syncFd = ::open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    }
    const juce::ScopedLock sl(lock);
    writer = std::move(threaded);
    return true;
}

void SessionRecorder::stop()
{
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> finished;
    {
        const juce::ScopedLock sl(lock);
        finished = std::move(writer);
    }
    int fd = -1;
    {
        const juce::ScopedLock sl(syncLock);
        std::swap(fd, syncFd);
    }
    finished.reset(); // writes what is left and completes the header
    if (fd >= 0)
    {
        ::fdatasync(fd);
        ::close(fd);
    }
}

bool SessionRecorder::isRecording() const
{
    const juce::ScopedLock sl(lock);
    return writer != nullptr;
}

void SessionRecorder::feed(const float* left, const float* right, int numSamples) noexcept
{
    const juce::ScopedTryLock sl(lock);
    if (!sl.isLocked() || writer == nullptr)
        return;
    const float* channels[] = { left, right };
    writer->write(channels, numSamples);
}

juce::String SessionRecorder::fileNameFor(const juce::Time& start, const juce::String& serverName)
{
    auto name = "Ensemblo " + start.formatted("%Y-%m-%d %H.%M.%S");
    if (serverName.isNotEmpty())
        name << " - " << juce::File::createLegalFileName(serverName);
    return name + ".wav";
}

} // namespace kt
