#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

class AudioEngine;

/** MIDI: a switch for each input, listed again every two seconds, and the panic button. */
class MidiPage : public juce::Component, private juce::Timer
{
public:
    explicit MidiPage(AudioEngine& engine);
    void rebuild();
    void resized() override;
    void paint(juce::Graphics&) override;

    juce::OwnedArray<juce::ToggleButton> toggles;
    juce::Label hint;
    juce::TextButton panic { "MIDI Panic (All Notes Off)" };

private:
    void timerCallback() override;
    AudioEngine& engine;
    int shownDevices = -1;
};

} // namespace kt
