#include "TestFolders.h"
#include "engine/AudioEngine.h"

#include "AllocationGuard.h"
#include "LocalJoin.h"
#include "ProtocolPeer.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

constexpr int block = 128;
constexpr double rate = 48000.0;

using test::openWav;

juce::AudioBuffer<float> readAll(juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> audio((int) reader.numChannels, (int) reader.lengthInSamples);
    reader.read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

int64_t timeReference(juce::AudioFormatReader& reader)
{
    return reader.metadataValues.getValue("bwav time reference", "-1").getLargeIntValue();
}

// Where each click begins: the first sample above the threshold after at least 50 ms of quiet.
std::vector<int64_t> onsets(const float* x, int n, int64_t offset, float threshold = 0.05f)
{
    std::vector<int64_t> found;
    int quiet = 2400;
    for (int i = 0; i < n; ++i)
    {
        if (std::abs(x[i]) > threshold)
        {
            if (quiet >= 2400)
                found.push_back(offset + i);
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }
    return found;
}

JamClient::ConnectParams paramsFor(const JamServer& server, const juce::String& name)
{
    return test::localJoin(server.getPort(), name);
}

// A player of the band: an engine with one audio track sent to the band whose input is what the
// player plays, run block by block in real time by the test. The engine's device is modelled with
// an output latency of two blocks and an input latency of two blocks: what the engine puts out in
// one block is heard two blocks later, and what the player plays then reaches the engine two more
// blocks on. A player that "plays the click" plays back what they hear of it.
struct Player
{
    static constexpr int latencyBlocks = 2;

    Player(const juce::String& name, juce::PropertySet& settings)
        : engine(settings, test::engineFolders()), playerName(name)
    {
        engine.prepareForTesting();
        engine.outputLatencyMs = latencyBlocks * block * 1000.0 / rate;
        engine.client.deviceLatencyMs = (float) (2 * latencyBlocks * block * 1000.0 / rate);
        auto* track = engine.addStrip(StripKind::Audio, "Mic", 0, false);
        track->monitor = false; // the player hears the band and the click, not themself
        for (auto& b : played)
            b.assign(block, 0.0f);
    }

    void connect(const JamServer& server) { engine.client.connect(paramsFor(server, playerName)); }

    // One block: what the player plays now goes in, what the engine puts out comes back.
    void runBlock(const float* playing)
    {
        float* outs[] = { outL.data(), outR.data() };
        auto& oldest = played[(size_t) (next % played.size())];
        const float* ins[] = { playing != nullptr ? playing : oldest.data() };
        engine.audioDeviceIOCallbackWithContext(ins, 1, outs, 2, block, {});
        // heard latencyBlocks later and played back at once: in the engine latencyBlocks after that
        std::copy(outL.begin(), outL.end(), oldest.begin());
        ++next;
    }

    AudioEngine engine;
    juce::String playerName;
    std::vector<float> outL = std::vector<float>(block), outR = std::vector<float>(block);
    std::array<std::vector<float>, 2 * latencyBlocks> played; ///< what comes back, oldest at `next`
    size_t next = 0;
};

void setPcm(juce::PropertySet& settings)
{
    settings.setValue(SettingKeys::netCodec, 2); // PCM: clicks keep their sharp start
    settings.setValue(SettingKeys::netFrameSamples, 120);
}

// Runs `blocks` blocks in real time; `each` is called for every block with its index.
template <typename Fn> void runRealTime(int blocks, Fn&& each)
{
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (int b = 0; b < blocks; ++b)
    {
        each(b);
        while (juce::Time::getMillisecondCounterHiRes() < start + (b + 1) * block * 1000.0 / rate)
            juce::Thread::yield();
    }
}

juce::StringArray trackFiles(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*.wav"))
        names.add(f.getFileName());
    names.sort(true);
    return names;
}
} // namespace

// Where a block goes on a file, given where the file ends: after it (silence for the gap), at its
// end, or partly over what is there (its start is skipped).
TEST(MultitrackRecording, PlacesBlocksOnTheTimeline)
{
    struct Case
    {
        int64_t fileEnd, target;
        int n;
        int64_t silence;
        int skip;
    };
    for (const auto& c : std::vector<Case> { { 1000, 1000, 128, 0, 0 },
                                             { 1000, 1500, 128, 500, 0 },
                                             { 1000, 960, 128, 0, 40 },
                                             { 1000, 800, 128, 0, 128 },
                                             { 0, 0, 64, 0, 0 } })
    {
        const auto p = MultitrackTake::place(c.fileEnd, c.target, c.n);
        EXPECT_EQ(p.silence, c.silence) << c.fileEnd << " " << c.target;
        EXPECT_EQ(p.skip, c.skip) << c.fileEnd << " " << c.target;
    }
}

// Every player plays the shared click into the band; in the recording of one of them each
// player's file has the clicks where the mix has them (the mix holds the recording player's click
// as heard), within one network frame.
TEST(MultitrackRecording, EveryPlayerLinesUpOnTheSharedClick)
{
    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Band Room", "pw", 0, 8 }, error)) << error;

    juce::PropertySet settings[3];
    for (auto& s : settings)
        setPcm(s);
    settings[0].setValue(SettingKeys::recordEachPlayer, true);
    Player me("Me", settings[0]), drummer("Drummer", settings[1]), bass("Bass", settings[2]);
    std::vector<Player*> band { &me, &drummer, &bass };
    for (auto* p : band)
        p->connect(server);
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            return std::all_of(band.begin(), band.end(),
                               [](Player* p) { return p->engine.client.getPeers().size() == 2; });
        },
        5s));
    for (auto* p : band)
    {
        p->engine.syncRemoteStrips();
        for (int i = 0; i < StripIds::numRemote; ++i)
            p->engine.getRemoteStrip(i).mute = true; // each hears only the click, and plays it back
    }
    me.engine.setTransportRunning(true);
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            for (auto* p : band)
                p->engine.syncTransport();
            return std::all_of(band.begin(), band.end(),
                               [](Player* p) { return p->engine.transport.getState().running; });
        },
        5s));

    // a second for the streams to settle, then four seconds of recording
    runRealTime(375,
                [&](int)
                {
                    for (auto* p : band)
                        p->runBlock(nullptr);
                });
    std::vector<int> gapsBefore;
    for (auto* p : band)
        gapsBefore.push_back(p->engine.callbackGaps.load());
    ASSERT_TRUE(me.engine.startRecording());
    const juce::File mixFile(me.engine.recorder.getPath());
    const auto folder = mixFile.getParentDirectory();
    EXPECT_EQ(folder.getParentDirectory(), me.engine.getFolders().recordings);
    EXPECT_EQ(folder.getFileName() + ".wav", mixFile.getFileName());
    {
        test::AllocationGuard guard;
        runRealTime(1500,
                    [&](int)
                    {
                        const test::AudioThreadScope audio;
                        for (auto* p : band)
                            p->runBlock(nullptr);
                    });
        EXPECT_EQ(guard.violations(), 0) << guard.describe();
    }
    EXPECT_EQ(me.engine.recorder.getTake()->tracksRecording(), 3);
    me.engine.stopRecording();

    EXPECT_EQ(trackFiles(folder).joinIntoString(","),
              "Bass.wav,Drummer.wav," + mixFile.getFileName() + ",Me.wav");
    EXPECT_TRUE(folder.getChildFile("Recording log.txt").existsAsFile());
    EXPECT_TRUE(folder.getChildFile(folder.getFileName() + ".ardour").existsAsFile());

    int stalls = 0;
    for (size_t i = 0; i < band.size(); ++i)
        stalls += band[i]->engine.callbackGaps.load() - gapsBefore[i];
    const auto mixReader = openWav(mixFile);
    ASSERT_NE(mixReader, nullptr);
    const auto mix = readAll(*mixReader);
    const auto reference = onsets(mix.getReadPointer(0), mix.getNumSamples(), 0);
    ASSERT_GE(reference.size(), 6u) << "the click at 120 bpm";

    for (const auto* name : { "Me.wav", "Drummer.wav", "Bass.wav" })
    {
        const auto reader = openWav(folder.getChildFile(name));
        ASSERT_NE(reader, nullptr) << name;
        EXPECT_EQ(reader->bitsPerSample, 24u) << name;
        EXPECT_EQ(reader->numChannels, 1u) << name << ": the band hears a mono stream";
        const auto start = timeReference(*reader);
        ASSERT_GE(start, 0) << name << ": a Broadcast WAV time reference";
        const auto audio = readAll(*reader);
        const auto clicks = onsets(audio.getReadPointer(0), audio.getNumSamples(), start);
        int matched = 0, off = 0;
        int64_t worst = 0;
        for (const auto at : clicks)
        {
            // the nearest click of the mix
            const auto nearest =
                *std::min_element(reference.begin(), reference.end(),
                                  [at](int64_t a, int64_t b) { return std::abs(a - at) < std::abs(b - at); });
            if (std::abs(nearest - at) < 6000)
            {
                ++matched;
                worst = std::max(worst, std::abs(nearest - at));
                if (std::abs(nearest - at) > 120)
                {
                    ++off;
                    std::printf("%s: a click at %lld, the mix's at %lld\n", name, (long long) at,
                                (long long) nearest);
                }
            }
        }
        EXPECT_GE(matched, 5) << name;
        // A machine that stalls the players (late callbacks) moves the click itself for a beat:
        // only then may a click be off, one for each stall at most.
        EXPECT_LE(off, stalls) << name << ": clicks more than one frame (120 samples) from the mix's";
        std::printf("%s: %d clicks, at most %lld samples from the mix's\n", name, matched, (long long) worst);
    }
}

// Players who join late, drop out and come back under the same name, go quiet or leave for good:
// each keeps one file, placed where they played, and the log says what happened and when.
TEST(MultitrackRecording, FollowsPlayersWhoJoinDropAndLeave)
{
    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Band Room", "pw", 0, 8 }, error)) << error;
    juce::PropertySet settings;
    setPcm(settings);
    settings.setValue(SettingKeys::recordEachPlayer, true);
    settings.setValue(SettingKeys::netSendChannels, 2);
    Player me("Me", settings);
    me.connect(server);

    JamClient flaky, gone, late;
    EncoderSettings stereo;
    stereo.codec = CodecType::pcm16;
    stereo.channels = 2;
    stereo.frameSamples = 120;
    flaky.setEncoderSettings(stereo);
    flaky.connect(paramsFor(server, "Flaky"));
    gone.connect(paramsFor(server, "Gone"));
    ASSERT_TRUE(test::waitUntil([&] { return me.engine.client.getPeers().size() == 2; }, 5s));

    std::vector<float> tone(block), quiet(block, 0.0f);
    double phase = 0.0;
    bool flakyPlays = true;
    ASSERT_TRUE(me.engine.startRecording());
    const auto folder = juce::File(me.engine.recorder.getPath()).getParentDirectory();
    int64_t lateJoinedAt = -1;
    // 0-1 s: Flaky and Gone play; 1 s: Late joins; 1.5-2.3 s Flaky plays nothing; 2.5 s: Gone
    // leaves; 3 s: Flaky drops out, 4 s: Flaky is back; 5 s: the end
    runRealTime(1875,
                [&](int b)
                {
                    for (auto& x : tone)
                    {
                        x = 0.3f * (float) std::sin(phase);
                        phase += juce::MathConstants<double>::twoPi * 330.0 / rate;
                    }
                    if (b == 375)
                        late.connect(paramsFor(server, "Late"));
                    if (lateJoinedAt < 0 && late.getState() == JamClient::State::Connected)
                        lateJoinedAt = b * block;
                    flakyPlays = !(b >= 562 && b < 862);
                    if (b == 937)
                        gone.disconnect();
                    if (b == 1125)
                        flaky.disconnect();
                    if (b == 1500)
                        flaky.connect(paramsFor(server, "Flaky"));
                    if (flakyPlays)
                        flaky.pushOutgoingAudio(tone.data(), tone.data(), block);
                    gone.pushOutgoingAudio(tone.data(), tone.data(), block);
                    late.pushOutgoingAudio(tone.data(), tone.data(), block);
                    me.runBlock(quiet.data());
                });
    me.engine.stopRecording();
    late.disconnect();
    flaky.disconnect();

    EXPECT_EQ(trackFiles(folder).joinIntoString(","),
              "Ensemblo" + folder.getFileName().fromFirstOccurrenceOf("Ensemblo", false, false)
                  + ".wav,Flaky.wav,Gone.wav,Late.wav,Me.wav");

    const auto mixReader = openWav(folder.getChildFile(folder.getFileName() + ".wav"));
    ASSERT_NE(mixReader, nullptr);
    const int64_t total = mixReader->lengthInSamples;
    EXPECT_EQ(total, 1875 * block);

    const auto flakyReader = openWav(folder.getChildFile("Flaky.wav"));
    ASSERT_NE(flakyReader, nullptr);
    EXPECT_EQ(flakyReader->numChannels, 2u) << "a stereo stream gives a stereo file";
    const auto flakyStart = timeReference(*flakyReader);
    EXPECT_LT(flakyStart, 2400) << "there from the start";
    // one file over the whole recording: the tone, silence while away, the tone again
    EXPECT_GT(flakyStart + flakyReader->lengthInSamples, total - 24000);
    const auto flakyAudio = readAll(*flakyReader);
    auto levelAt = [&](const juce::AudioBuffer<float>& a, int64_t start, double seconds)
    {
        const auto at = (int) (seconds * rate - (double) start);
        return at >= 0 && at + 4800 <= a.getNumSamples() ? a.getMagnitude(0, at, 4800) : -1.0f;
    };
    EXPECT_GT(levelAt(flakyAudio, flakyStart, 0.5), 0.2f);
    EXPECT_LT(levelAt(flakyAudio, flakyStart, 1.9), 0.01f) << "played nothing";
    EXPECT_LT(levelAt(flakyAudio, flakyStart, 3.5), 0.01f) << "away";
    EXPECT_GT(levelAt(flakyAudio, flakyStart, 4.6), 0.2f) << "back, in the same file";

    const auto lateReader = openWav(folder.getChildFile("Late.wav"));
    ASSERT_NE(lateReader, nullptr);
    const auto lateStart = timeReference(*lateReader);
    EXPECT_NEAR((double) lateStart, (double) lateJoinedAt, 0.3 * rate) << "placed at the join";
    EXPECT_GT(lateStart, rate * 0.9);

    const auto goneReader = openWav(folder.getChildFile("Gone.wav"));
    ASSERT_NE(goneReader, nullptr);
    EXPECT_NEAR((double) (timeReference(*goneReader) + goneReader->lengthInSamples), 2.5 * rate, 0.5 * rate)
        << "ends when they left";

    const auto log = folder.getChildFile("Recording log.txt").loadFileAsString();
    for (const auto* expected :
         { "Late joined", "Gone left", "Flaky left", "Flaky is back", "Flaky: nothing came in",
           "Flaky: ", "s of silence where nothing came", "Recording stopped" })
        EXPECT_TRUE(log.contains(expected)) << expected << "\n" << log;
}

// A player whose connection breaks (no goodbye: the server keeps them a few seconds more) and who
// joins again at once goes on in the same file, though for a while two members carry the name.
TEST(MultitrackRecording, APlayerBackAfterABreakGoesOnInTheSameFile)
{
    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Band Room", "pw", 0, 8 }, error)) << error;
    juce::PropertySet settings;
    setPcm(settings);
    settings.setValue(SettingKeys::recordEachPlayer, true);
    Player me("Me", settings);
    me.connect(server);

    // the first connection: frames by hand, then nothing more, not even a goodbye
    test::ProtocolPeer broken(server.getPort());
    const auto brokenId = broken.join("pw", "Sam");
    ASSERT_GT(brokenId, 0);
    ASSERT_TRUE(test::waitUntil([&] { return me.engine.client.getPeers().size() == 1; }, 5s));
    AudioEncoder encoder;
    EncoderSettings pcm;
    pcm.codec = CodecType::pcm16;
    pcm.frameSamples = 120;
    encoder.init(pcm);
    std::vector<float> frame(120, 0.3f);
    uint32_t seq = 1000;

    JamClient again;
    again.setEncoderSettings(pcm);
    std::vector<float> tone(block, 0.3f), quiet(block, 0.0f);
    ASSERT_TRUE(me.engine.startRecording());
    const auto folder = juce::File(me.engine.recorder.getPath()).getParentDirectory();
    // 0-1 s the first connection plays; at 2 s Sam is back under a new member id and plays (a
    // second later: a stream is taken for stopped once nothing came from it for half a second)
    int64_t sent = 0;
    runRealTime(
        1500,
        [&](int b)
        {
            if (b < 375)
                for (; sent < (int64_t) (b + 1) * block; sent += 120)
                {
                    uint8_t packet[ByteWriter::capacity];
                    const int bytes =
                        encoder.encode(frame.data(), frame.data(), packet + Wire::audioHeaderSize);
                    writeAudioHeader(packet, { brokenId, seq++, (uint8_t) CodecType::pcm16, 1, 120, 0 });
                    broken.sendRaw(std::vector<uint8_t>(packet, packet + Wire::audioHeaderSize + bytes));
                }
            if (b == 750)
                again.connect(paramsFor(server, "Sam"));
            again.pushOutgoingAudio(tone.data(), tone.data(), block);
            me.runBlock(quiet.data());
        });
    EXPECT_EQ(me.engine.client.getPeers().size(), 2u) << "the broken connection is still a member";
    me.engine.stopRecording();
    again.disconnect();

    EXPECT_FALSE(folder.getChildFile("Sam 2.wav").exists());
    const auto reader = openWav(folder.getChildFile("Sam.wav"));
    ASSERT_NE(reader, nullptr);
    const auto audio = readAll(*reader);
    const auto start = timeReference(*reader);
    auto levelAt = [&](double seconds)
    {
        const auto at = (int) (seconds * rate - (double) start);
        return at >= 0 && at + 4800 <= audio.getNumSamples() ? audio.getMagnitude(0, at, 4800) : -1.0f;
    };
    EXPECT_GT(levelAt(0.5), 0.2f) << "the first connection";
    EXPECT_LT(levelAt(1.5), 0.01f) << "the break";
    EXPECT_GT(levelAt(2.8), 0.2f) << "back, in the same file";
    const auto log = folder.getChildFile("Recording log.txt").loadFileAsString();
    EXPECT_TRUE(log.contains("Sam is back")) << log;
}

// A disk too slow for one track loses whole blocks of that track only: counted, said in the log,
// and the file keeps its place on the timeline (silence where the blocks were).
TEST(MultitrackRecording, ASlowDiskDropsBlocksOfThatTrackOnly)
{
    test::TempDir dir;
    const juce::File folder(dir.path());
    MultitrackTake::Options o;
    o.folder = folder;
    o.mixFile = folder.getChildFile("mix.wav");
    o.ownName = "Me";
    o.ownChannels = 1;
    o.startTime = juce::Time::getCurrentTime();
    o.band.members = [] { return std::vector<MultitrackTake::Member> { { 7, "Drummer", 1, 3 } }; };
    o.band.delayMs = [](int) { return 0.0; };
    o.band.framesReceived = [](int) { return (int64_t) 0; };
    MultitrackTake take(o);
    ASSERT_TRUE(take.isValid());

    std::vector<float> x(block, 0.25f);
    // more blocks than the FIFO holds, with nobody writing: the drummer's track overflows
    const int pushed = MultitrackTake::fifoSamples / block + 100;
    for (int b = 0; b < pushed; ++b)
        take.pushBandmate(3, 7, (int64_t) b * block, x.data(), x.data(), block);
    take.pushOwn(0, x.data(), x.data(), block);
    EXPECT_EQ(take.droppedBlocks(), 100);
    take.service();
    for (int b = pushed; b < pushed + 10; ++b)
        take.pushBandmate(3, 7, (int64_t) b * block, x.data(), x.data(), block);
    take.finish();

    const auto drummer = openWav(folder.getChildFile("Drummer.wav"));
    ASSERT_NE(drummer, nullptr);
    EXPECT_EQ(drummer->lengthInSamples, (pushed + 10) * block) << "the lost blocks' place is kept";
    const auto audio = readAll(*drummer);
    EXPECT_NEAR(audio.getMagnitude(0, (pushed - 50) * block, block), 0.0f, 1e-6f) << "a lost block";
    EXPECT_NEAR(audio.getMagnitude(0, (pushed + 5) * block, block), 0.25f, 1e-3f);
    const auto me = openWav(folder.getChildFile("Me.wav"));
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->lengthInSamples, block) << "the other track lost nothing";
    EXPECT_TRUE(
        folder.getChildFile("Recording log.txt").loadFileAsString().contains("Drummer: 100 blocks lost"));
}

// Names come from the network: whatever a bandmate calls themself, their file lies in the
// recording's folder, no two players share a file, and the session names them all.
TEST(MultitrackRecording, AnyNameGivesAFileOfItsOwnInTheFolder)
{
    test::TempDir dir;
    const auto folder = juce::File(dir.path()).getChildFile("take");
    ASSERT_TRUE(folder.createDirectory());
    const std::vector<juce::String> names { "../../outside",
                                            "a/b\\c",
                                            "",
                                            "  ",
                                            "Me",
                                            "me",
                                            "take",
                                            juce::String::repeatedString("long", 100),
                                            "<tag attr=\"x\">&",
                                            juce::String::fromUTF8("Bj\xc3\xb6rk"),
                                            "." };
    MultitrackTake::Options o;
    o.folder = folder;
    o.mixFile = folder.getChildFile("take.wav");
    o.ownName = "Me";
    o.startTime = juce::Time::getCurrentTime();
    o.band.members = [&]
    {
        std::vector<MultitrackTake::Member> list;
        for (size_t i = 0; i < names.size(); ++i)
            list.push_back({ (int) i + 10, names[i], 1, (int) i });
        return list;
    };
    o.band.delayMs = [](int) { return 0.0; };
    o.band.framesReceived = [](int) { return (int64_t) 1; };
    MultitrackTake take(o);
    std::vector<float> x(block, 0.1f);
    take.pushOwn(0, x.data(), x.data(), block);
    for (size_t i = 0; i < names.size(); ++i)
        take.pushBandmate((int) i, (int) i + 10, 0, x.data(), x.data(), block);
    take.service();
    take.finish();

    const auto files = folder.findChildFiles(juce::File::findFiles, true, "*.wav");
    EXPECT_EQ(files.size(), (int) names.size() + 1) << "one each (the mix was never written here)";
    for (const auto& f : files)
    {
        EXPECT_EQ(f.getParentDirectory(), folder) << f.getFullPathName();
        EXPECT_NE(f.getFileName(), "take.wav") << "never the mix's name";
        EXPECT_NE(openWav(f), nullptr) << f.getFullPathName();
    }
    EXPECT_TRUE(juce::File(dir.path()).getChildFile("outside.wav").existsAsFile() == false);
    const auto session = juce::parseXML(take.getSessionFile());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getChildByName("Routes")->getNumChildElements(), (int) names.size() + 3)
        << "the master, the mix, this player and every bandmate";
}

// The session beside the files opens in Ardour (its headless Lua tool, from Debian's package)
// with the mix and every player on a track of their own, each region where the file lies on the
// timeline and sounding.
TEST(MultitrackRecording, ArdourOpensTheSessionWithEveryTrackInPlace)
{
    const juce::File tool("/usr/bin/ardour7-lua");
    if (!tool.existsAsFile())
        GTEST_SKIP()
            << "Ardour 7 (Debian's package \"ardour\") is not installed; scripts/bootstrap installs it";

    test::TempDir dir;
    const auto folder = juce::File(dir.path()).getChildFile("Take");
    ASSERT_TRUE(folder.createDirectory());
    const auto mixFile = folder.getChildFile("Take.wav");
    {
        // a mix of three seconds
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream>(mixFile);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.release(), rate, 2, 24, {}, 0));
        juce::AudioBuffer<float> mix(2, 3 * (int) rate);
        for (int i = 0; i < mix.getNumSamples(); ++i)
            mix.setSample(0, i, 0.1f), mix.setSample(1, i, 0.1f);
        writer->writeFromAudioSampleBuffer(mix, 0, mix.getNumSamples());
    }
    MultitrackTake::Options o;
    o.folder = folder;
    o.mixFile = mixFile;
    o.ownName = "Me";
    o.ownChannels = 2;
    o.startTime = juce::Time::getCurrentTime();
    o.band.members = [] { return std::vector<MultitrackTake::Member> { { 4, "Drummer", 1, 0 } }; };
    o.band.delayMs = [](int) { return 10.0; }; // 480 samples
    o.band.framesReceived = [](int) { return (int64_t) 1; };
    MultitrackTake take(o);
    std::vector<float> x(block, 0.3f);
    for (int b = 0; b < 1125; ++b)
    {
        take.pushOwn((int64_t) b * block, x.data(), x.data(), block);
        if (b >= 375) // the drummer joins a second in
            take.pushBandmate(0, 4, (int64_t) b * block, x.data(), x.data(), block);
        if (b % 100 == 0)
            take.service();
    }
    take.mixSamples = 3 * (int64_t) rate;
    take.finish();

    std::string output;
    {
        juce::ChildProcess ardour;
        juce::StringArray args { tool.getFullPathName(), juce::File(ARDOUR_SESSION_CHECK).getFullPathName() };
        ::setenv("SESSION_FOLDER", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv("SESSION_NAME", "Take", 1);
        ASSERT_TRUE(ardour.start(args, juce::ChildProcess::wantStdOut));
        output = ardour.readAllProcessOutput().toStdString();
        ardour.waitForProcessToFinish(60000);
    }
    const auto lines = juce::StringArray::fromLines(juce::String(output));
    auto line = [&](const juce::String& start)
    {
        for (const auto& l : lines)
            if (l.startsWith(start))
                return l;
        return juce::String();
    };
    EXPECT_EQ(line("RATE"), "RATE 48000") << output;
    EXPECT_EQ(line("TRACK Mix"), "TRACK Mix muted=true") << "the mix is there for reference" << output;
    const auto path = [&](const char* file) { return folder.getChildFile(file).getFullPathName(); };
    EXPECT_EQ(line("REGION Mix "), "REGION Mix 0 144000 2 0.1000 " + path("Take.wav")) << output;
    EXPECT_EQ(line("REGION Me "), "REGION Me 0 144000 2 0.3000 " + path("Me.wav")) << output;
    EXPECT_EQ(line("REGION Drummer "), "REGION Drummer 47520 96000 1 0.3000 " + path("Drummer.wav"))
        << "joined at 48000, moved 480 samples earlier" << output;
}

// A recording process killed outright leaves every file valid: the mix and each player's file
// open and hold all but the last second or so, and the log and the session are whole.
TEST(MultitrackRecording, EveryFileSurvivesAKill)
{
    test::TempDir dir;
    test::TestProcess::Options o;
    o.args = { MULTITRACK_PROCESS, dir.path() };
    o.outputFile = dir.path() + "/fed.txt";
    test::TestProcess process(o);
    ASSERT_TRUE(process.started());
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            const auto fedSoFar = juce::StringArray::fromLines(juce::String(process.output()).trim());
            return fedSoFar[fedSoFar.size() - 1].getLargeIntValue() > 48000 * 3;
        },
        10s))
        << process.output();
    process.signal(SIGKILL);
    ASSERT_TRUE(process.waitForExit(5s).has_value());
    const auto lines = juce::StringArray::fromLines(juce::String(process.output()).trim());
    const auto fed = lines[lines.size() - 1].getLargeIntValue();

    const auto folders =
        juce::File(dir.path()).findChildFiles(juce::File::findDirectories, false, "Ensemblo *");
    ASSERT_EQ(folders.size(), 1);
    const auto folder = folders[0];
    for (const auto& name : { folder.getFileName() + ".wav", juce::String("Me.wav"),
                              juce::String("Drummer.wav"), juce::String("Keys.wav") })
    {
        const auto reader = openWav(folder.getChildFile(name));
        ASSERT_NE(reader, nullptr) << name << " opens";
        const auto end = std::max<int64_t>(0, timeReference(*reader)) + reader->lengthInSamples;
        EXPECT_LE(end, fed) << name;
        EXPECT_GE(end, fed - 48000 * 14 / 10) << name << ": at most about a second is missing";
        const auto audio = readAll(*reader);
        const int n = audio.getNumSamples();
        ASSERT_GT(n, 4800) << name;
        if (name != "Me.wav") // the player's own band send: nothing played
        {
            EXPECT_GT(audio.getMagnitude(0, n - 4800, 4800), 0.1f)
                << name << ": the last samples are real audio";
        }
    }
    const auto session = juce::parseXML(folder.getChildFile(folder.getFileName() + ".ardour"));
    ASSERT_NE(session, nullptr) << "the session is whole";
    EXPECT_TRUE(session->hasTagName("Session"));
    EXPECT_TRUE(folder.getChildFile("Recording log.txt").loadFileAsString().contains("Drummer joined"));
}

} // namespace kt
