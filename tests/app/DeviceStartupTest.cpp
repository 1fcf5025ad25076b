#include "app/DeviceStartup.h"
#include "TestFolders.h"

#include "engine/AudioEngine.h"

#include "AllocationGuard.h"
#include "JackServer.h"
#include "MessagePump.h"

#include <gtest/gtest.h>

namespace kt
{
namespace
{
juce::PropertySet noSettings;

// Sits between the device and the engine and marks the device's thread as the audio thread, so
// that the allocation guard watches every real callback.
class GuardedCallback : public juce::AudioIODeviceCallback
{
public:
    explicit GuardedCallback(AudioEngine& e) : engine(e) {}

    void audioDeviceIOCallbackWithContext(const float* const* in, int numIn, float* const* out, int numOut,
                                          int n, const juce::AudioIODeviceCallbackContext& context) override
    {
        const test::AudioThreadScope audioThread;
        engine.audioDeviceIOCallbackWithContext(in, numIn, out, numOut, n, context);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override
    {
        engine.audioDeviceAboutToStart(device);
    }
    void audioDeviceStopped() override { engine.audioDeviceStopped(); }

private:
    AudioEngine& engine;
};
} // namespace

// Whatever the saved state holds, the program ends up on the running JACK server at 48 kHz with
// every channel enabled, and the real device thread runs the engine without allocating.
TEST(DeviceStartup, OpensTheJackServerFromAnyStoredState)
{
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    jack.makeDefaultForThisProcess();

    const juce::String states[] = {
        "",
        "this is not xml <<<",
        "<SOMETHINGELSE deviceType=\"JACK\"/>",
        "<DEVICESETUP deviceType=\"NoSuchType\" audioOutputDeviceName=\"nothing\"/>",
        "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\" "
        "audioDeviceRate=\"48000.0\"/>",
    };

    for (const auto& state : states)
    {
        SCOPED_TRACE(state);
        AudioEngine engine(noSettings, test::engineFolders());
        const auto error = DeviceStartup::open(engine, state);

        auto* device = engine.deviceManager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr) << error;
        EXPECT_EQ(device->getTypeName(), "JACK");
        EXPECT_DOUBLE_EQ(device->getCurrentSampleRate(), 48000.0);
        EXPECT_EQ(device->getCurrentBufferSizeSamples(), 128);
        // The framework's JACK device counts a channel as active once its port is connected,
        // which it reports asynchronously.
        EXPECT_TRUE(test::pumpMessagesUntil(
            [&]
            {
                return device->getActiveInputChannels().countNumberOfSetBits()
                           == device->getInputChannelNames().size()
                       && device->getActiveOutputChannels().countNumberOfSetBits()
                              == device->getOutputChannelNames().size();
            },
            std::chrono::seconds(5)))
            << "every channel enabled";
        EXPECT_TRUE(engine.deviceManager.createStateXml() != nullptr)
            << "the chosen device is kept for next time";

        // the engine's own registration works; swap in the guarded one to watch the real thread
        EXPECT_TRUE(test::waitUntil([&] { return engine.callbacksRun.load() > 0; }, std::chrono::seconds(5)));
        engine.deviceManager.removeAudioCallback(&engine);

        GuardedCallback guarded(engine);
        test::AllocationGuard guard;
        const auto before = engine.callbacksRun.load();
        engine.deviceManager.addAudioCallback(&guarded);
        EXPECT_TRUE(test::waitUntil([&] { return engine.callbacksRun.load() > before + 50; },
                                    std::chrono::seconds(10)));
        engine.deviceManager.removeAudioCallback(&guarded);
        EXPECT_EQ(guard.violations(), 0) << guard.describe();

        juce::String netError;
        EXPECT_TRUE(engine.ensureNetworkSampleRate(netError)) << netError;
        engine.shutdown();
    }
}

TEST(DeviceStartup, ADeviceThatCannotRunAt48kHzIsNamedInTheRefusal)
{
    test::JackServer jack(44100, 256);
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    jack.makeDefaultForThisProcess();

    AudioEngine engine(noSettings, test::engineFolders());
    DeviceStartup::open(engine, {});
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_DOUBLE_EQ(device->getCurrentSampleRate(), 44100.0);
    EXPECT_TRUE(
        test::waitUntil([&] { return engine.sampleRate.load() == 44100.0; }, std::chrono::seconds(5)));

    juce::String error;
    EXPECT_FALSE(engine.ensureNetworkSampleRate(error));
    EXPECT_EQ(error, device->getName() + " can't run at 48 kHz, which Ensemblo uses for jamming.");
    engine.shutdown();
}

} // namespace kt
