#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kt
{

/** The program's vector icons, drawn by name, and the icon that suits a track's name. */
namespace Icons
{
/** Draws the icon `name` (compared exactly) in the square of side min(width, height) centred in
    `area`, in `colour`. An unknown name draws an outlined circle. */
void draw(juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area, juce::Colour colour);

/** The instrument icon for a track's name: "bass", "guitar", "drums", "vocals", "keys", "horn",
    or "mic" when nothing in the name suggests an instrument. */
juce::String forInstrument(const juce::String& trackName);
} // namespace Icons

} // namespace kt
