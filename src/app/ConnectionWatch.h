#pragma once

#include "net/JamClient.h"

#include <optional>

namespace kt
{

/**
    Watches the jam client for a connection that has just failed, for the main window's timer:
    each failure is reported once, with the client's message, so that the window can leave a
    hosted jam and tell the player why. Message thread.
*/
class ConnectionWatch
{
public:
    /** The failure message when the client has failed since the last call; nothing
        otherwise. */
    std::optional<juce::String> poll(const JamClient& client);

    /** True when the last poll saw the state change at all (the window then refreshes its
        commands). */
    bool stateChanged() const noexcept { return changed; }

private:
    int lastChanges = -1;
    bool changed = false;
};

} // namespace kt
