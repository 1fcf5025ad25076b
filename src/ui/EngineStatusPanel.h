#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

class AudioEngine;

/**
    The main window's content until the mixer view takes its place: what the engine is doing
    right now (device type and name, sample rate, block size, callbacks run and late ones), and
    the last command line handed over by a second launch. Refreshed four times a second on the
    message thread.
*/
class EngineStatusPanel : public juce::Component, private juce::Timer
{
public:
    explicit EngineStatusPanel(AudioEngine& engine);
    ~EngineStatusPanel() override;

    /** Shows a command line that a second launch of the program passed to this one. */
    void handleExternalOpen(const juce::String& commandLine);

    /** The lines the panel shows, as text (what paint() draws). */
    juce::StringArray getStatusLines() const;

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override;

    AudioEngine& engine;
    juce::String lastExternalOpen;
    juce::StringArray shownLines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EngineStatusPanel)
};

} // namespace kt
