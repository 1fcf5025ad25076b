#include "app/DeviceStartup.h"
#include "TestFolders.h"

#include "engine/AudioEngine.h"

#include "AllocationGuard.h"
#include "JackServer.h"
#include "MessagePump.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <string>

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

namespace
{
// A JACK client of the test's own that counts connections made and broken to the program's
// ports. Notifications reach it in the order the server sent them.
class ConnectionCounter
{
public:
    ConnectionCounter()
    {
        jack_status_t status {};
        client = jack_client_open("connection-counter", JackNoStartServer, &status);
        if (client == nullptr)
            return;
        jack_set_port_connect_callback(client, onConnect, this);
        jack_set_port_registration_callback(client, onRegistration, this);
        jack_activate(client);
    }

    ~ConnectionCounter()
    {
        if (client != nullptr)
            jack_client_close(client);
    }

    bool isOpen() const noexcept { return client != nullptr; }

    /** Returns once every notification the server sent before this call has arrived: it
        registers a port and waits for the news of it, which comes after them. */
    bool catchUp()
    {
        const auto before = registrations.load();
        auto* port = jack_port_register(client, ("marker" + std::to_string(before)).c_str(),
                                        JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        const bool arrived =
            port != nullptr
            && test::waitUntil([&] { return registrations.load() > before; }, std::chrono::seconds(10));
        if (port != nullptr)
            jack_port_unregister(client, port);
        return arrived;
    }

    std::atomic<int> made { 0 }, broken { 0 };

private:
    static void onConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg)
    {
        auto& self = *static_cast<ConnectionCounter*>(arg);
        auto isProgramPort = [&](jack_port_id_t id)
        {
            const auto* port = jack_port_by_id(self.client, id);
            return port != nullptr && std::string(jack_port_name(port)).rfind("Ensemblo:", 0) == 0;
        };
        if (isProgramPort(a) || isProgramPort(b))
            ++(connect != 0 ? self.made : self.broken);
    }

    static void onRegistration(jack_port_id_t id, int registered, void* arg)
    {
        auto& self = *static_cast<ConnectionCounter*>(arg);
        const auto* port = jack_port_by_id(self.client, id);
        if (registered != 0 && port != nullptr
            && std::string(jack_port_short_name(port)).rfind("marker", 0) == 0)
            ++self.registrations;
    }

    jack_client_t* client = nullptr;
    std::atomic<int> registrations { 0 };
};
} // namespace

// A first start opens the JACK device once: its ports are connected once and never dropped on
// the way. (Applying the channels again would close and reopen the device, and the JACK client
// cancels its process thread outright whenever it is deactivated.)
TEST(DeviceStartup, AFirstStartActivatesTheJackClientOnce)
{
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    jack.makeDefaultForThisProcess();
    ConnectionCounter counter;
    ASSERT_TRUE(counter.isOpen());

    AudioEngine engine(noSettings, test::engineFolders());
    DeviceStartup::open(engine, {});
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(counter.catchUp());

    const auto channels = device->getInputChannelNames().size() + device->getOutputChannelNames().size();
    EXPECT_GT(channels, 0);
    EXPECT_EQ(counter.made.load(), channels);
    EXPECT_EQ(counter.broken.load(), 0);
    engine.shutdown();
}

// A device that runs only at 44.1 kHz jams at its own rate (bandmates and the band mix are
// resampled); one at a rate the engine does not jam at is named in the refusal.
TEST(DeviceStartup, ADeviceThatCannotRunAt48kHzJamsAtItsOwnRate)
{
    struct Case
    {
        int rate;
        bool jams;
    };
    for (const auto& c : { Case { 44100, true }, Case { 4000, false } })
    {
        SCOPED_TRACE(c.rate);
        test::JackServer jack(c.rate, 256);
        ASSERT_TRUE(jack.isRunning()) << jack.log();
        jack.makeDefaultForThisProcess();

        AudioEngine engine(noSettings, test::engineFolders());
        DeviceStartup::open(engine, {});
        auto* device = engine.deviceManager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_DOUBLE_EQ(device->getCurrentSampleRate(), c.rate);
        EXPECT_TRUE(
            test::waitUntil([&] { return engine.sampleRate.load() == c.rate; }, std::chrono::seconds(5)));

        juce::String error;
        EXPECT_EQ(engine.ensureNetworkSampleRate(error), c.jams);
        if (c.jams)
            EXPECT_TRUE(error.isEmpty()) << error;
        else
            EXPECT_EQ(error,
                      device->getName()
                          + " runs at 4.0 kHz, which Ensemblo can't jam at. Choose a rate from 8 to 192 kHz "
                            "in Preferences > Audio.");
        EXPECT_DOUBLE_EQ(engine.sampleRate.load(), c.rate) << "the device keeps its rate";
        engine.shutdown();
    }
}

} // namespace kt
