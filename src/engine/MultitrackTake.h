#pragma once

#include "engine/DiskSync.h"
#include "engine/TrackFifo.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kt
{

/**
    The files of one recording made with every player on a track of their own, in the recording's
    folder beside the mix: this player's band send and each bandmate's stream as it came out of
    the jitter buffer, each a 24-bit Broadcast WAV file named after the player; a log of who
    joined, left or went missing and when; and a session that Ardour opens with every track in
    place.

    Every file lies on the mix's timeline, placed where it was played rather than where it was
    heard: a bandmate's audio is moved earlier by their measured delay to this player's ears, the
    band send by this player's own device round trip. A bandmate who joins later starts a file at
    their join; one who drops and comes back under the same name goes on in the same file, the
    time away filled with silence.

    Threads: the audio thread hands each source's blocks over (pushOwn, pushBandmate: one FIFO
    per source, never waiting; a full FIFO drops that source's block alone, counted); the
    recorder's thread drains the FIFOs and writes every file (service). Once a second the files'
    headers are brought up to date and everything is pushed to the disk, so that a crash loses
    at most about a second; finish() completes them all.
*/
class MultitrackTake
{
public:
    static constexpr int numBandmateSources = 16;
    static constexpr int fifoSamples = 1 << 16; ///< per source: over a second at 48 kHz
    static constexpr int fifoBlocks = 2048;

    /** A bandmate present in the jam, as the recorder's thread sees them. */
    struct Member
    {
        int id = -1;
        juce::String name;
        int channels = 1;
        int slot = -1;
    };

    /** Where the take learns about the band. Called on the recorder's thread. */
    struct Band
    {
        std::function<std::vector<Member>()> members;
        /** The delay in ms from the bandmate in a slot playing to this player hearing it. */
        std::function<double(int slot)> delayMs;
        /** Frames that have come in from the bandmate in a slot (a counter that only grows). */
        std::function<int64_t(int slot)> framesReceived;
    };

    struct Options
    {
        juce::File folder;
        juce::File mixFile;
        double sampleRate = 48000.0;
        int maxBlock = 512;
        juce::String ownName;    ///< the player; their band send's file is named after them
        int ownChannels = 2;     ///< as the band send goes out: 1 or 2
        double ownLatencyMs = 0; ///< the device's round trip, by which the band send moves earlier
        juce::Time startTime;
        Band band;
        /** Pushes the files to the disk once a second; without one, the take's own thread does
            (and waits for it). */
        DiskSync* diskSync = nullptr;
    };

    /** Creates the log and this player's file in the folder (which must exist); check isValid(). */
    explicit MultitrackTake(Options options);
    ~MultitrackTake();

    bool isValid() const noexcept { return valid; }

    /** Whether its files are pushed to the disk by that disk sync. */
    bool syncsWith(const DiskSync& sync) const noexcept { return options.diskSync == &sync; }

    //==================================================================================
    // audio thread

    /** This player's band send for the block at that position. */
    void pushOwn(int64_t position, const float* left, const float* right, int numSamples) noexcept;

    /** The bandmate in a slot (their member id) for the block at that position. */
    void pushBandmate(int slot, int memberId, int64_t position, const float* left, const float* right,
                      int numSamples) noexcept;

    /** How much of the mix has been written (the mix's own file is kept elsewhere). */
    std::atomic<int64_t> mixSamples { 0 };

    //==================================================================================
    // the recorder's thread

    /** Drains the FIFOs into the files, follows the band, and once a second makes everything
        safe on the disk. */
    void service();

    /** Writes what is left and completes every file, the session and the log. */
    void finish();

    //==================================================================================
    // any thread: what the interface shows

    /** Tracks with a player on them now (this player and the bandmates present). */
    int tracksRecording() const noexcept { return activeTracks.load(std::memory_order_relaxed); }

    /** Blocks lost because the disk could not keep up, over all tracks. */
    int64_t droppedBlocks() const noexcept;

    /** How long, in ms, nothing has come in from the bandmate in that slot while they are in the
        jam (0 while audio comes). */
    int64_t silentMsForSlot(int slot) const noexcept;

    /** The files written so far (tracks, log and session), for the interface and the tests. */
    juce::File getSessionFile() const { return sessionFile; }
    juce::File getLogFile() const { return logFile; }

    /** The placement of a block on a file: how much silence goes before it and how much of its
        start is skipped, given where the file ends and where the block belongs. */
    struct Placement
    {
        int64_t silence = 0;
        int skip = 0;
    };
    static Placement place(int64_t fileEnd, int64_t target, int numSamples) noexcept;

private:
    struct Track
    {
        juce::String name;
        juce::File file;
        int channels = 1;
        int boundId = -1; ///< the member feeding it now; −1 when nobody (or this player)
        bool own = false;
        bool present = false;
        int64_t start = -1; ///< timeline position of the file's first sample (−1: nothing yet)
        int64_t length = 0;
        double shiftSamples = 0.0; ///< how far its audio is moved earlier
        std::unique_ptr<juce::AudioFormatWriter> writer;
        int fd = -1;
        bool failed = false; ///< its file could not be made
    };

    struct SlotState
    {
        double delayAverageMs = -1.0; ///< −1: not measured yet
        int64_t lastFrames = -1;
        int64_t lastFramesMs = 0;
        bool missing = false; ///< nothing coming in: a gap is open
        int64_t gapFrom = 0;  ///< timeline position where it began
        int64_t lastPosition = 0;
    };

    Track* createTrack(const juce::String& name, int channels, bool own);
    Track* trackFor(int slot, int memberId);
    bool open(Track& track);
    void drain(int source);
    void write(Track& track, int64_t target, const float* left, const float* right, int n);
    void followBand();
    void makeSafe();
    void writeSession();
    void log(int64_t position, const juce::String& line);
    juce::String timeAt(int64_t position) const;
    double shiftFor(int slot) const;

    Options options;
    bool valid = false;
    juce::File sessionFile, logFile;
    std::unique_ptr<juce::FileOutputStream> logStream;
    int logFd = -1;

    std::array<std::unique_ptr<TrackFifo>, numBandmateSources + 1> fifos; ///< slots, then this player
    std::array<SlotState, numBandmateSources> slots;
    std::vector<std::unique_ptr<Track>> tracks;
    std::map<int, Track*> byMember;
    std::vector<Member> present;
    std::array<int64_t, numBandmateSources + 1> droppedSeen {};
    std::array<std::atomic<int64_t>, numBandmateSources> silentMs {};
    juce::AudioBuffer<float> scratch, silence;
    std::atomic<int> activeTracks { 0 };
    int64_t lastSafeMs = 0;
    bool sessionChanged = true;
    bool finished = false;
};

} // namespace kt
