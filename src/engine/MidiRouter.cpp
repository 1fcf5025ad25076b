/*
 * Delivers incoming MIDI to instrument tracks by queuing it on each track that takes it, under the
 * track list's lock. The selected and fallback strip ids are atomics owned elsewhere and read per
 * message. allNotesOff() queues controller messages the same way.
 */
#include "engine/MidiRouter.h"

namespace kt
{

MidiRouter::MidiRouter(const TrackList& t, const std::atomic<int>& selectedStripId,
                       const std::atomic<int>& fallbackTargetId)
    : tracks(t), selected(selectedStripId), fallbackTarget(fallbackTargetId)
{
}

void MidiRouter::route(const juce::String& sourceIdentifier, const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    // The size is checked before the status byte is read.
    if (message.getRawDataSize() < 1 || raw[0] == 0xF8 || raw[0] == 0xFE)
        return; // clock and active sensing are not for the tracks

    // Channel voice messages carry their channel in the low nibble, for example 0x93 is channel 4.
    // For system messages the computed channel is never used.
    const bool channelMessage = raw[0] >= 0x80 && raw[0] <= 0xEF;
    const int channel = (raw[0] & 0x0F) + 1;

    const juce::SpinLock::ScopedLockType lock(tracks.getLock());
    // The target is the selected strip when it is an instrument track, otherwise the fallback.
    int target = fallbackTarget.load();
    const int selectedId = selected.load();
    for (auto& s : tracks.items())
        if (s->id == selectedId && s->kind == StripKind::Instrument)
            target = selectedId;

    for (auto& s : tracks.items())
    {
        // Each source is asked whether it takes this source, and whether this track is the current
        // target.
        if (s->kind != StripKind::Instrument || !s->midiIn.takes(sourceIdentifier, s->id == target))
            continue;
        const int filter = s->midiCh.load();
        // A filter of 0 takes every channel.
        if (filter != 0 && channelMessage && channel != filter)
            continue;
        s->midiQueue.addMessageToQueue(message);
        // Counts deliveries for an activity display.
        ++s->midiActivity;
    }
}

void MidiRouter::allNotesOff()
{
    // The timestamp is the high-resolution millisecond counter in seconds, the same clock every
    // queued message is stamped against.
    const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    const juce::SpinLock::ScopedLockType lock(tracks.getLock());
    for (auto& s : tracks.items())
    {
        if (s->kind != StripKind::Instrument)
            continue;
        for (int ch = 1; ch <= 16; ++ch)
        {
            // Controller 123 is All Notes Off and controller 64 at 0 releases sustain, so held
            // notes stop even under a pedal.
            auto notesOff = juce::MidiMessage::controllerEvent(ch, 123, 0);
            auto sustainOff = juce::MidiMessage::controllerEvent(ch, 64, 0);
            notesOff.setTimeStamp(now);
            sustainOff.setTimeStamp(now);
            s->midiQueue.addMessageToQueue(notesOff);
            s->midiQueue.addMessageToQueue(sustainOff);
        }
    }
}

} // namespace kt
