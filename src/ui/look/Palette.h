#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kt
{

/** The program's colours: near-black backgrounds, grey strips and slots, one blue accent and a
    few signal colours. Every view takes its colours from here. */
namespace Colours_
{
inline const juce::Colour window { 0xff1c1c1e };
inline const juce::Colour panel { 0xff262628 };
inline const juce::Colour strip { 0xff2f2f31 };
inline const juce::Colour stripSel { 0xff3b3b3e };
inline const juce::Colour stripEdge { 0xff151516 };
inline const juce::Colour slot { 0xff1f1f21 };
inline const juce::Colour slotEdge { 0xff111112 };
inline const juce::Colour slotPlugin { 0xff4a6c97 };
inline const juce::Colour slotPlugin2 { 0xff3c5a80 };
inline const juce::Colour slotBypass { 0xff4a4a4d };
inline const juce::Colour slotLatency { 0xffb7792e };
inline const juce::Colour text { 0xffdadadc };
inline const juce::Colour textDim { 0xff8e8e93 };
inline const juce::Colour textFaint { 0xff5c5c60 };
inline const juce::Colour accent { 0xff3d8fe8 };
inline const juce::Colour mute { 0xff3d8fe8 }; ///< a muted channel lights in the accent blue
inline const juce::Colour solo { 0xffe9c23b };
inline const juce::Colour monitor { 0xffe8862e };
inline const juce::Colour record { 0xffe2443e };
inline const juce::Colour send { 0xff73c25b };
inline const juce::Colour lcd { 0xff141619 };
inline const juce::Colour lcdText { 0xffe2ebf5 };
inline const juce::Colour lcdDim { 0xff7a8794 };
inline const juce::Colour meterGreen { 0xff3bd25a };
inline const juce::Colour meterYellow { 0xffe6d33a };
inline const juce::Colour meterRed { 0xffe5443a };
inline const juce::Colour good { 0xff46c86a };
inline const juce::Colour warn { 0xffe6b43a };
inline const juce::Colour bad { 0xffe5503f };
} // namespace Colours_

} // namespace kt
