#include "engine/AudioEngine.h"
#include "TestFolders.h"

#include "AllocationGuard.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

using test::openWav;

// The strength of one frequency in a signal (Goertzel), as an amplitude.
double amplitudeAt(const float* x, int n, double frequency, double rate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt(juce::jmax(0.0, power)) / n;
}
} // namespace

// What the player hears, the click and a bandmate included, goes into a 24-bit stereo file of
// exactly the length played, without the audio thread allocating anything.
TEST(Recorder, RecordsWhatThePlayerHears)
{
    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Band / Practice", "pw", 0, 8 }, error)) << error;
    juce::PropertySet settings;
    AudioEngine engine(settings, test::engineFolders());
    engine.prepareForTesting();
    JamClient::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = server.getPort();
    p.password = "pw";
    p.playerName = "Me";
    engine.client.connect(p);
    JamClient drummer;
    p.playerName = "Drummer";
    drummer.connect(p);
    ASSERT_TRUE(test::waitUntil([&] { return engine.client.getPeers().size() == 1; }, 5s));
    engine.syncRemoteStrips();
    engine.setTransportRunning(true);
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            engine.syncTransport();
            return engine.transport.getState().running;
        },
        5s));

    const auto name = engine.recordingFileName(juce::Time(2026, 11, 12, 20, 5, 9));
    EXPECT_EQ(name, "Ensemblo 2026-12-12 20.05.09 - Band  Practice.wav"); // "/" is not allowed in a name
    ASSERT_TRUE(engine.startRecording());
    const juce::File file(engine.recorder.getPath());
    EXPECT_EQ(file.getParentDirectory(), engine.getFolders().recordings);

    // Two seconds in real time, so that the bandmate's stream keeps pace.
    constexpr int blocks = 750;
    std::vector<float> tone(128), l(128), r(128);
    float* outs[] = { l.data(), r.data() };
    double phase = 0.0;
    const double start = juce::Time::getMillisecondCounterHiRes();
    test::AllocationGuard guard;
    for (int b = 0; b < blocks; ++b)
    {
        for (auto& x : tone)
        {
            x = 0.4f * (float) std::sin(phase);
            phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0;
        }
        {
            const test::AudioThreadScope audio;
            drummer.pushOutgoingAudio(tone.data(), tone.data(), 128);
            engine.audioDeviceIOCallbackWithContext(nullptr, 0, outs, 2, 128, {});
        }
        while (juce::Time::getMillisecondCounterHiRes() < start + (b + 1) * 128 / 48.0)
            juce::Thread::yield();
    }
    EXPECT_EQ(guard.violations(), 0) << guard.describe();
    EXPECT_EQ(engine.stopRecording(), file);
    drummer.disconnect();

    const auto reader = openWav(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->lengthInSamples, blocks * 128);

    juce::AudioBuffer<float> audio(2, (int) reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    const auto* left = audio.getReadPointer(0) + 24000; // the second half
    EXPECT_GT(amplitudeAt(left, 48000, 220.0, 48000.0), 0.05) << "the bandmate";
    // The click, in the half-second window that holds a whole one. (Over a whole second, two
    // clicks add up or cancel by their spacing at the click's pitch, and on a loaded machine the
    // beat is put right by small jumps that change that spacing.)
    double click = 0.0;
    for (int at = 0; at + 24000 <= 48000; at += 1200)
        click = std::max(click, amplitudeAt(left + at, 24000, 1046.5, 48000.0)
                                    + amplitudeAt(left + at, 24000, 1568.0, 48000.0));
    EXPECT_GT(click, 0.005) << "the click";
}

// A second start into the same file (the same second) replaces it.
TEST(Recorder, AStartInTheSameSecondReplacesTheFile)
{
    test::TempDir dir;
    const auto file = juce::File(dir.path()).getChildFile("take.wav");
    SessionRecorder recorder;
    std::vector<float> block(128, 0.25f);
    for (int run : { 40, 10 })
    {
        ASSERT_TRUE(recorder.start(file, 44100.0));
        for (int i = 0; i < run; ++i)
            recorder.feed(block.data(), block.data(), 128);
        recorder.stop();
    }
    const auto reader = openWav(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 10 * 128);
    EXPECT_EQ(reader->sampleRate, 44100.0);

    EXPECT_FALSE(recorder.start(juce::File(dir.path()).getChildFile("no/such/folder/take.wav"), 48000.0));
    EXPECT_FALSE(recorder.isRecording());
}

// A recording process killed outright leaves a file that opens and holds all but the last
// second or so.
TEST(Recorder, ARecordingSurvivesAKill)
{
    test::TempDir dir;
    const auto file = juce::File(dir.path()).getChildFile("killed.wav");
    test::TestProcess::Options o;
    o.args = { RECORDING_PROCESS, file.getFullPathName().toStdString() };
    o.outputFile = dir.path() + "/fed.txt";
    test::TestProcess process(o);
    ASSERT_TRUE(process.started());
    std::this_thread::sleep_for(3500ms);
    ASSERT_TRUE(process.isRunning()) << process.output();
    process.signal(SIGKILL);
    ASSERT_TRUE(process.waitForExit(5s).has_value());

    const auto lines = juce::StringArray::fromLines(juce::String(process.output()).trim());
    ASSERT_FALSE(lines.isEmpty());
    const auto fed = lines[lines.size() - 1].getLargeIntValue();
    EXPECT_GT(fed, 48000 * 2);

    const auto reader = openWav(file);
    ASSERT_NE(reader, nullptr) << "the file opens";
    EXPECT_LE(reader->lengthInSamples, fed);
    EXPECT_GE(reader->lengthInSamples, fed - 48000 * 13 / 10) << "at most about a second is missing";
    EXPECT_EQ(reader->numChannels, 2u);

    // what the header promises is there and is the tone
    juce::AudioBuffer<float> audio(2, (int) reader->lengthInSamples);
    ASSERT_TRUE(reader->read(&audio, 0, audio.getNumSamples(), 0, true, true));
    const int n = audio.getNumSamples();
    EXPECT_NEAR(audio.getMagnitude(0, n - 4800, 4800), 0.5f, 0.01f) << "the last samples are real audio";
}

} // namespace kt
