#pragma once

#include "ui/connect/ConnectSheet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kt
{

/** The first start's greeting: the player's name and instrument. "Let's Jam" stores them with
    "firstRunDone" and calls `onDone`; closing the window any other way stores nothing. */
class WelcomeSheet : public ConnectSheet
{
public:
    WelcomeSheet(juce::PropertySet& settings, std::function<void()> onDone);

    void letsJam();
    void resized() override;

    juce::TextEditor playerName;
    juce::ComboBox instrument;
    juce::TextButton letsJamButton { "Let's Jam" };

private:
    juce::PropertySet& settings;
    std::function<void()> onDone;
    juce::Label *title, *text, *nameLabel, *instrumentLabel;
};

} // namespace kt
