/*
 * Maps each strip kind to the name stored in session files and back, by a linear scan of one
 * shared table, so both directions use the same spellings.
 */
#include "engine/StripKind.h"

namespace kt
{
namespace
{
constexpr std::pair<StripKind, const char*> kindNames[] = {
    { StripKind::Audio, "Audio" },   { StripKind::Instrument, "Instrument" },
    { StripKind::Remote, "Remote" }, { StripKind::BandSend, "BandSend" },
    { StripKind::Master, "Master" }, { StripKind::Aux, "Aux" },
};
} // namespace

juce::String stripKindName(StripKind kind)
{
    for (const auto& [k, name] : kindNames)
        if (k == kind)
            return name;
    // Only a value outside the enum reaches here, and it is written as Audio.
    return "Audio";
}

StripKind stripKindFromName(const juce::String& name, StripKind fallback)
{
    for (const auto& [k, kindName] : kindNames)
        if (name.equalsIgnoreCase(kindName))
            return k;
    return fallback;
}

} // namespace kt
