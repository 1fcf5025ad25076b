/*
 * Records a jam as one WAV file per player beside the mix, plus a plain-text log and an Ardour
 * session that lists the files on a shared timeline. The audio thread pushes each block with its
 * timeline position into one fifo per source, bandmate slots first and the own band send last. The
 * recorder's thread calls service repeatedly: it follows the band's member list, drains every fifo
 * into the track bound to that member, and about once a second flushes the files and rewrites the
 * session. A track's file is opened at its first block with a broadcast-WAV time reference there,
 * and later blocks are placed after what the file holds, with gaps filled by silence and overlaps
 * cut from the block's start. finish, also run by the destructor, drains what is left and closes
 * everything, and it does so once.
 */
#include "engine/MultitrackTake.h"

#include "engine/ArdourSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

namespace kt
{
namespace
{
// The own send's fifo follows the bandmate fifos, which is why every loop over sources runs up to
// and including numBandmateSources.
constexpr int ownSource = MultitrackTake::numBandmateSources;
// makeSafe runs at most once per this interval of service calls.
constexpr int64_t safeEveryMs = 1000;
constexpr int64_t missingAfterMs = 500; ///< nothing from a bandmate this long opens a gap in the log
constexpr double gapLogSeconds = 0.1;   ///< silence put into a file for longer than this is a gap
constexpr double shiftStepMs = 1.5;     ///< a measured delay that moved further moves the track
constexpr double delaySmoothing = 0.05; ///< per service call (every 10 ms or so)

// Only differences of this counter are used: the silence timing and the interval between safe
// points.
int64_t nowMs()
{
    return (int64_t) juce::Time::getMillisecondCounterHiRes();
}

// A player's name as a legal file name without its extension; a name that trims to nothing becomes
// "Player".
juce::String fileNameFor(const juce::String& player)
{
    auto name = juce::File::createLegalFileName(player.trim());
    return name.isEmpty() ? juce::String("Player") : name;
}
} // namespace

MultitrackTake::MultitrackTake(Options o) : options(std::move(o))
{
    for (auto& fifo : fifos)
        fifo = std::make_unique<TrackFifo>(fifoSamples, fifoBlocks);
    for (auto& s : silentMs)
        s.store(0);
    // Channel 1 is split in drain into a left half and a right half, and channel 0 takes the mono
    // mixdown in write; a maxBlock of 256 gives 1024 samples, so 512 per side.
    scratch.setSize(2, juce::jmax(options.maxBlock, 512) * 2);
    // A block of zeros that gaps are written from, 4096 frames at a time.
    silence.setSize(2, 4096);
    silence.clear();

    const auto base = options.mixFile.getFileNameWithoutExtension();
    sessionFile = options.folder.getChildFile(base + ".ardour");
    logFile = options.folder.getChildFile("Recording log.txt");
    logFile.deleteFile();
    logStream = std::make_unique<juce::FileOutputStream>(logFile);
    // Without a log the constructor stops here: no own track is created and no session is written.
    if (!logStream->openedOk())
        return;
    // A separate read-only descriptor lets the disk sync, or fdatasync, push the log's data to
    // disk independently of the stream.
    logFd = ::open(logFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (options.diskSync != nullptr)
        options.diskSync->add(logFd);

    log(0, "Recording started " + options.startTime.formatted("%Y-%m-%d at %H:%M:%S") + ", "
               + juce::String(juce::roundToInt(options.sampleRate)) + " Hz. The mix is \""
               + options.mixFile.getFileName() + "\"; each player has a file of their own beside it.");
    // The own track is always created first, so tracks.front() is the own track in drain, service
    // and the log lines.
    auto* own = createTrack(options.ownName.trim().isNotEmpty() ? options.ownName.trim() : juce::String("Me"),
                            options.ownChannels, true);
    valid = own != nullptr;
    activeTracks = valid ? 1 : 0;
    if (own != nullptr)
        log(0, own->name + " (your band send) records into \"" + own->file.getFileName() + "\", moved "
                   + juce::String(options.ownLatencyMs, 1) + " ms earlier (your device's round trip).");
    // The first session lists the mix and the own track, both still with length 0.
    writeSession();
}

MultitrackTake::~MultitrackTake()
{
    finish();
}

//==============================================================================
// audio thread

void MultitrackTake::pushOwn(int64_t position, const float* left, const float* right, int n) noexcept
{
    // A source id of -1 marks the own send; bandmate blocks carry their member id.
    fifos[ownSource]->push({ position, n, -1 }, left, right);
}

void MultitrackTake::pushBandmate(int slot, int memberId, int64_t position, const float* left,
                                  const float* right, int n) noexcept
{
    // A block for a slot outside the range is dropped.
    if (juce::isPositiveAndBelow(slot, numBandmateSources))
        fifos[(size_t) slot]->push({ position, n, memberId }, left, right);
}

//==============================================================================
// the recorder's thread

MultitrackTake::Placement MultitrackTake::place(int64_t fileEnd, int64_t target, int n) noexcept
{
    // Example: a file ending at 1000 and a block of 256 aimed at 1200 gives 200 samples of silence
    // and no skip; aimed at 900 it skips 100; aimed at 600 it skips all 256, and write then drops
    // it.
    if (target >= fileEnd)
        return { target - fileEnd, 0 };
    // The block belongs partly (or wholly) over what the file holds already: the file keeps what
    // it has, and the block gives up its start.
    return { 0, (int) juce::jmin((int64_t) n, fileEnd - target) };
}

juce::String MultitrackTake::timeAt(int64_t position) const
{
    // Negative positions count as 0; at 48 kHz, position 120000 is 2.5 s and reads "00:00:02.500".
    const double seconds = juce::jmax((int64_t) 0, position) / options.sampleRate;
    const int whole = (int) seconds;
    return juce::String(whole / 3600).paddedLeft('0', 2) + ":"
           + juce::String(whole / 60 % 60).paddedLeft('0', 2) + ":"
           + juce::String(whole % 60).paddedLeft('0', 2) + "."
           + juce::String((int) ((seconds - whole) * 1000.0)).paddedLeft('0', 3);
}

void MultitrackTake::log(int64_t position, const juce::String& line)
{
    if (logStream == nullptr)
        return;
    // Each line carries the timeline time and the wall-clock time, that is the start time plus the
    // position, and is flushed at once so a crash keeps it.
    const auto wall = options.startTime
                      + juce::RelativeTime::seconds(juce::jmax((int64_t) 0, position) / options.sampleRate);
    logStream->writeText(timeAt(position) + "  (" + wall.formatted("%H:%M:%S") + ")  " + line + "\n", false,
                         false, "\n");
    logStream->flush();
}

MultitrackTake::Track* MultitrackTake::createTrack(const juce::String& name, int channels, bool own)
{
    // A name taken by another track (two players called the same, or a player called like the
    // mix) gets a number.
    auto unique = name;
    // Compares a candidate with the mix's file name and with every track's name and file name,
    // ignoring case for the files; "Bass" taken twice yields "Bass 2", then "Bass 3".
    auto taken = [&](const juce::String& candidate)
    {
        const auto file = fileNameFor(candidate) + ".wav";
        if (file.equalsIgnoreCase(options.mixFile.getFileName()))
            return true;
        for (const auto& t : tracks)
            if (t->name == candidate || t->file.getFileName().equalsIgnoreCase(file))
                return true;
        return false;
    };
    for (int n = 2; taken(unique); ++n)
        unique = name + " " + juce::String(n);

    auto track = std::make_unique<Track>();
    track->name = unique;
    track->own = own;
    // Any channel count other than 1 is recorded as stereo.
    track->channels = channels == 1 ? 1 : 2;
    track->file = options.folder.getChildFile(fileNameFor(unique) + ".wav");
    // A file left over under this name is deleted.
    track->file.deleteFile();
    // The file itself is made when the first block says where it begins (its time reference).
    tracks.push_back(std::move(track));
    sessionChanged = true;
    return tracks.back().get();
}

bool MultitrackTake::open(Track& t)
{
    auto stream = std::make_unique<juce::FileOutputStream>(t.file, 65536);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    // Broadcast WAV: the time reference places the file on the recording's timeline, which
    // begins with the mix (the mix's own file has none, so it lies at 0).
    const auto metadata =
        juce::WavAudioFormat::createBWAVMetadata(t.own ? "Band send of " + t.name : "Received from " + t.name,
                                                 "Ensemblo", "", options.startTime, t.start, "");
    // The writer is 24-bit; it takes the stream over only when it is created, so the stream is
    // released after that check and is otherwise deleted here.
    t.writer.reset(
        wav.createWriterFor(stream.get(), options.sampleRate, (unsigned int) t.channels, 24, metadata, 0));
    if (t.writer == nullptr)
        return false;
    stream.release();
    // A read-only descriptor for syncing, as for the log.
    t.fd = ::open(t.file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (options.diskSync != nullptr)
        options.diskSync->add(t.fd);
    return true;
}

double MultitrackTake::shiftFor(int slot) const
{
    const double ms = slots[(size_t) slot].delayAverageMs;
    // The smoothed delay in samples, or 0 while none is measured (the average stays negative until
    // the first value); 20 ms at 48 kHz is 960.
    return ms > 0.0 ? ms * options.sampleRate / 1000.0 : 0.0;
}

MultitrackTake::Track* MultitrackTake::trackFor(int slot, int memberId)
{
    // A cached null, left by a failed creation or a replaced binding, returns null without another
    // attempt.
    if (const auto found = byMember.find(memberId); found != byMember.end())
        return found->second;

    auto member = std::find_if(present.begin(), present.end(),
                               [memberId](const Member& m) { return m.id == memberId; });
    if (member == present.end())
    {
        // The member list is refreshed once for an unknown id; a member still missing loses its
        // blocks until it appears.
        present = options.band.members ? options.band.members() : std::vector<Member> {};
        member = std::find_if(present.begin(), present.end(),
                              [memberId](const Member& m) { return m.id == memberId; });
        if (member == present.end())
            return nullptr; // not in the member list yet: its first blocks are not placed
    }
    // a bandmate without a name is recorded all the same, under the strip's own name
    const auto name = member->name.trim().isNotEmpty() ? member->name : "Player " + juce::String(slot + 1);

    const auto position = slots[(size_t) slot].lastPosition;
    // A member whose stream has stopped: after a drop the server keeps them a few seconds longer,
    // while the player is already back under a new id.
    auto streamStopped = [&](int id)
    {
        for (const auto& m : present)
            if (m.id == id)
                return juce::isPositiveAndBelow(m.slot, numBandmateSources) && slots[(size_t) m.slot].missing;
        return true;
    };
    // The same name as a track nobody plays on now: the player is back.
    for (auto& t : tracks)
        if (!t->own && t->name == name && (!t->present || streamStopped(t->boundId)))
        {
            if (t->present)
                byMember[t->boundId] = nullptr; // the one left behind feeds it no more
            t->present = true;
            t->boundId = memberId;
            t->shiftSamples = shiftFor(slot);
            byMember[memberId] = t.get();
            log(position, name + " is back; their audio goes on in \"" + t->file.getFileName() + "\".");
            return t.get();
        }

    auto* track = createTrack(name, member->channels, false);
    if (track == nullptr)
    {
        log(position, "Couldn't create a file for " + name + ".");
        byMember[memberId] = nullptr;
        return nullptr;
    }
    track->present = true;
    track->boundId = memberId;
    track->shiftSamples = shiftFor(slot);
    byMember[memberId] = track;
    log(position, name + " joined: \"" + track->file.getFileName() + "\" ("
                      + (track->channels == 1 ? "mono" : "stereo") + "), moved "
                      + juce::String(track->shiftSamples * 1000.0 / options.sampleRate, 1)
                      + " ms earlier (their delay to you).");
    return track;
}

void MultitrackTake::write(Track& t, int64_t target, const float* left, const float* right, int n)
{
    if (n <= 0 || t.failed)
        return;
    int skip = 0;
    // The first block fixes where the file begins: aimed at -100 with 256 samples, it skips 100
    // and the file starts at 0.
    if (t.start < 0)
    {
        // The file starts where its first block belongs (never before the recording's start).
        skip = (int) juce::jlimit((int64_t) 0, (int64_t) n, -target);
        if (skip >= n)
            return;
        t.start = target + skip;
        if (!open(t))
        {
            t.failed = true;
            log(t.start, "Couldn't create \"" + t.file.getFileName() + "\"; " + t.name + " is not recorded.");
            return;
        }
        sessionChanged = true;
    }
    else
    {
        // A later block is placed after the file's end, either padded with silence or trimmed at
        // its start.
        const auto p = place(t.start + t.length, target, n);
        skip = p.skip;
        if (p.silence > 0)
        {
            // At 48 kHz, 4800 samples of silence (0.1 s) or more are written into the log.
            if (p.silence / options.sampleRate >= gapLogSeconds)
                log(t.start + t.length, t.name + ": " + juce::String(p.silence / options.sampleRate, 2)
                                            + " s of silence where nothing came.");
            for (int64_t left2 = p.silence; left2 > 0;)
            {
                const int chunk = (int) juce::jmin<int64_t>(left2, silence.getNumSamples());
                t.writer->writeFromFloatArrays(silence.getArrayOfReadPointers(), t.channels, chunk);
                left2 -= chunk;
            }
            t.length += p.silence;
        }
    }
    if (skip >= n)
        return;
    const int count = n - skip;
    if (t.channels == 1)
    {
        // a mono stream comes out of the buffer on both sides
        auto* mono = scratch.getWritePointer(0);
        juce::FloatVectorOperations::copy(mono, left + skip, count);
        // A mono stream given the same pointer twice is copied as is; distinct sides are averaged.
        if (right != left)
        {
            juce::FloatVectorOperations::add(mono, right + skip, count);
            juce::FloatVectorOperations::multiply(mono, 0.5f, count);
        }
        const float* channels[] = { mono };
        t.writer->writeFromFloatArrays(channels, 1, count);
    }
    else
    {
        const float* channels[] = { left + skip, right + skip };
        t.writer->writeFromFloatArrays(channels, 2, count);
    }
    t.length += count;
}

// Writes each queued block of one source to its track, shifted earlier by the latency or delay
// that applies to it.
void MultitrackTake::drain(int source)
{
    auto& fifo = *fifos[(size_t) source];
    const int room = scratch.getNumSamples() / 2;
    float* left = scratch.getWritePointer(1);
    float* right = left + room;
    TrackFifo::BlockInfo info;
    while (fifo.nextBlockSize() > 0)
    {
        // A block too large for the halves grows scratch to twice its size and starts over, so the
        // pointers are fetched again from the new buffer.
        if (fifo.nextBlockSize() > room)
        {
            scratch.setSize(2, fifo.nextBlockSize() * 2);
            drain(source);
            return;
        }
        if (!fifo.pop(info, left, right, room))
            break;
        if (source == ownSource)
        {
            auto& own = *tracks.front();
            // The own send moves earlier by the device's round trip: 10 ms at 48 kHz is 480
            // samples.
            const auto shift = (int64_t) std::llround(options.ownLatencyMs * options.sampleRate / 1000.0);
            write(own, info.position - shift, left, right, info.numSamples);
            continue;
        }
        // Stored before trackFor, so that join and return messages and gap times use this block's
        // position.
        slots[(size_t) source].lastPosition = info.position;
        if (auto* track = trackFor(source, info.sourceId))
        {
            // The measured delay moves; the track follows it only by steps that matter, so that
            // it is not cut at every small wobble of the estimate.
            const double measured = shiftFor(source);
            // The threshold is 1.5 ms, i.e. 72 samples at 48 kHz; a smaller change keeps the
            // current shift.
            if (measured > 0.0
                && std::abs(measured - track->shiftSamples) > shiftStepMs * options.sampleRate / 1000.0)
                track->shiftSamples = measured;
            write(*track, info.position - (int64_t) std::llround(track->shiftSamples), left, right,
                  info.numSamples);
        }
    }
}

// Marks tracks whose member left, refreshes the present list and active count, updates each used
// slot's delay average and silence detection, and resets slots nobody uses.
void MultitrackTake::followBand()
{
    if (!options.band.members)
        return;
    const auto now = options.band.members();
    // who left: a track whose member is no longer in the jam
    for (auto& t : tracks)
    {
        if (t->own || !t->present)
            continue;
        const bool still =
            std::any_of(now.begin(), now.end(), [&](const Member& m) { return m.id == t->boundId; });
        if (!still)
        {
            t->present = false;
            byMember.erase(t->boundId);
            // A track that never started logs the departure at 0.
            log(t->start >= 0 ? t->start + t->length : 0, t->name + " left.");
        }
    }
    present = now;

    // this player, and every bandmate in the jam with a stream coming in
    const auto active =
        1
        + std::count_if(now.begin(), now.end(),
                        [](const Member& m) { return juce::isPositiveAndBelow(m.slot, numBandmateSources); });
    activeTracks.store((int) active, std::memory_order_relaxed);

    const auto ms = nowMs();
    std::array<bool, numBandmateSources> inUse {};
    for (const auto& m : now)
    {
        if (!juce::isPositiveAndBelow(m.slot, numBandmateSources))
            continue;
        inUse[(size_t) m.slot] = true;
        auto& s = slots[(size_t) m.slot];
        if (options.band.delayMs)
        {
            const double d = options.band.delayMs(m.slot);
            if (d > 0.0)
                s.delayAverageMs =
                    s.delayAverageMs < 0.0 ? d : s.delayAverageMs + (d - s.delayAverageMs) * delaySmoothing;
        }
        if (options.band.framesReceived)
        {
            const auto frames = options.band.framesReceived(m.slot);
            if (frames != s.lastFrames)
            {
                if (s.missing)
                {
                    s.missing = false;
                    log(s.lastPosition, m.name + ": nothing came in from " + timeAt(s.gapFrom) + " to "
                                            + timeAt(s.lastPosition) + ".");
                }
                s.lastFrames = frames;
                s.lastFramesMs = ms;
            }
            else if (!s.missing && ms - s.lastFramesMs > missingAfterMs)
            {
                s.missing = true;
                s.gapFrom = juce::jmax((int64_t) 0,
                                       s.lastPosition
                                           - (int64_t) ((ms - s.lastFramesMs) * options.sampleRate / 1000.0));
            }
            // Published for other threads: the silence length while missing, otherwise 0.
            silentMs[(size_t) m.slot].store(s.missing ? ms - s.lastFramesMs : 0, std::memory_order_relaxed);
        }
    }
    for (int slot = 0; slot < numBandmateSources; ++slot)
        if (!inUse[(size_t) slot])
        {
            // A free slot starts over, so the next member there begins with no delay average and
            // fresh counters.
            slots[(size_t) slot] = SlotState {};
            silentMs[(size_t) slot].store(0, std::memory_order_relaxed);
        }
}

// Flushing lets each writer update its header with what the file holds; fdatasync is called here
// only when no disk sync takes the descriptors.
void MultitrackTake::makeSafe()
{
    // The headers say how much each file holds; the disk sync pushes it all to the disk.
    for (auto& t : tracks)
        if (t->writer != nullptr)
        {
            t->writer->flush();
            if (options.diskSync == nullptr && t->fd >= 0)
                ::fdatasync(t->fd);
        }
    if (logStream != nullptr)
    {
        logStream->flush();
        if (options.diskSync == nullptr && logFd >= 0)
            ::fdatasync(logFd);
    }
    writeSession();
}

void MultitrackTake::writeSession()
{
    std::vector<ArdourSession::Track> list;
    // The mix lies at 0 with its current length; a track that has not started yet is listed at 0
    // with length 0.
    list.push_back({ "Mix", options.mixFile, 2, 0, mixSamples.load(), true });
    for (const auto& t : tracks)
        list.push_back(
            { t->name, t->file, t->channels, juce::jmax((int64_t) 0, t->start), t->length, false });
    ArdourSession::write(sessionFile, options.sampleRate, list);
    sessionChanged = false;
}

void MultitrackTake::service()
{
    if (finished || !valid)
        return;
    // The member list is followed before draining, so new and departed members are bound correctly
    // for this round's blocks.
    followBand();
    for (int source = 0; source <= numBandmateSources; ++source)
        drain(source);

    // Blocks the disk could not take: counted per track, and said in the log.
    for (int source = 0; source <= numBandmateSources; ++source)
    {
        const auto dropped = fifos[(size_t) source]->droppedBlocks();
        // The fifo counts are running totals; only the increase since the last look is logged.
        if (dropped != droppedSeen[(size_t) source])
        {
            const auto name = source == ownSource ? tracks.front()->name
                                                  : [&]
            {
                for (const auto& m : present)
                    if (m.slot == source)
                        return m.name;
                return juce::String("A bandmate");
            }();
            log(source == ownSource ? 0 : slots[(size_t) source].lastPosition,
                name + ": " + juce::String((juce::int64)(dropped - droppedSeen[(size_t) source]))
                    + " blocks lost (the disk was too slow).");
            droppedSeen[(size_t) source] = dropped;
        }
    }

    const auto ms = nowMs();
    if (ms - lastSafeMs >= safeEveryMs)
    {
        lastSafeMs = ms;
        makeSafe();
    }
}

void MultitrackTake::finish()
{
    // A second call, including the destructor's, does nothing.
    if (finished)
        return;
    if (valid)
    {
        // Blocks still queued are written before the last safe point, but only for a valid take.
        for (int source = 0; source <= numBandmateSources; ++source)
            drain(source);
        log(mixSamples.load(), "Recording stopped.");
        makeSafe();
    }
    finished = true;
    for (auto& t : tracks)
    {
        // The writer is reset before its descriptor is closed, so the final header reaches the
        // disk with the last sync.
        t->writer.reset(); // completes the header
        if (t->fd >= 0)
        {
            if (options.diskSync != nullptr)
                options.diskSync->remove(t->fd); // syncs it once more
            else
                ::fdatasync(t->fd);
            ::close(t->fd);
            t->fd = -1;
        }
    }
    logStream.reset();
    if (logFd >= 0)
    {
        if (options.diskSync != nullptr)
            options.diskSync->remove(logFd);
        else
            ::fdatasync(logFd);
        ::close(logFd);
        logFd = -1;
    }
    activeTracks.store(0);
}

int64_t MultitrackTake::droppedBlocks() const noexcept
{
    int64_t total = 0;
    // The sum covers the own send as well as every bandmate slot.
    for (const auto& fifo : fifos)
        total += fifo->droppedBlocks();
    return total;
}

int64_t MultitrackTake::silentMsForSlot(int slot) const noexcept
{
    // A slot out of range reports 0.
    return juce::isPositiveAndBelow(slot, numBandmateSources)
               ? silentMs[(size_t) slot].load(std::memory_order_relaxed)
               : 0;
}

} // namespace kt
