#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

/** A label that paints its text in the font it was given (the look draws every other label at
    one size): dialog titles and headings. */
struct OwnFontLabel : juce::Label
{
    using juce::Label::Label;

    void paint(juce::Graphics& g) override
    {
        g.setColour(findColour(textColourId));
        g.setFont(getFont());
        g.drawFittedText(getText(), getLocalBounds(), getJustificationType(),
                         juce::jmax(1, (int) ((float) getHeight() / getFont().getHeight())), 1.0f);
    }
};

} // namespace kt
