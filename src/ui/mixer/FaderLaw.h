#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>

namespace kt
{

/**
    The one law between a fader's position (0 … 1) and its level in dB (−96 … +6) that the faders
    and the meters share: piecewise linear between ten points, with 0 dB at 0.76 and −12 dB at
    0.52, so the musical range takes most of the travel.
*/
namespace FaderLaw
{
inline constexpr std::array<float, 10> posPts { 0.0f,  0.04f, 0.12f, 0.24f, 0.38f,
                                                0.52f, 0.64f, 0.76f, 0.88f, 1.0f };
inline constexpr std::array<float, 10> dbPts { -96.0f, -60.0f, -40.0f, -30.0f, -20.0f,
                                               -12.0f, -6.0f,  0.0f,   3.0f,   6.0f };

namespace detail
{
inline float map(float x, const std::array<float, 10>& from, const std::array<float, 10>& to)
{
    x = juce::jlimit(from.front(), from.back(), x);
    for (size_t i = 1; i < from.size(); ++i)
        if (x <= from[i])
        {
            const float t = (x - from[i - 1]) / (from[i] - from[i - 1]);
            return to[i - 1] + t * (to[i] - to[i - 1]);
        }
    return to.back();
}
} // namespace detail

/** The position of a level (the level is held to −96 … +6 dB first). */
inline float dbToPos(float db)
{
    return detail::map(db, dbPts, posPts);
}

/** The level of a position (the position is held to 0 … 1 first). */
inline float posToDb(float pos)
{
    return detail::map(pos, posPts, dbPts);
}

/** A level as the strips write it: "-inf" at or below `floorDb`, else one decimal with "+" above
    0.05 dB ("+3.0", "0.0", "-12.5"). */
inline juce::String levelText(float db, float floorDb = -95.0f)
{
    if (db <= floorDb)
        return "-inf";
    // rounded first, so that a level a hair below zero reads "0.0", not "-0.0"
    const float shown = std::round(db * 10.0f) / 10.0f + 0.0f;
    return (db > 0.05f ? "+" : "") + juce::String(shown == 0.0f ? 0.0f : shown, 1);
}
} // namespace FaderLaw

} // namespace kt
