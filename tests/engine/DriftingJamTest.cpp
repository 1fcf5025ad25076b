#include "TestFolders.h"
#include "engine/AudioEngine.h"
#include "net/AudioCodec.h"
#include "net/JamServer.h"

#include "FakeAudioDevice.h"
#include "LocalJoin.h"
#include "ProtocolPeer.h"
#include "TempDir.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

std::atomic<int64_t> fakeNow { 0 };
int64_t fakeClock() noexcept
{
    return fakeNow.load();
}
} // namespace

// A long jam on cards that disagree, recorded: this player's card runs 1000 ppm fast against the
// clock the beat is counted on, the bandmate's 700 ppm slow. Over a minute and a half the two drift
// 150 ms apart and the card gains 90 ms on the clock. The recording holds every sample the card
// played, each of its 180 clicks starts on the sample at which its beat is heard (within a sample),
// and the bandmate's tone (panned left, the click in both channels) comes through
// whole: no broken cycle, no frame skipped or concealed.
TEST(DriftingJam, TheClickStaysOnTheBeatAndTheRecordingIsWhole)
{
    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Drift", "pw", 0, 8 }, error)) << error.toStdString();
    juce::PropertySet settings;
    AudioEngine engine(settings, test::engineFolders());
    test::FakeAudioDevice device(48000.0, 128);
    engine.audioDeviceAboutToStart(&device);
    engine.outputLatencyMs = 5.0;
    engine.client.connect(test::localJoin(server.getPort(), "Me"));
    ASSERT_TRUE(test::waitUntil([&] { return engine.client.getState() == JamClient::State::Connected; }, 5s));
    test::ProtocolPeer mate(server.getPort());
    ASSERT_GT(mate.join("pw", "Mate", "Bass"), 0);
    ASSERT_TRUE(test::waitUntil([&] { return engine.client.getPeers().size() == 1; }, 5s));
    engine.syncRemoteStrips();
    ASSERT_EQ(engine.client.getPeers().front().slot, 0);
    engine.getRemoteStrip(0).pan = -1.0f; // the bandmate on the left alone

    constexpr double cardPpm = 1000.0, matePpm = -700.0, seconds = 90.0;
    const double blockUs = 128.0 / (48000.0 * (1.0 + cardPpm * 1e-6)) * 1e6;
    const int64_t t0 = 1'000'000'000;
    fakeNow = t0;
    engine.setClockForTesting(&fakeClock);
    engine.metronome.on = true;
    engine.metronome.level = -12.0f; // with the bandmate, well below full scale (the file would clip)
    const int64_t beatZeroUs = t0 + 100'000;
    engine.transport.publish({ 120.0f, 4, true, false, beatZeroUs });

    const auto file = juce::File(test::TempDir::sharedRoot()).getChildFile("drifting-jam.wav");
    ASSERT_TRUE(engine.recorder.start(file, 48000.0));

    auto& buffer = engine.client.getJitterBuffer(0);
    AudioEncoder encoder;
    encoder.init({ CodecType::pcm16, 1, 120, 0 });
    const double mateRate = 48000.0 * (1.0 + matePpm * 1e-6); // samples a second of the clock
    const double toneW = 2.0 * M_PI * 440.0 / 48000.0;
    uint32_t seq = 0;
    double mateSent = 0.0; // samples of the tone
    std::vector<float> l(128), r(128);
    float* outs[] = { l.data(), r.data() };
    const int blocks = (int) (seconds * 1e6 / blockUs);
    int missingAtSettle = -1;
    for (int k = 0; k < blocks; ++k)
    {
        fakeNow = t0 + (int64_t) std::llround(k * blockUs);
        // the bandmate's frames that have arrived (a frame leaves once captured, 1 ms on the way)
        while ((mateSent + 120.0) / mateRate * 1e6 + 1000.0 <= (double) (fakeNow.load() - t0))
        {
            float samples[120];
            for (int i = 0; i < 120; ++i)
                samples[i] = 0.5f * (float) std::sin(toneW * (mateSent + i));
            uint8_t payload[Codec::maxPayload];
            const int length = encoder.encode(samples, samples, payload);
            buffer.push(seq++, Codec::pcm16, 1, 120, payload, length, (double) fakeNow.load() / 1000.0);
            mateSent += 120.0;
        }
        engine.audioDeviceIOCallbackWithContext(nullptr, 0, outs, 2, 128, {});
        // the bandmate stays a member however long the simulated minute and a half takes here (a
        // member the server has not heard from for six seconds is dropped)
        if (k % 512 == 0)
            mate.send(PacketType::Ping, PingPacket { fakeNow.load(), 1.0f, 5.0f });
        if (k == (int) (15e6 / blockUs))
            missingAtSettle = buffer.lost.load() + buffer.underruns.load() + buffer.dropped.load();
        // the recorder's writer keeps up (in real time it has all the time in the world)
        if (k % 64 == 63)
        {
            const int64_t played = (int64_t) (k + 1) * 128;
            ASSERT_TRUE(
                test::waitUntil([&] { return file.getSize() >= 44 + (played - 16384) * 6 - 32768; }, 10s))
                << "the writer is stuck";
        }
    }
    EXPECT_EQ(buffer.lost.load() + buffer.underruns.load() + buffer.dropped.load(), missingAtSettle)
        << "nothing skipped or concealed for the clocks";
    engine.recorder.stop();
    engine.client.disconnect();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->lengthInSamples, (juce::int64) blocks * 128) << "every sample played, once";
    juce::AudioBuffer<float> recorded(2, (int) reader->lengthInSamples);
    reader->read(&recorded, 0, recorded.getNumSamples(), 0, true, true);
    const float* left = recorded.getReadPointer(0);
    const float* right = recorded.getReadPointer(1);

    // Each beat's click: the beep starts at phase 0, so its first sample is 0 and its second not.
    // Beat b is heard at beatZero + b half seconds; the card plays the sample at time t, heard 5 ms
    // later, at (t - t0) at its own rate.
    int clicks = 0, worst = 0;
    for (int b = 1;; ++b)
    {
        const double heardUs = (double) beatZeroUs + b * 500'000.0;
        const double expected = (heardUs - 5000.0 - (double) t0) * 1e-6 * 48000.0 * (1.0 + cardPpm * 1e-6);
        if (expected + 200 >= recorded.getNumSamples())
            break;
        int onset = (int) expected - 20;
        while (onset < (int) expected + 20 && right[onset + 1] == 0.0f)
            ++onset;
        worst = std::max(worst, std::abs(onset - (int) std::lround(expected)));
        ++clicks;
    }
    EXPECT_GT(clicks, 170);
    EXPECT_LE(worst, 1) << "a click off its beat";

    // The bandmate's tone, from 15 s on: left minus right takes the click out.
    const double heardW = toneW * (1.0 + matePpm * 1e-6) / (1.0 + cardPpm * 1e-6);
    const double c = 2.0 * std::cos(heardW);
    double worstBreak = 0.0, level = 0.0;
    for (int n = (int) (15.0 * 48000.0); n < recorded.getNumSamples(); ++n)
    {
        const double x0 = left[n] - right[n], x1 = left[n - 1] - right[n - 1],
                     x2 = left[n - 2] - right[n - 2];
        worstBreak = std::max(worstBreak, std::abs(x0 - c * x1 + x2));
        level = std::max(level, std::abs(x0));
    }
    EXPECT_GT(level, 0.45) << "the bandmate is heard";
    EXPECT_LT(worstBreak / level, 0.002) << "a broken cycle in the bandmate's tone";
    file.deleteFile();
}

} // namespace kt
