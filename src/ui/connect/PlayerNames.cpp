/*
 * Proposes default names from the POSIX user database and from a display name. Neither function
 * stores anything.
 */
#include "ui/connect/PlayerNames.h"

#include <pwd.h>
#include <unistd.h>

namespace kt
{

juce::String PlayerNames::systemFullName()
{
    if (const auto* pw = getpwuid(getuid()))
    {
        if (pw->pw_gecos != nullptr)
        {
            // Only the part of the GECOS field before the first comma is used, trimmed, so "Full
            // Name,Room 4," gives "Full Name".
            const auto fullName =
                juce::String::fromUTF8(pw->pw_gecos).upToFirstOccurrenceOf(",", false, false).trim();
            if (fullName.isNotEmpty())
                return fullName;
        }
        if (pw->pw_name != nullptr && *pw->pw_name != 0)
            return juce::String::fromUTF8(pw->pw_name);
    }
    // Used when there is no passwd entry or when both its fields give nothing.
    return juce::SystemStats::getLogonName();
}

juce::String PlayerNames::serverNameFor(const juce::String& displayName)
{
    // Only the first space-separated word counts, so a blank name falls back to "Band Practice".
    const auto firstWord = displayName.trim().upToFirstOccurrenceOf(" ", false, false).trim();
    return firstWord.isEmpty() ? juce::String("Band Practice") : firstWord + "'s Jam";
}

} // namespace kt
