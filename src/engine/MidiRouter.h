#pragma once

#include "engine/TrackList.h"

#include <atomic>

namespace kt
{

/**
    Sends MIDI input to the instrument tracks that take it: a track following the selection when
    it is the target (the selected instrument track, else the fallback target), a track taking
    every input, or one taking this source; each through its channel filter (system messages pass
    any filter). Clock and active sensing are dropped.

    Any thread may route a message (the MIDI thread, the message thread for the computer keyboard);
    the router walks the track list under its lock and only queues messages.
*/
class MidiRouter
{
public:
    MidiRouter(const TrackList& tracks, const std::atomic<int>& selectedStripId,
               const std::atomic<int>& fallbackTargetId);

    /** Routes one message from a source given by its identifier (empty: no device). */
    void route(const juce::String& sourceIdentifier, const juce::MidiMessage& message);

    /** Panic: All Notes Off and sustain off on every channel of every instrument track. */
    void allNotesOff();

private:
    const TrackList& tracks;
    const std::atomic<int>& selected;
    const std::atomic<int>& fallbackTarget;
};

} // namespace kt
