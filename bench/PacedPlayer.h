// One player of the two-player benchmarks: an engine on a paced device, its client joining the
// jam server on loopback.

#pragma once

#include "PacedDevice.h"
#include "TestFolders.h"

#include "base/SettingKeys.h"
#include "engine/AudioEngine.h"
#include "net/Endpoint.h"
#include "net/JamServer.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kt::bench
{

/** Starts the jam server the players join, on a free port and with the players' password "pw";
    the program ends with a message when it does not start. */
inline void startServer(JamServer& server, const char* name)
{
    juce::String error;
    if (!server.start({ name, "pw", 0, 8 }, error))
    {
        std::fprintf(stderr, "server: %s\n", error.toRawUTF8());
        std::exit(1);
    }
}

/**
    An engine sending one mono stream of the given codec and frame size, on a paced device of
    its own at `deviceRate` (the program ends with a message when the device does not open), its
    client joining the server at `server` with the password "pw", its stream going through the
    server (`beforeConnect` may set the client up otherwise first). The device keeps
    `reserveSeconds` of output without allocating. The engine's callback starts with `startAt`.
*/
struct PacedPlayer
{
    juce::PropertySet settings;
    std::unique_ptr<AudioEngine> engine;
    PacedDevice* device = nullptr;

    PacedPlayer(int codec, int frame, const char* name, const Endpoint& server, double reserveSeconds = 60.0,
                std::optional<bool> sendPrevious = {},
                const std::function<void(JamClient&)>& beforeConnect = {}, double deviceRate = pacedRate)
    {
        settings.setValue(SettingKeys::netCodec, codec);
        settings.setValue(SettingKeys::netFrameSamples, frame);
        settings.setValue(SettingKeys::netSendChannels, 1);
        if (sendPrevious.has_value())
            settings.setValue(SettingKeys::netSendPrevious, *sendPrevious);
        engine = std::make_unique<AudioEngine>(settings, kt::test::engineFolders());
        engine->metronome.on = false;

        auto& dm = engine->deviceManager;
        dm.addAudioDeviceType(std::make_unique<PacedType>(deviceRate));
        dm.setCurrentAudioDeviceType("Paced", false);
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = setup.inputDeviceName = "Paced";
        setup.sampleRate = deviceRate;
        setup.bufferSize = pacedBlock;
        setup.inputChannels = setup.outputChannels = 3;
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        const auto error = dm.setAudioDeviceSetup(setup, true);
        device = dynamic_cast<PacedDevice*>(dm.getCurrentAudioDevice());
        if (device == nullptr)
        {
            std::fprintf(stderr, "the paced device did not open: %s\n", error.toRawUTF8());
            std::exit(1);
        }
        device->reserveSeconds = reserveSeconds;

        JamClient::ConnectParams p;
        p.host = "127.0.0.1";
        p.port = server.port();
        p.password = "pw";
        p.playerName = name;
        // the benchmarks measure the way through the server unless they ask for direct paths
        engine->client.connectDirectly = false;
        if (beforeConnect)
            beforeConnect(engine->client);
        engine->client.connect(p);
    }

    ~PacedPlayer()
    {
        engine->deviceManager.removeAudioCallback(engine.get());
        engine->deviceManager.closeAudioDevice();
        engine->client.disconnect();
    }

    PacedPlayer(const PacedPlayer&) = delete;
    PacedPlayer& operator=(const PacedPlayer&) = delete;

    /** Starts the engine's callback; the device's clock counts from `us`. */
    void startAt(int64_t us)
    {
        engine->deviceManager.addAudioCallback(engine.get());
        device->startUs = us;
    }

    /** The slot of the first bandmate the client knows, or -1. */
    int peerSlot() const
    {
        const auto peers = engine->client.getPeers();
        return peers.empty() ? -1 : peers.front().slot;
    }
};

/** Nanoseconds the resampler of the bandmate in that slot has taken on the audio thread so far. */
inline int64_t resamplerNs(const AudioEngine& engine, int slot)
{
    return engine.getBandmatePlayout(slot).resamplerNs.load();
}

/** How the play-out of that slot is paced: the fill, its set point and the clock followed. */
inline std::string pacingText(const AudioEngine& engine, int slot)
{
    const auto& p = engine.getBandmatePlayout(slot);
    char text[160];
    std::snprintf(text, sizeof(text),
                  "fill %.2f ms, set point %.2f ms, clock %+.1f ppm, correction %+.1f ppm",
                  p.bufferedMs.load(), p.setPointMs.load(), p.clockPpm.load(), p.correctionPpm.load());
    return text;
}

} // namespace kt::bench
