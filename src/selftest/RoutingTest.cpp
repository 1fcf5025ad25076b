/*
 * Drives the engine's audio callback by hand with a 440 Hz tone at 48 kHz and reads peak meters to
 * check how sends, aux output and band routing, faders, mute, solo, session save and restore, and
 * a remote bandmate's sends carry signal. run prepares the engine, adds a "Guitar" track feeding
 * aux 1, then changes one setting at a time and calls runBlocks before each check. Settings carry
 * over from one check to the next, so the order of the steps matters. The bandmate cases start a
 * local jam server with two clients and push audio in real time. check prints each result and
 * counts failures, which run returns and runRoutingTest turns into the exit code.
 */
#include "selftest/RoutingTest.h"

#include "engine/AudioEngine.h"
#include "net/JamClient.h"
#include "net/JamServer.h"

#include <juce_events/juce_events.h>

namespace kt
{
namespace
{
// A run is 100 blocks of 128 samples at 48 kHz, about 0.27 s (12800 / 48000). The meters are
// cleared at block 50 so only the second, settled half is measured.
constexpr int blockSize = 128;
constexpr int blocksPerRun = 100;
constexpr int meterResetBlock = 50;
constexpr double toneHz = 440.0;
constexpr float toneAmplitude = 0.5f;
constexpr double testRate = 48000.0;
} // namespace

RoutingTest::RoutingTest(AudioEngine& e, std::FILE* output, int port) : engine(e), out(output), jamPort(port)
{
}

void RoutingTest::heading(const char* text)
{
    std::fprintf(out, "%s\n", text);
}

// Prints one aligned result line with the measured value; only a failed check changes `failures`.
void RoutingTest::check(bool ok, const char* description, double value)
{
    std::fprintf(out, "  [%s] %-62s (%.3f)\n", ok ? "ok" : "FAIL", description, value);
    if (!ok)
        ++failures;
}

void RoutingTest::runBlocks()
{
    // One mono input and a stereo output on the stack, sized to a block, as the callback expects.
    float input[blockSize];
    float left[blockSize], right[blockSize];
    const float* inputs[] = { input };
    float* outputs[] = { left, right };
    const juce::AudioIODeviceCallbackContext context {};

    auto& bandSend = engine.getBandSendStrip();
    auto& aux1 = engine.getAuxStrip(0);
    bandSend.peakL = 0.0f;
    aux1.peakL = 0.0f;
    outputPeak = 0.0f;

    // Phase step per sample: 2π·440/48000 ≈ 0.0576 rad. `phase` is a member, so the tone runs on
    // without a jump from one run to the next.
    const double step = juce::MathConstants<double>::twoPi * toneHz / testRate;
    for (int block = 0; block < blocksPerRun; ++block)
    {
        for (auto& x : input)
        {
            x = toneAmplitude * (float) std::sin(phase);
            // fmod keeps the phase within [0, 2π) so it does not grow without bound over many
            // runs.
            phase = std::fmod(phase + step, juce::MathConstants<double>::twoPi);
        }
        // Clearing the meters halfway drops whatever the previous setting left in them.
        if (block == meterResetBlock)
        {
            bandSend.peakL = 0.0f;
            aux1.peakL = 0.0f;
        }
        enterAudioThread();
        engine.audioDeviceIOCallbackWithContext(inputs, 1, outputs, 2, blockSize, context);
        leaveAudioThread();
        // Only the left channel after the reset counts; taking the larger of the maximum and the
        // negated minimum gives the absolute peak.
        if (block > meterResetBlock)
            outputPeak = juce::jmax(outputPeak, juce::FloatVectorOperations::findMaximum(left, blockSize),
                                    -juce::FloatVectorOperations::findMinimum(left, blockSize));
    }
}

int RoutingTest::run()
{
    // The engine is prepared again after each addStrip below, before any audio runs through the
    // new strip.
    engine.prepareForTesting(testRate, blockSize);
    engine.metronome.on = false;

    auto* guitar = engine.addStrip(StripKind::Audio, "Guitar", 0, false);
    engine.prepareForTesting(testRate, blockSize);
    guitar->monitor = false;
    guitar->sendOn = false;

    auto& aux1 = engine.getAuxStrip(0);
    auto& bandSend = engine.getBandSendStrip();
    auto& send0 = guitar->sends[0];

    heading("Aux routing");

    engine.setAuxSend(guitar->id, 0, 0);
    send0.level = 0.0f;
    send0.pre = false;
    aux1.output = true;
    aux1.toBand = false;
    const bool inUse = engine.isAuxInUse(0);
    // The message counts buses from 1, so aux index 0 is "Bus 1".
    check(inUse, "aux 1 shows up once a send targets Bus 1", inUse ? 1.0 : 0.0);

    runBlocks();
    // With a 0 dB send and a 0 dB fader the aux returns the tone unchanged, so the output peak
    // should equal its 0.5 amplitude, within 0.02.
    check(std::abs(outputPeak - 0.5f) <= 0.02f, "post-fader send -> Aux -> Stereo Out reaches my output",
          outputPeak);
    check(bandSend.peakL.load() < 0.001f, "aux set to 'only me' does not reach the band",
          bandSend.peakL.load());

    aux1.output = false;
    aux1.toBand = true;
    runBlocks();
    check(outputPeak < 0.001f, "aux set to 'band only' is silent in my output", outputPeak);
    check(std::abs(bandSend.peakL.load() - 0.5f) <= 0.02f, "aux set to 'band only' reaches the band bus",
          bandSend.peakL.load());

    aux1.output = true;
    aux1.toBand = true;
    runBlocks();
    {
        const float band = bandSend.peakL.load();
        check(outputPeak > 0.48f && band > 0.48f, "aux set to 'everyone' reaches both",
              juce::jmin(outputPeak, band));
    }

    aux1.toBand = false;
    // At -96 dB the fader leaves 0.5·10^(-96/20) ≈ 8e-6, far under the 0.001 silence threshold.
    guitar->vol = -96.0f;
    runBlocks();
    check(aux1.peakL.load() < 0.001f, "post-fader send follows the track fader (fader down = no send)",
          aux1.peakL.load());

    send0.pre = true;
    runBlocks();
    check(std::abs(aux1.peakL.load() - 0.5f) <= 0.02f, "pre-fader send ignores the track fader",
          aux1.peakL.load());

    guitar->vol = 0.0f;
    send0.level = -6.0f;
    runBlocks();
    // -6 dB is a gain of 10^(-6/20) ≈ 0.501, so the aux sees 0.5 × 0.501 ≈ 0.2505.
    check(std::abs(aux1.peakL.load() - 0.2505f) <= 0.02f, "send level -6 dB halves the aux input",
          aux1.peakL.load());

    send0.level = 0.0f;
    guitar->mute = true;
    runBlocks();
    check(aux1.peakL.load() < 0.001f, "muting the track silences its sends", aux1.peakL.load());

    guitar->mute = false;
    aux1.vol = -96.0f;
    runBlocks();
    check(outputPeak < 0.001f, "aux fader controls the return level", outputPeak);

    aux1.vol = 0.0f;
    guitar->solo = false;
    // A second track is soloed; aux 1 is only fed by Guitar, so a peak above 0.48 means the aux
    // was not muted by the solo.
    auto* vox = engine.addStrip(StripKind::Audio, "Vox", 0, false);
    engine.prepareForTesting(testRate, blockSize);
    vox->monitor = false;
    vox->sendOn = false;
    vox->solo = true;
    runBlocks();
    check(outputPeak > 0.48f, "aux is solo-safe (still heard when another track is soloed)", outputPeak);
    vox->solo = false;

    // The session cases rebuild the tracks, so `guitar` must not be used after this call.
    runSessionCases(*guitar);
    runBandmateCases();

    if (failures == 0)
        std::fprintf(out, "\nALL ROUTING TESTS PASSED\n");
    else
        std::fprintf(out, "\n%d ROUTING TEST(S) FAILED\n", failures);
    std::fflush(out);
    return failures;
}

// Leaves local input silent and has the drummer push a 0.4 amplitude, 220 Hz tone, so aux 1 can
// only be fed by the remote strip. 300 frames of 120 samples run 0.75 s, and the meter is cleared
// at frame 150.
float RoutingTest::runBandmate(JamClient& drummer, bool toBand)
{
    auto& aux1 = engine.getAuxStrip(0);
    aux1.toBand = toBand;
    aux1.output = true;

    constexpr int frame = 120;
    float tone[frame], silence[frame] = {}, left[frame], right[frame];
    const float* inputs[] = { silence };
    float* outputs[] = { left, right };
    const juce::AudioIODeviceCallbackContext context {};
    const double step = juce::MathConstants<double>::twoPi * 220.0 / testRate;

    // The blocks follow real time (120 samples last 2.5 ms) so that the network keeps pace.
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 300; ++i)
    {
        for (auto& x : tone)
        {
            x = 0.4f * (float) std::sin(bandmatePhase);
            bandmatePhase = std::fmod(bandmatePhase + step, juce::MathConstants<double>::twoPi);
        }
        if (i == 150)
            aux1.peakL = 0.0f;
        enterAudioThread();
        drummer.pushOutgoingAudio(tone, tone, frame);
        engine.audioDeviceIOCallbackWithContext(inputs, 1, outputs, 2, frame, context);
        leaveAudioThread();
        // Waits until real time catches up with the audio sent: frame i ends at start + 2.5·(i+1)
        // ms.
        while (juce::Time::getMillisecondCounterHiRes() < start + 2.5 * (i + 1))
            juce::Thread::yield();
    }
    return aux1.peakL.load();
}

void RoutingTest::runSessionCases(ChannelStrip& guitar)
{
    heading("Session save / restore");
    auto& send = guitar.sends[1];
    // Send slot 1 to bus 2, -3 dB, pre-fader, and aux index 2 renamed and routed to the band:
    // every field has a non-default value that restore must bring back.
    send.bus = 2;
    send.level = -3.0f;
    send.pre = true;
    auto& verb = engine.getAuxStrip(2);
    verb.name = "Verb";
    verb.toBand = true;

    const auto session = engine.createSessionXml();
    // Removing the aux before restoring means a pass proves the session brought it back, not that
    // it was left in place.
    engine.removeAux(2);
    engine.restoreSession(*session); // the tracks are rebuilt: `guitar` is gone
    engine.prepareForTesting(testRate, blockSize);

    const auto locals = engine.getLocalStrips();
    // The first local strip is taken to be the rebuilt Guitar track; an empty list makes the check
    // fail instead of dereferencing.
    const ChannelStrip::AuxSend* restored = locals.empty() ? nullptr : &locals.front()->sends[1];
    const float level = restored != nullptr ? restored->level.load() : 0.0f;
    // |level + 3| < 0.01 accepts a level within 0.01 dB of -3.
    check(restored != nullptr && restored->bus.load() == 2 && std::abs(level + 3.0f) < 0.01f
              && restored->pre.load(),
          "track send slot (bus, level, pre) restored", level);
    const bool auxBack = engine.getAuxStrip(2).name == "Verb" && engine.getAuxStrip(2).toBand.load();
    check(auxBack, "aux name and band routing restored", auxBack ? 1.0 : 0.0);
}

void RoutingTest::runBandmateCases()
{
    // Every local send is cleared so the tracks left from earlier cases cannot feed aux 1 while
    // the bandmate is measured.
    for (auto* strip : engine.getLocalStrips())
        for (auto& send : strip->sends)
            send.bus = -1;

    heading("Bandmate sends");

    // Not on the default port 47100, so that the test runs beside a real jam.
    JamServer::Config config { "Routing", "rt", jamPort, 8 };
    juce::String error;
    engine.server.start(config, error);

    JamClient::ConnectParams params;
    params.host = "127.0.0.1";
    // If the server did not start, the clients still try `jamPort`.
    params.port = engine.server.isRunning() ? engine.server.getPort() : jamPort;
    params.serverName = "Routing";
    params.password = "rt";
    params.playerName = "Me";
    engine.client.connect(params);

    JamClient drummer;
    params.playerName = "Drummer";
    drummer.connect(params);

    // Waits at most 300 × 10 ms = 3 s for the engine's client to see a peer.
    for (int poll = 0; poll < 300 && engine.client.getPeers().empty(); ++poll)
        juce::Thread::sleep(10);

    // Takes the slot of the last peer listed; it stays -1 when none arrived.
    int slot = -1;
    for (const auto& peer : engine.client.getPeers())
        slot = peer.slot;
    check(slot >= 0, "bandmate connected", slot);

    // jmax keeps the index valid when no peer connected.
    auto& remote = engine.getRemoteStrip(juce::jmax(slot, 0));
    auto& send = remote.sends[0];
    send.bus = 0;
    send.level = 0.0f;
    send.pre = false;

    // 0.3 is under the drummer's 0.4 amplitude, leaving room for gain on the way.
    const float heard = runBandmate(drummer, false);
    check(heard > 0.3f, "bandmate -> aux (only me) is heard, e.g. reverb on the drummer", heard);
    const float echoed = runBandmate(drummer, true);
    check(echoed < 0.001f, "bandmate -> aux that returns to the band is blocked (no echo)", echoed);

    drummer.disconnect();
    engine.client.disconnect();
    engine.server.stop();
}

void runRoutingTest(AudioEngine& engine)
{
    const int failures = RoutingTest(engine).run();
    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        // Any failure count above zero becomes exit code 1.
        app->setApplicationReturnValue(failures == 0 ? 0 : 1);
        app->systemRequestedQuit();
    }
}

} // namespace kt
