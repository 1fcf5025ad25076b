#pragma once

#include "engine/ChannelStrip.h"

#include <memory>
#include <vector>

namespace kt
{

/**
    The local tracks in mixer order, and the lock that keeps the list still while the audio
    thread (a whole block) or the MIDI thread (one message) walks it.

    The message thread changes the list, taking the lock only to move pointers; a track taken out
    is handed back to the caller and never freed under the lock. Track ids start at 1 and are never
    reused in a run.
*/
class TrackList
{
public:
    /** Guards the list against the audio and MIDI threads. */
    juce::SpinLock& getLock() const noexcept { return lock; }

    /** The id the next track gets. Message thread. */
    int takeNextId() noexcept
    {
        if (nextId == StripIds::firstRemote) // after 9999 tracks in one run: past the fixed ids
            nextId = StripIds::localAfterFixed;
        return nextId++;
    }

    /** Appends a prepared track. A list that must grow is built aside and swapped in, so that the
        lock is held for pointer moves only. Message thread. */
    ChannelStrip* add(std::unique_ptr<ChannelStrip> strip);

    /** Takes a track out of the list and gives it to the caller; nothing when the id is not a
        local track. Message thread. */
    std::unique_ptr<ChannelStrip> take(int id);

    /** The track with that id, or nothing. Message thread (or under the lock). */
    ChannelStrip* find(int id) const noexcept;

    /** The tracks in mixer order. Message thread. */
    std::vector<ChannelStrip*> getAll() const;

    bool isEmpty() const noexcept { return strips.empty(); }
    int size() const noexcept { return (int) strips.size(); }
    ChannelStrip& back() const noexcept { return *strips.back(); }

    /** The tracks, for walking under the lock (audio and MIDI threads) or on the message thread. */
    const std::vector<std::unique_ptr<ChannelStrip>>& items() const noexcept { return strips; }

private:
    std::vector<std::unique_ptr<ChannelStrip>> strips;
    mutable juce::SpinLock lock;
    int nextId = StripIds::firstLocal;
};

} // namespace kt
