/*
 * Tests the audio engine's fixed and added channel strips and how it reads its settings. It also
 * covers how the device callback splits, meters and clears blocks, and how strips are sized when a
 * device starts or when test preparation stands in for one. DeviceBuffers drives
 * audioDeviceIOCallbackWithContext with owned input and output channels inside an audio-thread
 * scope, and AllocationGuard counts any allocation made while it lives. Late callbacks are
 * measured against fakeClock, whose time the test sets directly. Engines are built from an empty
 * PropertySet unless a test supplies settings.
 */
#include "engine/AudioEngine.h"
#include "TestFolders.h"

#include "AllocationGuard.h"
#include "FakeAudioDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace kt
{
namespace
{
// Device-sized channel buffers with the pointer arrays the callback takes.
struct DeviceBuffers
{
    // Inputs start silent and outputs start at 1.0, so any output still reading 1.0 after a
    // callback was never written.
    DeviceBuffers(int ins, int outs, int samples)
        : in((size_t) ins, std::vector<float>((size_t) samples, 0.0f)),
          out((size_t) outs, std::vector<float>((size_t) samples, 1.0f))
    {
        // The pointers are taken once in and out are fully built; the inner sample vectors are
        // never resized afterwards, so the pointers stay valid.
        for (auto& c : in)
            inPtrs.push_back(c.data());
        for (auto& c : out)
            outPtrs.push_back(c.data());
    }

    // The audio-thread scope lasts only for the callback, not for the buffers' construction.
    void run(AudioEngine& engine, int samples)
    {
        const juce::AudioIODeviceCallbackContext context {};
        const test::AudioThreadScope audioThread;
        engine.audioDeviceIOCallbackWithContext(inPtrs.data(), (int) inPtrs.size(), outPtrs.data(),
                                                (int) outPtrs.size(), samples, context);
    }

    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
};

// Microseconds returned by fakeClock; each test sets it before a callback to control the gap the
// engine measures.
int64_t fakeNowUs = 0;
int64_t fakeClock() noexcept
{
    return fakeNowUs;
}

// An empty property set for engines built without settings.
juce::PropertySet noSettings;
} // namespace

TEST(AudioEngineStrips, FixedStripsHaveTheirIdsNamesAndColours)
{
    AudioEngine engine(noSettings, test::engineFolders());

    // Ids 10000 to 10015 are the 16 remote strips, named Player 1 to Player 16, with colours from
    // the palette by id.
    for (int i = 0; i < 16; ++i)
    {
        auto* s = engine.findStrip(10000 + i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, StripKind::Remote);
        EXPECT_EQ(s->name, "Player " + juce::String(i + 1));
        EXPECT_EQ(s->colour.load(), ChannelStrip::defaultColour(10000 + i));
    }

    auto* band = engine.findStrip(20000);
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->kind, StripKind::BandSend);
    EXPECT_EQ(band->name, "Band Send");
    EXPECT_EQ(band->colour.load(), 0xffe9c13au);

    auto* out = engine.findStrip(20001);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->kind, StripKind::Master);
    EXPECT_EQ(out->name, "Stereo Out");
    EXPECT_EQ(out->colour.load(), 0xff8c8c8cu);

    // Four aux strips at 20010 to 20013 share one colour and one icon.
    for (int k = 0; k < 4; ++k)
    {
        auto* aux = engine.findStrip(20010 + k);
        ASSERT_NE(aux, nullptr);
        EXPECT_EQ(aux->kind, StripKind::Aux);
        EXPECT_EQ(aux->name, "Aux " + juce::String(k + 1));
        EXPECT_EQ(aux->colour.load(), 0xff6a8fb5u);
        EXPECT_EQ(aux->icon, "aux");
    }

    // Id 1 belongs to no strip until a track is added, and 20014 lies past the last aux. None of
    // the fixed strips counts as a local strip.
    EXPECT_EQ(engine.findStrip(1), nullptr);
    EXPECT_EQ(engine.findStrip(20014), nullptr);
    EXPECT_TRUE(engine.getLocalStrips().empty());
}

TEST(AudioEngineStrips, PaletteWrapsAndTakesMagnitude)
{
    // Ten palette entries: index 10 repeats index 0, and negative ids use their magnitude, so -3
    // matches 3.
    EXPECT_EQ(ChannelStrip::defaultColour(0), 0xff3d9ee6u);
    EXPECT_EQ(ChannelStrip::defaultColour(9), 0xffd56a9bu);
    EXPECT_EQ(ChannelStrip::defaultColour(10), 0xff3d9ee6u);
    EXPECT_EQ(ChannelStrip::defaultColour(-3), ChannelStrip::defaultColour(3));
    // The magnitude of INT_MIN, 2147483648, does not fit in an int; modulo 10 it is 8, which is
    // the entry the palette must give.
    EXPECT_EQ(ChannelStrip::defaultColour(std::numeric_limits<int>::min()), ChannelStrip::defaultColour(8));
}

TEST(AudioEngineStrips, AddedTracksAreNamedNumberedAndSelected)
{
    AudioEngine engine(noSettings, test::engineFolders());
    engine.prepareForTesting();

    // After the kind come the name, input and stereo flag, as the checks below show. An empty name
    // and an input of -1 get generated values.
    auto* a = engine.addStrip(StripKind::Audio, {}, -1, false);
    auto* i = engine.addStrip(StripKind::Instrument, {}, -1, false);
    auto* b = engine.addStrip(StripKind::Audio, "Vox", 3, true);
    auto* c = engine.addStrip(StripKind::Audio, {}, -1, false);

    EXPECT_EQ(a->id, 1);
    EXPECT_EQ(a->name, "Audio 1");
    EXPECT_EQ(a->icon, "mic");
    EXPECT_EQ(i->id, 2);
    EXPECT_EQ(i->name, "Inst 1");
    EXPECT_EQ(i->icon, "keys");
    EXPECT_EQ(b->name, "Vox");
    EXPECT_EQ(b->input.load(), 3);
    EXPECT_TRUE(b->stereo.load());
    // Audio numbering counts every audio track before it, including the one named Vox, so the
    // fourth strip is Audio 3.
    EXPECT_EQ(c->name, "Audio 3");

    // colours follow the number of tracks before; without a device every new track takes input 0
    EXPECT_EQ(a->colour.load(), ChannelStrip::defaultColour(0));
    // Three tracks came before c, so it takes palette index 3.
    EXPECT_EQ(c->colour.load(), ChannelStrip::defaultColour(3));
    EXPECT_EQ(c->input.load(), 0);

    // The last added strip is selected, while the MIDI target stays on the instrument track
    // although audio tracks were added after it.
    EXPECT_EQ(engine.selectedStripId.load(), c->id);
    EXPECT_EQ(engine.midiTargetStripId.load(), i->id);
    EXPECT_EQ(engine.findStrip(2), i);
    EXPECT_EQ(engine.getLocalStrips(), (std::vector<ChannelStrip*> { a, i, b, c }));
    EXPECT_EQ(a->getBlockSize(), engine.getMaxBlock());
}

TEST(AudioEngineSettings, ConstructorReadsTheEngineSettings)
{
    juce::PropertySet props;
    props.setValue(SettingKeys::lowLatencyMode, true);
    props.setValue(SettingKeys::lowLatencyLimitMs, 3.5);
    props.setValue(SettingKeys::metronomeOn, false);
    props.setValue(SettingKeys::metronomeLevel, -20);
    props.setValue(SettingKeys::metronomeSound, 2);
    props.setValue(SettingKeys::outputPair, 1);

    // The constructor alone must take each value from props; no setter is called.
    AudioEngine engine(props, test::engineFolders());
    EXPECT_TRUE(engine.lowLatencyMode.load());
    EXPECT_FLOAT_EQ(engine.lowLatencyLimitMs.load(), 3.5f);
    EXPECT_FALSE(engine.metronome.on.load());
    EXPECT_FLOAT_EQ(engine.metronome.level.load(), -20.0f);
    EXPECT_EQ(engine.metronome.sound.load(), 2);
    EXPECT_EQ(engine.outputPair.load(), 1);
}

// A device block longer than the strips are prepared for runs in chunks; every output sample of
// every chunk is written, and nothing on the way allocates.
TEST(AudioEngineCallback, LongBlocksRunInChunks)
{
    struct Case
    {
        int samples, chunks;
    };
    // With a maximum block of 512, the chunk count is samples / 512 rounded up: 513 needs 2, 1024
    // needs exactly 2, and 1537 needs 4 because 512·3 = 1536.
    for (const auto& c : { Case { 128, 1 }, Case { 512, 1 }, Case { 513, 2 }, Case { 1000, 2 },
                           Case { 1024, 2 }, Case { 1537, 4 } })
    {
        SCOPED_TRACE(c.samples);
        AudioEngine engine(noSettings, test::engineFolders());
        engine.prepareForTesting();
        ASSERT_EQ(engine.getMaxBlock(), 512);

        DeviceBuffers buffers(2, 2, c.samples);
        // The only nonzero input is the final sample, so an input peak of 0.75 shows the last
        // chunk read its own slice of the input.
        buffers.in[0][(size_t) c.samples - 1] = 0.75f; // only in the last chunk

        // The guard covers only the callback; construction and preparation above it may allocate.
        test::AllocationGuard guard;
        buffers.run(engine, c.samples);
        EXPECT_EQ(guard.violations(), 0) << guard.describe();

        // blocksRun counts chunks and callbacksRun counts device callbacks, so one callback can
        // raise blocksRun several times.
        EXPECT_EQ(engine.blocksRun.load(), c.chunks);
        EXPECT_EQ(engine.callbacksRun.load(), 1);
        // Outputs started at 1.0; all zero means every chunk wrote its whole stretch.
        for (const auto& channel : buffers.out)
            for (auto v : channel)
                ASSERT_EQ(v, 0.0f);
        EXPECT_FLOAT_EQ(engine.inputPeaks[0].load(), 0.75f)
            << "the last chunk sees its own part of the input";
    }
}

TEST(AudioEngineCallback, LateCallbacksAreCounted)
{
    struct Case
    {
        int blockSize;
        double gapMs;
        int late;
    };
    // the limit is block duration × 2.5 + 2 ms: 8.67 ms for 128 samples at 48 kHz
    for (const auto& c : { Case { 128, 2.67, 0 }, Case { 128, 8.6, 0 }, Case { 128, 8.7, 1 },
                           Case { 128, 20.0, 1 }, Case { 480, 26.0, 0 }, Case { 480, 27.1, 1 } })
    {
        SCOPED_TRACE(juce::String(c.blockSize) + " samples, " + juce::String(c.gapMs) + " ms");
        AudioEngine engine(noSettings, test::engineFolders());
        engine.prepareForTesting();
        // The engine reads its time from fakeClock from here on.
        engine.setClockForTesting(&fakeClock);
        DeviceBuffers buffers(2, 2, c.blockSize);

        // A large starting time; only the difference between the two callbacks matters.
        fakeNowUs = 1'000'000'000;
        buffers.run(engine, c.blockSize);
        EXPECT_EQ(engine.callbackGaps.load(), 0) << "the first callback has nothing to be late against";

        // Milliseconds to microseconds, matching fakeClock's unit.
        fakeNowUs += (int64_t) (c.gapMs * 1000.0);
        buffers.run(engine, c.blockSize);
        EXPECT_EQ(engine.callbackGaps.load(), c.late);
    }
}

TEST(AudioEngineCallback, ChannelsPastTheSixtyFourthAreNotMixed)
{
    AudioEngine engine(noSettings, test::engineFolders());
    engine.prepareForTesting();
    // 96 channels each way, more than the 64 input peaks the engine keeps.
    DeviceBuffers buffers(96, 96, 128);
    for (size_t ch = 0; ch < 96; ++ch)
        buffers.in[ch][5] = ch < 64 ? 0.25f : 0.9f;

    test::AllocationGuard guard;
    buffers.run(engine, 128);
    EXPECT_EQ(guard.violations(), 0) << guard.describe();

    for (size_t ch = 0; ch < 64; ++ch)
        EXPECT_FLOAT_EQ(engine.inputPeaks[ch].load(), 0.25f);
    // All 96 outputs must be zero, including those past 64, so none keeps the 1.0 it started with.
    for (const auto& channel : buffers.out)
        for (auto v : channel)
            ASSERT_EQ(v, 0.0f) << "no output channel keeps stale samples";
}

TEST(AudioEngineDevice, DeviceStartSizesEverythingForTheLargerOfItsBlockAnd512)
{
    struct Case
    {
        double rate;
        int block, maxBlock;
    };
    // The maximum block is the larger of the device block and 512: 128 and 64 give 512, while 1024
    // gives 1024.
    for (const auto& c : { Case { 48000, 128, 512 }, Case { 44100, 1024, 1024 }, Case { 96000, 64, 512 } })
    {
        SCOPED_TRACE(c.block);
        AudioEngine engine(noSettings, test::engineFolders());
        auto* track = engine.addStrip(StripKind::Audio, {}, 0, false);
        test::FakeAudioDevice device(c.rate, c.block);
        engine.audioDeviceAboutToStart(&device);

        EXPECT_EQ(engine.getMaxBlock(), c.maxBlock);
        EXPECT_DOUBLE_EQ(engine.sampleRate.load(), c.rate);
        EXPECT_EQ(engine.deviceBlockSize.load(), c.block);
        // The latency is 64 samples plus one device block, in ms. At 48 kHz with 128 samples, that
        // is 192·1000/48000 = 4 ms.
        EXPECT_DOUBLE_EQ(engine.outputLatencyMs.load(), (64 + c.block) * 1000.0 / c.rate);
        // A local track plus one strip of each fixed kind, including the last remote strip (15)
        // and the last aux (3).
        for (auto* s : { track, &engine.getRemoteStrip(15), &engine.getBandSendStrip(),
                         &engine.getStereoOutStrip(), &engine.getAuxStrip(3) })
        {
            EXPECT_EQ(s->getBlockSize(), c.maxBlock);
            EXPECT_DOUBLE_EQ(s->getSampleRate(), c.rate);
            // A strip's buffer may be larger than the maximum block but must hold at least that
            // many samples.
            EXPECT_GE(s->buffer.getNumSamples(), c.maxBlock);
        }

        // one device block is one chunk, without allocating
        DeviceBuffers buffers(2, 2, c.block);
        test::AllocationGuard guard;
        buffers.run(engine, c.block);
        EXPECT_EQ(guard.violations(), 0) << guard.describe();
        EXPECT_EQ(engine.blocksRun.load(), 1);
    }
}

// Without a device, the engine is set up as a device of the given rate and block would set it up.
TEST(AudioEngineDevice, TestPreparationTakesItsRateAndBlock)
{
    struct Case
    {
        double rate;
        int block, maxBlock;
    };
    // A block of 37 is below 512, so the maximum block is still 512.
    for (const auto& c : { Case { 48000, 128, 512 }, Case { 44100, 1024, 1024 }, Case { 96000, 37, 512 } })
    {
        SCOPED_TRACE(juce::String(c.rate) + " / " + juce::String(c.block));
        AudioEngine engine(noSettings, test::engineFolders());
        auto* track = engine.addStrip(StripKind::Audio, {}, 0, false);
        // Called after addStrip, so the already existing track must be resized to the new maximum
        // block and rate.
        engine.prepareForTesting(c.rate, c.block);
        EXPECT_DOUBLE_EQ(engine.sampleRate.load(), c.rate);
        EXPECT_EQ(engine.deviceBlockSize.load(), c.block);
        EXPECT_EQ(engine.getMaxBlock(), c.maxBlock);
        EXPECT_EQ(track->getBlockSize(), c.maxBlock);
        EXPECT_DOUBLE_EQ(engine.getStereoOutStrip().getSampleRate(), c.rate);

        DeviceBuffers buffers(2, 2, c.block);
        buffers.run(engine, c.block);
        EXPECT_EQ(engine.blocksRun.load(), 1) << "one device block is one chunk";
    }
}

TEST(AudioEngineDevice, JammingWithoutADeviceIsRefused)
{
    AudioEngine engine(noSettings, test::engineFolders());
    juce::String error;
    // With no device started, the call fails and fills error with the message the user sees.
    EXPECT_FALSE(engine.ensureNetworkSampleRate(error));
    EXPECT_EQ(error, "No audio device is open. Choose one in Preferences > Audio.");
}

} // namespace kt

namespace kt
{

TEST(AudioEngineNetwork, NetworkSettingsReachTheClient)
{
    struct Case
    {
        const char* safety;
        const char* channels;
        const char* codec;
        int expectedSafety, expectedChannels;
        CodecType expectedCodec;
    };
    // Jitter safety is clamped into 0 to 16 (40 gives 16, -3 gives 0) and send channels into 1 to
    // 2 (5 gives 2). Codec 1 maps to opus, 2 to pcm16 and 3 to pcm24, while the unknown value 7
    // falls back to opus.
    for (const auto& c : { Case { "40", "2", "2", 16, 2, CodecType::pcm16 },
                           Case { "-3", "1", "1", 0, 1, CodecType::opus },
                           Case { "2", "5", "3", 2, 2, CodecType::pcm24 },
                           Case { "1", "1", "7", 1, 1, CodecType::opus } })
    {
        SCOPED_TRACE(juce::String(c.safety) + " " + c.channels + " " + c.codec);
        juce::PropertySet props;
        // The values are stored as strings, so the engine must parse them when it reads them.
        props.setValue(SettingKeys::netJitterSafety, c.safety);
        props.setValue(SettingKeys::netSendChannels, c.channels);
        props.setValue(SettingKeys::netCodec, c.codec);
        AudioEngine engine(props, test::engineFolders());
        // Every slot of the client's jitter buffers must get the same safety.
        for (int slot = 0; slot < JamClient::numSlots; ++slot)
            EXPECT_EQ(engine.client.getJitterBuffer(slot).safety.load(), c.expectedSafety);
        EXPECT_EQ(engine.getSendChannels(), c.expectedChannels);
        EXPECT_EQ(engine.client.getEncoderSettings().codec, c.expectedCodec);
    }
}

} // namespace kt
