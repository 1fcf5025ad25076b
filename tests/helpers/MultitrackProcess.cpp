// A jam being recorded with every player on a file of their own, for the test that kills it: a
// server on loopback, this player's engine recording into the folder given, and two bandmates
// playing tones, all fed in real time block by block. After every block it prints how many
// samples the recording has been given. It never stops by itself.
//
//   multitrack_process FOLDER

#include "engine/AudioEngine.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder(juce::String::fromUTF8(argv[1]));

    kt::JamServer server;
    juce::String error;
    if (!server.start({ "Killed", "pw", 0, 8 }, error))
        return 1;
    juce::PropertySet settings;
    settings.setValue(kt::SettingKeys::recordEachPlayer, true);
    kt::AudioEngine engine(settings, { folder, folder, folder });
    engine.prepareForTesting();
    engine.addStrip(kt::StripKind::Audio, "Mic", 0, false);

    kt::JamClient::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = server.getPort();
    p.password = "pw";
    p.playerName = "Me";
    engine.client.connect(p);
    kt::JamClient drummer, keys;
    p.playerName = "Drummer";
    drummer.connect(p);
    p.playerName = "Keys";
    keys.connect(p);
    for (int i = 0; i < 500 && engine.client.getPeers().size() < 2; ++i)
        juce::Thread::sleep(10);
    if (engine.client.getPeers().size() < 2 || !engine.startRecording())
        return 1;

    constexpr int block = 128;
    float tone[block], out[2][block];
    float* outs[] = { out[0], out[1] };
    const float* ins[] = { tone };
    double phase = 0.0;
    long long fed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long long k = 0;; ++k)
    {
        for (auto& x : tone)
        {
            x = 0.5f * (float) std::sin(phase);
            phase += 2.0 * M_PI * 440.0 / 48000.0;
        }
        drummer.pushOutgoingAudio(tone, tone, block);
        keys.pushOutgoingAudio(tone, tone, block);
        engine.audioDeviceIOCallbackWithContext(ins, 1, outs, 2, block, {});
        fed += block;
        std::printf("%lld\n", fed);
        std::fflush(stdout);
        std::this_thread::sleep_until(start + std::chrono::microseconds((k + 1) * block * 1000000 / 48000));
    }
}
