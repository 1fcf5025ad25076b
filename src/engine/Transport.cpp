/*
 * Keeps the tempo, time signature and running flag in a Snapshot that the message thread
 * republishes whole on each change and the audio thread reads once per block. Alone, setRunning
 * places beat 0 on the local clock. While connected, requests go to the JamClient and sync()
 * copies the server's answer in, with startUs on the server's clock. beginBlock turns that state
 * and the clock into the block's beat and the play head.
 */
#include "engine/Transport.h"

#include "net/JamClient.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace kt
{

Transport::Transport(JamClient& jamClient, Clock clock) : client(jamClient), clockUs(clock) {}

void Transport::setRunning(bool run, int64_t aheadUs)
{
    auto s = state.read();
    // While connected nothing is published here; the state changes only when sync() picks up the
    // server's reply.
    if (client.getState() == JamClient::State::Connected)
    {
        client.setTempo(s.bpm, s.beatsPerBar, run);
        return;
    }
    if (run && !s.running)
        s.startUs = clockUs() + aheadUs;
    s.useServerClock = false;
    s.running = run;
    state.publish(s);
}

void Transport::sync()
{
    if (client.getState() == JamClient::State::Connected)
    {
        const int changes = client.tempoChanges.load();
        if (changes != tempoChangesSeen)
        {
            tempoChangesSeen = changes;
            const auto t = client.getTempo();
            state.publish({ t.bpm, t.beatsPerBar, t.running, true, t.startUs });
        }
        return;
    }
    auto s = state.read();
    if (s.useServerClock)
    {
        s.useServerClock = false;
        s.running = false;
        state.publish(s);
    }
    // Forgetting the count means the counter is compared afresh after a reconnect instead of
    // against a value seen before the connection was lost.
    tempoChangesSeen = -1;
}

void Transport::edit(float newBpm, int newBeatsPerBar)
{
    setTempo(newBpm, newBeatsPerBar);
    const auto s = state.read();
    if (client.getState() == JamClient::State::Connected)
        client.setTempo(s.bpm, s.beatsPerBar, s.running);
}

void Transport::setTempo(float newBpm, int newBeatsPerBar)
{
    auto s = state.read();
    s.bpm = juce::jlimit(30.0f, 300.0f, newBpm);
    s.beatsPerBar = juce::jlimit(1, 16, newBeatsPerBar);
    state.publish(s);
}

Transport::Block Transport::beginBlock(double sr, double outputLatencyMs, int n) noexcept
{
    // One whole state per block; while the message thread is publishing, the last one stands.
    state.tryRead(blockState);
    const auto& s = blockState;
    const int bar = juce::jmax(1, s.beatsPerBar);

    double beats = 0.0;
    if (s.running)
    {
        int64_t now = clockUs();
        if (s.useServerClock)
            now += client.clockOffsetUs.load(std::memory_order_relaxed);
        // Example: 120 bpm, 60 ms output latency, now − startUs = 440000 µs gives (440000 + 60000)
        // × 120 / 60000000 = 1.0 beat; before startUs the result is negative.
        beats = ((double) now + outputLatencyMs * 1000.0 - (double) s.startUs) * s.bpm / 60'000'000.0;
    }
    beatPosition.store(beats, std::memory_order_relaxed);

    const auto counter = sampleCounter.load(std::memory_order_relaxed);
    juce::AudioPlayHead::PositionInfo info;
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { bar, 4 });
    info.setTimeInSamples(counter);
    info.setTimeInSeconds(sr > 0.0 ? (double) counter / sr : 0.0);
    const double ppq = juce::jmax(beats, 0.0);
    info.setPpqPosition(ppq);
    // Negative beats are reported as ppq 0, and the bar start rounds down to a multiple of the bar
    // length: ppq 9.5 with 4 beats per bar gives 8.
    info.setPpqPositionOfLastBarStart(bar * std::floor(ppq / bar));
    info.setBpm(s.bpm);
    info.setIsPlaying(s.running);
    playHead.set(info);
    sampleCounter.store(counter + n, std::memory_order_relaxed);

    return { s, beats };
}

} // namespace kt
