// The engine's transport (starting, stopping and following the server's tempo), the metronome
// click it adds to what the player hears, and the routing of MIDI input to instrument tracks.

#include "engine/AudioEngine.h"

#include "net/Clock.h"

namespace kt
{

// Clearing lastClickBeat means the next running block clicks a beat only if that beat began within
// its first two samples, not partway through one.
void AudioEngine::resetClick() noexcept
{
    clickPhase = 0.0;
    clickRemaining = 0;
    lastClickBeat = noClickBeat;
}

void AudioEngine::addClick(int n, double beats, double sr) noexcept
{
    const bool running = transportRunning.load(std::memory_order_relaxed);
    if (!running)
        lastClickBeat = noClickBeat; // a click already sounding finishes
    if (!running && clickRemaining < 1)
        return;

    const float level = metronomeLevel.load(std::memory_order_relaxed);
    // The level is in dB. At −100 or below, or with the metronome off, the gain is 0, yet beats
    // are still tracked and counted down. Example: −6 dB gives about 0.5.
    const float gain = metronomeOn.load(std::memory_order_relaxed) && level > -100.0f
                           ? std::pow(10.0f, level / 20.0f)
                           : 0.0f;
    const int sound = metronomeSound.load(std::memory_order_relaxed);
    const int bar = juce::jmax(1, beatsPerBar.load(std::memory_order_relaxed));
    // Example: 120 bpm at 48000 Hz gives 2 / 48000 beats per sample, so a beat every 24000
    // samples.
    const double beatsPerSample = bpm.load(std::memory_order_relaxed) / 60.0 / sr;
    auto* left = stereoBus.getWritePointer(0);
    auto* right = stereoBus.getWritePointer(1);

    for (int k = 0; k < n; ++k)
    {
        if (running)
        {
            const double b = beats + beatsPerSample * k;
            const auto B = (int64_t) std::floor(b);
            if (B != lastClickBeat && b >= 0.0)
            {
                // after a start or a join, only a beat that began within the last two samples
                const bool starts = lastClickBeat != noClickBeat || (b - (double) B) < 2.0 * beatsPerSample;
                // The beat is marked as seen even when it does not sound, so a late start skips
                // that beat instead of clicking in the middle of it.
                lastClickBeat = B;
                if (starts)
                {
                    // The double modulo keeps the position in the bar non-negative for any B.
                    // Example: B = 9 with 4 beats per bar gives 1, and only position 0 is
                    // accented.
                    const auto beatInBar = ((B % bar) + bar) % bar;
                    const bool accent = beatInBar == 0;
                    static constexpr double frequencies[3][2] = { { 1046.5, 1568.0 },
                                                                  { 900.0, 1250.0 },
                                                                  { 0.0, 0.0 } };
                    // Sound indexes outside 0 … 2 are clamped for this table. Sound 2 has no pitch
                    // and a faster decay than the others.
                    const int soundIndex = juce::jlimit(0, 2, sound);
                    clickFreq = frequencies[soundIndex][accent ? 1 : 0];
                    clickDecay = soundIndex == 2 ? 120.0f : 45.0f;
                    clickLevel = accent ? 1.0f : 0.7f;
                    clickPhase = 0.0;
                    clickRemaining = clickLength = (int) (sr * 0.08);
                }
            }
        }

        if (clickRemaining >= 1 && gain > 0.0f)
        {
            // The envelope decays with the elapsed time. At decay 45 it falls to about e^−3.6 ≈
            // 0.03 by the end of the 80 ms click.
            const float env = std::exp(-(float) (clickLength - clickRemaining) / (float) sr * clickDecay);
            float s;
            if (sound == 1)
                s = 0.7f * std::tanh(3.0f * env * (float) std::sin(clickPhase));
            else if (sound == 2)
                s = env * (2.0f * clickNoise.nextFloat() - 1.0f) * 0.6f;
            else
                s = env * (float) std::sin(clickPhase);
            if (sound != 2)
                clickPhase += clickFreq * juce::MathConstants<double>::twoPi / sr;
            left[k] += gain * s * clickLevel;
            right[k] += gain * s * clickLevel;
        }
        // The countdown runs even at gain 0, so muting partway through a click leaves no tail to
        // resume later.
        if (clickRemaining >= 1)
            --clickRemaining;
    }
}

void AudioEngine::setTransportRunning(bool run)
{
    // While connected the request only goes to the server, and the running flag changes when
    // syncTransport copies back its reply.
    if (client.getState() == JamClient::State::Connected)
    {
        client.setTempo(bpm.load(), beatsPerBar.load(), run);
        return;
    }
    if (run && !transportRunning.load())
    {
        int64_t ahead = 0;
        // Beat 0 is placed where the next buffer reaches the speakers: output latency plus one
        // buffer, in µs. Example: 256 + 256 samples at 48 kHz gives 10666 µs.
        if (auto* device = deviceManager.getCurrentAudioDevice();
            device != nullptr && device->getCurrentSampleRate() > 0)
            ahead = (int64_t) ((device->getOutputLatencyInSamples() + device->getCurrentBufferSizeSamples())
                               * 1000.0 / device->getCurrentSampleRate() * 1000.0);
        transportStartUs = clockUs() + ahead;
    }
    useServerClock = false;
    transportRunning = run;
}

void AudioEngine::syncTransport()
{
    if (client.getState() == JamClient::State::Connected)
    {
        const int changes = client.tempoChanges.load();
        // The client counts tempo updates. Copying only on a change keeps local values from being
        // overwritten on every call.
        if (changes != tempoChangesSeen)
        {
            tempoChangesSeen = changes;
            const auto t = client.getTempo();
            bpm = t.bpm;
            beatsPerBar = t.beatsPerBar;
            transportStartUs = t.startUs;
            useServerClock = true;
            transportRunning = t.running;
        }
        return;
    }
    if (useServerClock.load())
    {
        useServerClock = false;
        transportRunning = false;
    }
    // Forgetting the count makes the first sync after reconnecting compare afresh against the
    // server's counter.
    tempoChangesSeen = -1;
}

void AudioEngine::editTempo(float newBpm, int newBeatsPerBar)
{
    bpm = juce::jlimit(30.0f, 300.0f, newBpm);
    beatsPerBar = juce::jlimit(1, 16, newBeatsPerBar);
    if (client.getState() == JamClient::State::Connected)
        client.setTempo(bpm.load(), beatsPerBar.load(), transportRunning.load());
}

void AudioEngine::handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message)
{
    routeMidi(source != nullptr ? source->getIdentifier() : juce::String(), message);
}

void AudioEngine::injectMidi(const juce::MidiMessage& message)
{
    juce::MidiMessage stamped(message);
    // Stamped in seconds from the same counter that allNotesOff uses.
    stamped.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
    routeMidi({}, stamped);
}

void AudioEngine::routeMidi(const juce::String& sourceIdentifier, const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    if (message.getRawDataSize() < 1 || raw[0] == 0xF8 || raw[0] == 0xFE)
        return; // clock and active sensing are not for the tracks

    const bool channelMessage = raw[0] >= 0x80 && raw[0] <= 0xEF;
    // The channel (1 … 16) comes from the low nibble. It is checked only for channel messages
    // (0x80 … 0xEF), so system messages pass any channel filter.
    const int channel = (raw[0] & 0x0F) + 1;

    // Held while walking, so that neither the strip list nor any midiIn can change during routing.
    const juce::SpinLock::ScopedLockType lock(stripLock);
    int target = midiTargetStripId.load();
    const int selected = selectedStripId.load();
    // A selected instrument track overrides the stored target. If the selected strip is not an
    // instrument, the stored target stands.
    for (auto& s : strips)
        if (s->id == selected && s->kind == StripKind::Instrument)
            target = selected;

    for (auto& s : strips)
    {
        if (s->kind != StripKind::Instrument)
            continue;
        // A track takes the message if it has no input set and is the target, if it listens to
        // "*", or if it names this source. Injected messages have an empty source, so they reach
        // only those first two kinds of track.
        const bool takes = (s->midiIn.isEmpty() && s->id == target) || s->midiIn == "*"
                           || (s->midiIn.isNotEmpty() && s->midiIn == sourceIdentifier);
        const int filter = s->midiCh.load();
        // A midiCh of 0 accepts every channel.
        if (!takes || (filter != 0 && channelMessage && channel != filter))
            continue;
        s->midiQueue.addMessageToQueue(message);
        ++s->midiActivity;
    }
}

void AudioEngine::allNotesOff()
{
    const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    const juce::SpinLock::ScopedLockType lock(stripLock);
    for (auto& s : strips)
    {
        if (s->kind != StripKind::Instrument)
            continue;
        // All Notes Off (CC 123) plus sustain off (CC 64) on every channel, so notes held by the
        // pedal are released too.
        for (int ch = 1; ch <= 16; ++ch)
        {
            auto notesOff = juce::MidiMessage::controllerEvent(ch, 123, 0);
            auto sustainOff = juce::MidiMessage::controllerEvent(ch, 64, 0);
            notesOff.setTimeStamp(now);
            sustainOff.setTimeStamp(now);
            s->midiQueue.addMessageToQueue(notesOff);
            s->midiQueue.addMessageToQueue(sustainOff);
        }
    }
}

void AudioEngine::setStripMidiInput(int stripId, const juce::String& midiIn)
{
    auto* strip = findStrip(stripId);
    if (strip == nullptr)
        return;
    // The MIDI thread reads it under the same lock; the copy is made outside it and only
    // swapped in, and the old text goes after the lock.
    juce::String copy(midiIn);
    {
        const juce::SpinLock::ScopedLockType lock(stripLock);
        std::swap(strip->midiIn, copy);
    }
}

} // namespace kt
