#include "TestFolders.h"
#include "engine/AudioEngine.h"
#include "net/AudioCodec.h"
#include "net/Clock.h"
#include "net/JamServer.h"

#include "AllocationGuard.h"
#include "ProtocolPeer.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

// A real server on loopback, an engine whose client is connected to it, and raw bandmates.
struct Jam
{
    JamServer server;
    juce::PropertySet settings;
    std::unique_ptr<AudioEngine> engine;

    explicit Jam(int codec = 1, int channels = 1)
    {
        juce::String error;
        EXPECT_TRUE(server.start({ "Jam", "pw", 0, 8 }, error)) << error;
        settings.setValue(SettingKeys::netCodec, codec);
        settings.setValue(SettingKeys::netSendChannels, channels);
        engine = std::make_unique<AudioEngine>(settings, test::engineFolders());
        EXPECT_TRUE(connect(*engine, "Me"));
    }

    std::unique_ptr<test::ProtocolPeer> bandmate(const std::string& name)
    {
        auto peer = std::make_unique<test::ProtocolPeer>(server.getPort());
        EXPECT_GT(peer->join("pw", name, "Drums"), 0);
        return peer;
    }

    bool peersAre(size_t count)
    {
        return test::waitUntil([&] { return engine->client.getPeers().size() == count; }, 5s);
    }

    // A second player's engine, with its own settings, connected to the same server.
    bool connect(AudioEngine& other, const juce::String& playerName)
    {
        other.prepareForTesting();
        JamClient::ConnectParams p;
        p.host = "127.0.0.1";
        p.port = server.getPort();
        p.password = "pw";
        p.playerName = playerName;
        other.client.connect(p);
        return test::waitUntil([&] { return other.client.getState() == JamClient::State::Connected; }, 5s);
    }
};
} // namespace

// A bandmate leaves and another takes the slot: each one's mix is remembered by name.
TEST(Bandmates, MixesAreRememberedByName)
{
    Jam jam;
    auto& strip = jam.engine->getRemoteStrip(0);

    auto alice = jam.bandmate("Alice");
    ASSERT_TRUE(jam.peersAre(1));
    jam.engine->syncRemoteStrips();
    EXPECT_EQ(strip.name, "Alice");
    EXPECT_EQ(strip.icon, "Drums");
    EXPECT_EQ(strip.colour.load(), ChannelStrip::defaultColour(3));
    EXPECT_TRUE(jam.engine->getRemoteMixes().empty()) << "\"Player 1\" is never remembered";
    strip.vol = -6.0f;
    strip.sends[1].bus = 2;

    alice->sendBye();
    ASSERT_TRUE(jam.peersAre(0));
    jam.engine->syncRemoteStrips();
    EXPECT_EQ(strip.name, "Alice") << "a free slot keeps its strip as it was";

    auto bob = jam.bandmate("Bob");
    ASSERT_TRUE(jam.peersAre(1));
    jam.engine->syncRemoteStrips();
    EXPECT_EQ(strip.name, "Bob");
    EXPECT_EQ(strip.vol.load(), 0.0f);
    EXPECT_EQ(strip.sends[1].bus.load(), -1);
    ASSERT_EQ(jam.engine->getRemoteMixes().count("Alice"), 1u);
    EXPECT_EQ(jam.engine->getRemoteMixes().at("Alice").vol, -6.0f);
    strip.pan = 0.5f;

    bob->sendBye();
    ASSERT_TRUE(jam.peersAre(0));
    auto aliceAgain = jam.bandmate("Alice");
    ASSERT_TRUE(jam.peersAre(1));
    jam.engine->syncRemoteStrips();
    EXPECT_EQ(strip.name, "Alice");
    EXPECT_EQ(strip.vol.load(), -6.0f);
    EXPECT_EQ(strip.sends[1].bus.load(), 2);
    EXPECT_EQ(jam.engine->getRemoteMixes().at("Bob").pan, 0.5f);
}

// With a mono send, a band mix of left 1 and right 0 goes out as 0.5, at 48 kHz and (resampled to
// 48 kHz) from a 44.1 kHz device; once disconnected, nothing goes out and no bandmate is processed.
TEST(Bandmates, TheBandMixGoesOutAtEveryRateWhileConnected)
{
    Jam jam(Codec::pcm16, 1);
    auto listener = jam.bandmate("Listener");
    ASSERT_TRUE(jam.peersAre(1));
    jam.engine->syncRemoteStrips();

    auto* track = jam.engine->addStrip(StripKind::Audio, "Keys", 0, true);
    track->monitor = false;
    std::vector<float> one(128, 1.0f), zero(128, 0.0f), l(128), r(128);
    const float* ins[] = { one.data(), zero.data() };
    float* outs[] = { l.data(), r.data() };

    auto runBlocks = [&](int count)
    {
        test::AllocationGuard guard;
        {
            const test::AudioThreadScope audio;
            for (int i = 0; i < count; ++i)
                jam.engine->audioDeviceIOCallbackWithContext(ins, 2, outs, 2, 128, {});
        }
        EXPECT_EQ(guard.violations(), 0) << guard.describe();
    };
    auto receive = [&](float& lastValue)
    {
        int frames = 0;
        while (auto got = listener->waitFor(PacketType::AudioFrame, 500ms))
        {
            AudioHeader h;
            EXPECT_TRUE(readAudioHeader(got->data(), (int) got->size(), h));
            EXPECT_EQ(h.channels, 1);
            EXPECT_EQ(h.frames, 120) << "frames of the network's 48 kHz";
            const int16_t sample = (int16_t) ((*got)[16 + 2 * 100] | ((*got)[16 + 2 * 100 + 1] << 8));
            lastValue = (float) sample / 32768.0f;
            ++frames;
        }
        return frames;
    };

    runBlocks(40);
    float lastValue = 0.0f;
    EXPECT_GE(receive(lastValue), 40);
    EXPECT_NEAR(lastValue, 0.5f * 32767.0f / 32768.0f, 1e-4f) << "(L + R) / 2";

    // at 44.1 kHz the band mix is resampled to 48 kHz: 400 blocks of 128 make 464 frames of 120
    jam.engine->prepareForTesting(44100.0, 128);
    listener->drain();
    runBlocks(400);
    const int frames = receive(lastValue);
    const double expected = 400.0 * 128.0 * 48000.0 / 44100.0 / 120.0;
    EXPECT_GE(frames, (int) expected - 2);
    EXPECT_LE(frames, (int) expected + 1);
    EXPECT_NEAR(lastValue, 0.5f, 1e-3f);

    jam.engine->prepareForTesting(48000.0, 128);
    jam.engine->client.disconnect();
    listener->drain();
    runBlocks(40);
    EXPECT_FALSE(listener->waitFor(PacketType::AudioFrame, 300ms).has_value());
    EXPECT_FALSE(jam.engine->isRemoteSlotInUse(0));
}

// A bandmate is heard at any device rate: a steady level from them comes out of their strip at
// 44.1 and 96 kHz as at 48.
TEST(Bandmates, BandmatesAreHeardAtEveryDeviceRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        Jam jam(Codec::pcm16, 1);
        auto drummer = jam.bandmate("Drummer");
        ASSERT_TRUE(jam.peersAre(1));
        jam.engine->syncRemoteStrips();
        jam.engine->prepareForTesting(rate, 128);
        auto& strip = jam.engine->getRemoteStrip(0);
        strip.vol = 0.0f;

        // the bandmate's frames, as a device at this rate asks for them
        auto& buffer = jam.engine->client.getJitterBuffer(0);
        AudioEncoder e;
        e.init({ CodecType::pcm16, 1, 120, 0 });
        std::vector<float> level(120, 0.25f), l(128), r(128);
        uint8_t payload[Codec::maxPayload];
        const int length = e.encode(level.data(), level.data(), payload);
        std::vector<float> in(128, 0.0f);
        const float* ins[] = { in.data(), in.data() };
        float* outs[] = { l.data(), r.data() };
        uint32_t seq = 0;
        double sent = 0.0, played = 0.0;
        for (int b = 0; b < 800; ++b)
        {
            for (; sent < played + 3 * 120; sent += 120)
                buffer.push(seq++, Codec::pcm16, 1, 120, payload, length, sent / 48.0);
            played += 128 * 48000.0 / rate;
            jam.engine->audioDeviceIOCallbackWithContext(ins, 2, outs, 2, 128, {});
        }
        EXPECT_TRUE(buffer.playing.load());
        EXPECT_NEAR(strip.buffer.getSample(0, 100), 0.25f * 32767.0f / 32768.0f, 0.01f)
            << "a centred strip at 0 dB";
        EXPECT_NEAR(l[100], strip.buffer.getSample(0, 100), 1e-6f) << "in the Stereo Out";
    }
}

TEST(Bandmates, LatencyEstimate)
{
    Jam jam(Codec::pcm16, 1);
    EXPECT_EQ(jam.engine->estimateLatencyFromPeerMs(0), 0.0) << "a free slot";

    auto drummer = jam.bandmate("Drummer");
    drummer->send(PacketType::Ping, PingPacket { 1, 20.0f, 6.0f }); // its round trip and device latency
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            const auto peers = jam.engine->client.getPeers();
            return peers.size() == 1 && peers[0].pingMs == 20.0f
                   && jam.engine->client.meanRttMs.load() > 0.0f;
        },
        5s));

    // frames of 240 samples (5 ms), PCM: two buffered, one played
    auto& buffer = jam.engine->client.getJitterBuffer(0);
    std::vector<uint8_t> pcm(480, 0);
    for (uint32_t seq = 0; seq < 3; ++seq)
        buffer.push(seq, Codec::pcm16, 1, 240, pcm.data(), (int) pcm.size(), seq * 5.0);
    std::vector<float> l(240), r(240);
    buffer.pull(l.data(), r.data(), 240);
    ASSERT_GT(buffer.level.load(), 0.0f);

    // the client's own round trip moves with every pong: bracket the estimate between two reads
    auto expectedWith = [&](double rtt)
    { return 5.0 * buffer.level.load() + 5.0 + 0.5 * (rtt + 20.0 + 6.0); };
    const double rttBefore = jam.engine->client.meanRttMs.load();
    const double estimate = jam.engine->estimateLatencyFromPeerMs(0); // no device, no Opus
    const double rttAfter = jam.engine->client.meanRttMs.load();
    EXPECT_GE(estimate, expectedWith(std::min(rttBefore, rttAfter)) - 1e-3);
    EXPECT_LE(estimate, expectedWith(std::max(rttBefore, rttAfter)) + 1e-3);
    EXPECT_EQ(jam.engine->estimateLatencyFromPeerMs(5), 0.0);
}

} // namespace kt

namespace kt
{

// Connected, the click follows the server's transport; losing the connection stops it.
TEST(SharedTransport, FollowsTheServerAndStopsWithoutIt)
{
    Jam jam;
    auto& engine = *jam.engine;
    engine.editTempo(400.0f, 0);
    EXPECT_EQ(engine.transport.getState().bpm, 300.0f);
    EXPECT_EQ(engine.transport.getState().beatsPerBar, 1);
    engine.editTempo(96.0f, 3);

    engine.setTransportRunning(true);
    EXPECT_FALSE(engine.transport.getState().running) << "connected, the request goes to the server";
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            engine.syncTransport();
            return engine.transport.getState().running;
        },
        5s));
    EXPECT_TRUE(engine.transport.getState().useServerClock);
    EXPECT_EQ(engine.transport.getState().bpm, 96.0f);
    EXPECT_EQ(engine.transport.getState().beatsPerBar, 3);
    EXPECT_EQ(engine.transport.getState().startUs, engine.client.getTempo().startUs);

    engine.client.disconnect();
    engine.syncTransport();
    EXPECT_FALSE(engine.transport.getState().running);
    EXPECT_FALSE(engine.transport.getState().useServerClock);

    // alone, the transport runs on the local clock at once
    engine.setTransportRunning(true);
    EXPECT_TRUE(engine.transport.getState().running);
    EXPECT_FALSE(engine.transport.getState().useServerClock);
}

} // namespace kt

namespace kt
{
namespace
{
// A player whose machine's clock reads an hour and a quarter second ahead of the others' (half
// a beat at 120 bpm: followed unconverted, its clicks would fall between the others').
int64_t anHourAhead() noexcept
{
    return nowUs() + 3'600'250'000LL;
}

int firstClick(const std::vector<float>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 0.001f)
            return (int) i;
    return -1;
}
} // namespace

// Two players following one server hear their first click within one block of each other,
// although their machines' clocks disagree by an hour and a bit.
TEST(SharedTransport, TwoPlayersClickTogether)
{
    Jam jam;
    juce::PropertySet settings;
    AudioEngine other(settings, test::engineFolders());
    other.setClockForTesting(&anHourAhead);
    other.client.clockUs = [] { return anHourAhead(); };
    ASSERT_TRUE(jam.connect(other, "Other"));
    AudioEngine* engines[] = { jam.engine.get(), &other };
    ASSERT_TRUE(test::waitUntil(
        [&] { return other.client.clockOffsetValid && jam.engine->client.clockOffsetValid; }, 5s));

    jam.engine->setTransportRunning(true);
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            for (auto* e : engines)
                e->syncTransport();
            return jam.engine->transport.getState().running && other.transport.getState().running;
        },
        5s));

    // Both devices run side by side in real time for a second and a half (three beats).
    std::vector<float> heard[2];
    std::vector<float> l(128), r(128);
    float* outs[] = { l.data(), r.data() };
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (int block = 0; block < 560; ++block)
    {
        while (juce::Time::getMillisecondCounterHiRes() < start + block * 128 / 48.0)
            juce::Thread::yield();
        for (int i = 0; i < 2; ++i)
        {
            engines[i]->audioDeviceIOCallbackWithContext(nullptr, 0, outs, 2, 128, {});
            heard[i].insert(heard[i].end(), l.begin(), l.end());
        }
    }
    const int a = firstClick(heard[0]), b = firstClick(heard[1]);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_LE(std::abs(a - b), 128) << a << " vs " << b;
    other.client.disconnect();
}

} // namespace kt

namespace kt
{

// A bandmate who sends silence over Opus is heard as exactly zero: the decoder's own anti-denormal
// noise (around 1e-35) never reaches the mix, the band send or the speakers.
TEST(Bandmates, SilenceFromABandmateIsExactlyZero)
{
    Jam jam(1, 1);
    jam.engine->addStrip(StripKind::Audio, "Vox", 0, false);

    juce::PropertySet drummerSettings;
    AudioEngine drummer(drummerSettings, test::engineFolders());
    drummer.addStrip(StripKind::Audio, "Drums", 0, false);
    ASSERT_TRUE(jam.connect(drummer, "Drummer"));
    ASSERT_TRUE(jam.peersAre(1));
    jam.engine->syncRemoteStrips();

    std::vector<float> silence(128, 0.0f), l(128), r(128), dl(128), dr(128);
    const float* ins[2] = { silence.data(), silence.data() };
    float* outs[2] = { l.data(), r.data() };
    float* drummerOuts[2] = { dl.data(), dr.data() };
    int nonZero = 0;
    float largest = 0.0f;
    for (int block = 0; block < 400; ++block)
    {
        drummer.audioDeviceIOCallbackWithContext(ins, 2, drummerOuts, 2, 128, {});
        jam.engine->audioDeviceIOCallbackWithContext(ins, 2, outs, 2, 128, {});
        for (int i = 0; i < 128; ++i)
            if (l[(size_t) i] != 0.0f || r[(size_t) i] != 0.0f)
            {
                ++nonZero;
                largest = std::max({ largest, std::abs(l[(size_t) i]), std::abs(r[(size_t) i]) });
            }
        std::this_thread::sleep_for(1ms); // frames cross the real server in between
    }
    const auto& buffer = jam.engine->client.getJitterBuffer(0);
    EXPECT_GT(buffer.received.load(), 100) << "the drummer's frames were played";
    EXPECT_EQ(nonZero, 0) << "largest " << largest;
    EXPECT_EQ(jam.engine->getRemoteStrip(0).peakL.load(), 0.0f);
    EXPECT_EQ(jam.engine->getStereoOutStrip().peakL.load(), 0.0f);
}

} // namespace kt

namespace kt
{

// Changing the jitter safety while jamming leaves the outgoing stream alone: no new encoder, no
// frame half-filled and dropped. Every sample the drummer played arrives, in whole frames.
TEST(Bandmates, ChangingTheJitterSafetyKeepsTheStreamGoing)
{
    Jam jam(1, 1);
    juce::PropertySet drummerSettings;
    drummerSettings.setValue(SettingKeys::netCodec, 2); // PCM: 120-sample frames of exact size
    AudioEngine drummer(drummerSettings, test::engineFolders());
    ASSERT_TRUE(jam.connect(drummer, "Drummer"));
    ASSERT_TRUE(jam.peersAre(1));

    std::vector<float> silence(100, 0.0f), l(100), r(100);
    const float* ins[1] = { silence.data() };
    float* outs[2] = { l.data(), r.data() };
    for (int block = 0; block < 240; ++block) // 24000 samples: 200 frames of 120
    {
        drummer.audioDeviceIOCallbackWithContext(ins, 1, outs, 2, 100, {});
        if (block % 3 == 1) // mid-frame each time
        {
            drummerSettings.setValue(SettingKeys::netJitterSafety, block % 4);
            drummer.applyNetworkSettingsFromPrefs();
            EXPECT_EQ(drummer.client.getJitterBuffer(0).safety.load(), block % 4);
        }
    }
    const auto& received = jam.engine->client.getJitterBuffer(0).received;
    EXPECT_TRUE(test::waitUntil([&] { return received.load() >= 200; }, 5s)) << received.load();
    std::this_thread::sleep_for(50ms); // nothing more should come
    EXPECT_EQ(received.load(), 200);
}

} // namespace kt
