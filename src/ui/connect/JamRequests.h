#pragma once

#include <juce_core/juce_core.h>

namespace kt
{

/** What the host dialog hands to the main window. */
struct HostRequest
{
    juce::String name, password;
    int port = 47100;
    int maxPlayers = 6;
    bool upnp = true;
};

/** What the join dialog hands to the main window: the text typed (a name, an address or an
    invite code), the password, and who this player is. */
struct JoinRequest
{
    juce::String text, password, playerName, instrument;
};

} // namespace kt
