#pragma once

#include <juce_core/juce_core.h>

namespace kt
{

/** The names the program proposes before the player has typed any. */
namespace PlayerNames
{
/** The user's full name from the system (the passwd entry's name before the first comma), else
    the login name. */
juce::String systemFullName();

/** The server name proposed for a player: the first word of their name and "'s Jam"
    ("Rev Ozo" → "Rev's Jam"), or "Band Practice" when the name has no word. */
juce::String serverNameFor(const juce::String& displayName);
} // namespace PlayerNames

} // namespace kt
