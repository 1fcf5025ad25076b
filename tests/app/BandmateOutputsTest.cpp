#include "TestFolders.h"
#include "app/DeviceStartup.h"

#include "engine/AudioEngine.h"

#include "JackServer.h"
#include "LocalJoin.h"
#include "MessagePump.h"
#include "TestProcess.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

// A JACK client of the test's own that listens to two ports and keeps their energy.
class Listener
{
public:
    Listener()
    {
        jack_status_t status {};
        client = jack_client_open("listener", JackNoStartServer, &status);
        if (client == nullptr)
            return;
        left = jack_port_register(client, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        right = jack_port_register(client, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, measureBandmatePorts, this);
        jack_activate(client);
    }
    ~Listener()
    {
        if (client != nullptr)
            jack_client_close(client);
    }

    bool listenTo(const juce::String& l, const juce::String& r)
    {
        jack_port_disconnect(client, left);
        jack_port_disconnect(client, right);
        reset();
        return jack_connect(client, l.toRawUTF8(), jack_port_name(left)) == 0
               && jack_connect(client, r.toRawUTF8(), jack_port_name(right)) == 0;
    }

    void reset()
    {
        energyLeft = energyRight = 0.0;
        frames = 0;
    }

    double rms(bool leftSide) const
    {
        const auto n = frames.load();
        return n > 0 ? std::sqrt((leftSide ? energyLeft.load() : energyRight.load()) / (double) n) : 0.0;
    }

    std::atomic<int64_t> frames { 0 };
    std::atomic<int64_t> cycles { 0 }; ///< JACK cycles this client ran, never reset

private:
    static int measureBandmatePorts(jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<Listener*>(arg);
        const auto* l = (const float*) jack_port_get_buffer(self.left, n);
        const auto* r = (const float*) jack_port_get_buffer(self.right, n);
        double el = 0.0, er = 0.0;
        for (jack_nframes_t i = 0; i < n; ++i)
        {
            el += (double) l[i] * l[i];
            er += (double) r[i] * r[i];
        }
        self.energyLeft = self.energyLeft.load() + el;
        self.energyRight = self.energyRight.load() + er;
        self.frames += n;
        ++self.cycles;
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t *left = nullptr, *right = nullptr;
    std::atomic<double> energyLeft { 0.0 }, energyRight { 0.0 };
};

JamClient::ConnectParams join(const JamServer& server, const juce::String& name)
{
    return test::localJoin(server.getPort(), name);
}
} // namespace

// With the option on and a JACK device, each bandmate gets an output pair named after them that
// carries their stream; pairs come and go with the bandmates, and the device's own client and
// its callback never stop meanwhile.
TEST(BandmateOutputs, EachBandmateOnJackPortsOfTheirOwn)
{
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    jack.makeDefaultForThisProcess();

    juce::PropertySet settings;
    settings.setValue(SettingKeys::bandmateOutputs, true);
    AudioEngine engine(settings, test::engineFolders());
    DeviceStartup::open(engine, {});
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(engine.deviceIsJack());
    EXPECT_TRUE(engine.bandmateOutputsOn.load()) << "read from the settings";

    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Room", "pw", 0, 8 }, error)) << error;
    engine.client.connect(join(server, "Me"));
    JamClient drummer, bass, keys;
    drummer.connect(join(server, "Drummer"));
    bass.connect(join(server, "Bass: low"));

    // the bandmates play in real time: Drummer a loud tone, the others a soft one
    std::atomic<bool> playing { true };
    std::thread band(
        [&]
        {
            std::vector<float> loud(128), soft(128);
            double phase = 0.0;
            const auto start = std::chrono::steady_clock::now();
            for (int64_t b = 0; playing.load(); ++b)
            {
                for (int i = 0; i < 128; ++i)
                {
                    loud[(size_t) i] = 0.4f * (float) std::sin(phase);
                    soft[(size_t) i] = 0.1f * (float) std::sin(phase);
                    phase += 2.0 * M_PI * 330.0 / 48000.0;
                }
                drummer.pushOutgoingAudio(loud.data(), loud.data(), 128);
                bass.pushOutgoingAudio(soft.data(), soft.data(), 128);
                keys.pushOutgoingAudio(soft.data(), soft.data(), 128);
                std::this_thread::sleep_until(start
                                              + std::chrono::microseconds((b + 1) * 128 * 1000000 / 48000));
            }
        });

    struct Stop
    {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Stop()
        {
            flag = false;
            if (thread.joinable())
                thread.join();
        }
    } stop { playing, band };

    auto portsAre = [&](juce::StringArray expected)
    {
        expected.sort(false);
        return test::pumpMessagesUntil(
            [&]
            {
                engine.syncRemoteStrips();
                auto names = engine.bandmateOutputs.getPortNames();
                names.sort(false);
                return names == expected;
            },
            5s);
    };
    ASSERT_TRUE(portsAre({ "Ensemblo Bandmates:Drummer L", "Ensemblo Bandmates:Drummer R",
                           "Ensemblo Bandmates:Bass- low L", "Ensemblo Bandmates:Bass- low R" }))
        << engine.bandmateOutputs.getPortNames().joinIntoString(", ");
    EXPECT_TRUE(juce::String(jack.listPorts()).contains("Ensemblo Bandmates:Drummer L"));

    Listener listener;
    ASSERT_TRUE(listener.listenTo("Ensemblo Bandmates:Drummer L", "Ensemblo Bandmates:Drummer R"));
    const auto startsBefore = engine.deviceStarts.load();
    const auto callbacksBefore = engine.callbacksRun.load();
    const auto cyclesBefore = listener.cycles.load();
    ASSERT_TRUE(
        test::waitUntil([&] { return listener.frames.load() > 48000 && listener.rms(true) > 0.2; }, 5s))
        << "Drummer's stream on Drummer's pair: " << listener.rms(true);
    EXPECT_GT(listener.rms(false), 0.2);

    // one leaves, another comes: their pairs go and come, Drummer's stays
    bass.disconnect();
    ASSERT_TRUE(portsAre({ "Ensemblo Bandmates:Drummer L", "Ensemblo Bandmates:Drummer R" }));
    keys.connect(join(server, "Keys"));
    ASSERT_TRUE(portsAre({ "Ensemblo Bandmates:Drummer L", "Ensemblo Bandmates:Drummer R",
                           "Ensemblo Bandmates:Keys L", "Ensemblo Bandmates:Keys R" }));
    ASSERT_TRUE(listener.listenTo("Ensemblo Bandmates:Keys L", "Ensemblo Bandmates:Keys R"));
    ASSERT_TRUE(
        test::waitUntil([&] { return listener.frames.load() > 24000 && listener.rms(true) > 0.05; }, 5s))
        << listener.rms(true);
    EXPECT_LT(listener.rms(true), 0.1) << "Keys' own stream, not Drummer's";

    // the main outputs went on all the while: no restart, and a callback in (nearly) every cycle
    // JACK ran; cycles are counted by the test's own client, since the dummy driver without
    // real-time scheduling runs slower than the clock on a busy machine, ports or no ports
    EXPECT_EQ(engine.deviceStarts.load(), startsBefore) << "the device's callback was never restarted";
    const auto cycles = listener.cycles.load() - cyclesBefore;
    EXPECT_GT(cycles, 100);
    EXPECT_GE(engine.callbacksRun.load() - callbacksBefore, cycles * 9 / 10);

    // the option off: the client and its ports are gone
    engine.bandmateOutputsOn = false;
    engine.updateBandmateOutputs();
    EXPECT_FALSE(engine.bandmateOutputs.isOpen());
    EXPECT_FALSE(juce::String(jack.listPorts()).contains("Ensemblo Bandmates"));

    playing = false;
    band.join();
    drummer.disconnect();
    keys.disconnect();
    engine.shutdown();
}

} // namespace kt
