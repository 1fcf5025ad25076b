#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

/**
    The rounded push or toggle button used across the program: a text, or an icon drawn by name
    (Icons), on a dark grey face that lights in `onColour` while its toggle state is on. Its
    component name is its label. Message thread.
*/
class EnsembloButton : public juce::Button
{
public:
    EnsembloButton(const juce::String& label, bool isIcon, juce::Colour onColour);

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    juce::String label;
    bool isIcon = false;
    juce::Colour onColour;
    float cornerRadius = 3.0f;
    float fontSize = 11.5f;
    juce::String badge; ///< a small count drawn at the top right (unread messages), none when empty

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EnsembloButton)
};

} // namespace kt
