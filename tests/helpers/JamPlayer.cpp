// One player of the jam across device rates, run with a /dev/shm of its own (JACK names a client's
// socket after the client alone, so two players whose engines are both "Ensemblo" need one each):
// it starts a JACK server with the dummy driver at the rate given, opens the engine on it as the
// program does, joins the jam server on loopback, and through a JACK client of its own plays a tone
// into the engine's first input (a track sends it to the band) and records the engine's first
// output. Once a bandmate is heard it records for the seconds given and writes what it heard as
// raw 32-bit floats at its own rate.
//
//   jam_player RATE PORT NAME TONE_HZ SECONDS FILE
//
// It prints what it does ("device 44100 Hz", "joined", "bandmate ...", "recorded ...; ran at R Hz",
// the rate its server truly ran at over the recording) and exits 0,
// or prints why it cannot and exits 1.

#include "JackServer.h"
#include "TestFolders.h"

#include "engine/AudioEngine.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

/** A JACK client that plays a sine into the engine and records what the engine plays. */
struct ToneAndEars
{
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    double toneHz = 440.0, rate = 48000.0, phase = 0.0;
    std::vector<float> heard;
    std::atomic<size_t> written { 0 };
    std::atomic<bool> recording { false };
    std::atomic<int64_t> framesRun { 0 }; ///< every frame the server ran, to measure its true rate

    bool open(double hz, size_t capacity)
    {
        toneHz = hz;
        heard.assign(capacity, 0.0f);
        jack_status_t status {};
        client = jack_client_open("ears", JackNoStartServer, &status);
        if (client == nullptr)
            return false;
        rate = jack_get_sample_rate(client);
        out = jack_port_register(client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in = jack_port_register(client, "heard", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, process, this);
        return out != nullptr && in != nullptr && jack_activate(client) == 0
               && jack_connect(client, "ears:tone", "Ensemblo:in_1") == 0
               && jack_connect(client, "Ensemblo:out_1", "ears:heard") == 0;
    }
    ~ToneAndEars()
    {
        if (client != nullptr)
            jack_client_close(client);
    }

    static int process(jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<ToneAndEars*>(arg);
        auto* tone = static_cast<float*>(jack_port_get_buffer(self.out, n));
        const auto* ear = static_cast<const float*>(jack_port_get_buffer(self.in, n));
        const double step = 2.0 * M_PI * self.toneHz / self.rate;
        for (jack_nframes_t i = 0; i < n; ++i)
        {
            tone[i] = 0.5f * (float) std::sin(self.phase);
            self.phase = std::fmod(self.phase + step, 2.0 * M_PI);
        }
        self.framesRun.fetch_add((int64_t) n);
        if (self.recording.load())
        {
            size_t at = self.written.load();
            for (jack_nframes_t i = 0; i < n && at < self.heard.size(); ++i)
                self.heard[at++] = ear[i];
            self.written.store(at);
        }
        return 0;
    }
};

int fail(const char* why)
{
    std::printf("failed: %s\n", why);
    std::fflush(stdout);
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 7)
        return 2;
    const int rate = std::atoi(argv[1]);
    const int port = std::atoi(argv[2]);
    const juce::String name = argv[3];
    const double toneHz = std::atof(argv[4]);
    const double seconds = std::atof(argv[5]);
    const std::string file = argv[6];

    kt::test::JackServer jack(rate, 128, 2);
    if (!jack.isRunning())
        return fail("the JACK server did not start");
    jack.makeDefaultForThisProcess();

    const juce::ScopedJuceInitialiser_GUI juce;
    juce::PropertySet settings;
    kt::AudioEngine engine(settings, kt::test::engineFolders());
    engine.metronome.on = false;
    auto& dm = engine.deviceManager;
    juce::AudioIODeviceType* jackType = nullptr;
    for (auto* t : dm.getAvailableDeviceTypes())
        if (t->getTypeName() == "JACK")
            jackType = t;
    if (jackType == nullptr)
        return fail("no JACK device type");
    jackType->scanForDevices();
    dm.setCurrentAudioDeviceType("JACK", false);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = jackType->getDeviceNames(false)[0];
    setup.inputDeviceName = jackType->getDeviceNames(true)[0];
    setup.sampleRate = rate;
    setup.bufferSize = 128;
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange(0, 2, true);
    setup.outputChannels.setRange(0, 2, true);
    if (const auto error = dm.setAudioDeviceSetup(setup, true); error.isNotEmpty())
        return fail(error.toRawUTF8());
    if (dm.getCurrentAudioDevice() == nullptr)
        return fail("no JACK device");
    dm.addAudioCallback(&engine);
    for (int i = 0; i < 200 && engine.callbacksRun.load() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    if (engine.callbacksRun.load() == 0)
        return fail("the device does not call back");
    std::printf("device %.0f Hz\n", engine.sampleRate.load());

    // jamming at this rate: a device that runs only at it jams through the resamplers
    juce::String error;
    if (!engine.ensureNetworkSampleRate(error))
        return fail(error.toRawUTF8());

    // the tone goes to the band only
    engine.addStrip(kt::StripKind::Audio, "Tone", 0, false)->monitor = false;
    ToneAndEars ears;
    if (!ears.open(toneHz, (size_t) ((seconds + 1.0) * rate)))
        return fail("the recording client did not open");

    kt::JamClient::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.password = "pw";
    p.playerName = name;
    engine.client.connect(p);
    for (int i = 0; i < 1000 && engine.client.getState() != kt::JamClient::State::Connected; ++i)
        std::this_thread::sleep_for(10ms);
    if (engine.client.getState() != kt::JamClient::State::Connected)
        return fail("not connected");
    std::printf("joined\n");
    std::fflush(stdout);

    int slot = -1;
    for (int i = 0; i < 3000 && slot < 0; ++i)
    {
        const auto peers = engine.client.getPeers();
        if (!peers.empty())
            slot = peers.front().slot;
        else
            std::this_thread::sleep_for(10ms);
    }
    if (slot < 0)
        return fail("no bandmate came");
    engine.syncRemoteStrips();
    const auto& buffer = engine.client.getJitterBuffer(slot);
    for (int i = 0; i < 1000 && !buffer.playing.load(); ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(2s); // the play-out finds the bandmate's clock
    std::printf("bandmate %s heard\n", engine.getRemoteStrip(slot).name.toRawUTF8());
    std::fflush(stdout);

    // the server's true rate over the recording: a dummy driver on a loaded machine runs slow
    const auto from = std::chrono::steady_clock::now();
    const auto framesFrom = ears.framesRun.load();
    ears.recording = true;
    std::this_thread::sleep_for(std::chrono::milliseconds((int) (seconds * 1000.0)));
    ears.recording = false;
    const double ran = (double) (ears.framesRun.load() - framesFrom)
                       / std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const auto& playout = engine.getBandmatePlayout(slot);
    std::printf(
        "recorded %zu samples; ran at %.1f Hz; the bandmate's clock %+.1f ppm, resampler %.2f ms; lost %d, "
        "underruns %d, dropped %d\n",
        ears.written.load(), ran, playout.clockPpm.load(), playout.resamplerMs.load(), buffer.lost.load(),
        buffer.underruns.load(), buffer.dropped.load());
    std::fflush(stdout);

    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ears.heard.data()),
              (std::streamsize)(ears.written.load() * sizeof(float)));
    engine.client.disconnect();
    dm.removeAudioCallback(&engine);
    dm.closeAudioDevice();
    return out.good() ? 0 : fail("the recording could not be written");
}
