#pragma once

#include <juce_core/juce_core.h>

namespace kt
{

/** What a mixer channel is. The names are also the strings stored in session files. */
enum class StripKind
{
    Audio = 0,      ///< local track fed from device inputs
    Instrument = 1, ///< local track whose instrument slot is played from MIDI
    Remote = 2,     ///< a bandmate's stream
    BandSend = 3,   ///< processes the mix sent to the band
    Master = 4,     ///< the Stereo Out strip: what the player hears
    Aux = 5         ///< an aux bus return
};

/** "Audio", "Instrument", … as stored in files. */
juce::String stripKindName(StripKind kind);

/** The kind stored under that name (compared ignoring case), or fallback when none matches. */
StripKind stripKindFromName(const juce::String& name, StripKind fallback);

/** Fixed strip ids. Local tracks count up from 1 and are never reused within a run. */
namespace StripIds
{
inline constexpr int firstLocal = 1;
inline constexpr int firstRemote = 10000;
inline constexpr int numRemote = 16;
inline constexpr int bandSend = 20000;
inline constexpr int stereoOut = 20001;
inline constexpr int firstAux = 20010;
inline constexpr int numAux = 4;
/** Where local ids go on once they reach firstRemote: they never meet a fixed id. */
inline constexpr int localAfterFixed = 30000;
} // namespace StripIds

} // namespace kt
