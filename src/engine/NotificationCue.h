#pragma once

#include <atomic>

namespace kt
{

/**
    A short, soft two-note chime the player may hear when a chat message arrives or a bandmate
    joins (off unless chosen in Preferences): asked for on the message thread, added to what the
    player hears on the audio thread, never sent to the band. Never allocates.
*/
class NotificationCue
{
public:
    /** Starts the chime at the next block (one that is sounding starts again). Any thread. */
    void request() noexcept { requested.store(true, std::memory_order_release); }

    /** Adds the chime, if one is asked for or sounding, to the two channels. Audio thread. */
    void addTo(float* left, float* right, int numSamples, double sampleRate) noexcept;

    bool isSounding() const noexcept { return position >= 0; }

private:
    std::atomic<bool> requested { false };
    int position = -1; ///< samples into the chime, −1 when silent
    double phase = 0.0;
};

} // namespace kt
