#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

class AudioEngine;

/**
    The tuner's face: the tuned strip's name and the reference pitch, a needle for the deviation
    in cents, the note name and the frequency. Analyses the engine's tuner every 40 ms and repaints
    only when what it shows changed. A pop-up click (right button, or Ctrl-click) chooses the
    reference pitch. Message thread.
*/
class TunerComponent : public juce::Component, private juce::Timer
{
public:
    explicit TunerComponent(AudioEngine& engine);
    ~TunerComponent() override;

    /** One analysis (the 40 ms timer calls it; tests call it directly). */
    void tick();

    /** The reference menu: "A = 432 Hz" … "A = 444 Hz", item id the value, the current one ticked. */
    juce::PopupMenu referenceMenu() const;
    void referenceChosen(int itemId);

    /** What the header and the info line say now. */
    juce::String headerText() const;
    juce::String infoText() const;

    /** What a screen reader reads: the note and the deviation ("A4  440.0 Hz   +2.1 cents"), or the
        hint to play a note. */
    juce::String spokenReading() const;

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void timerCallback() override { tick(); }

    AudioEngine& engine;
    juce::String shown; ///< everything the last paint drew, to repaint only on a change
};

/** The always-on-top window "Tuner" holding the view; its close button hides it. */
class TunerWindow : public juce::DocumentWindow
{
public:
    explicit TunerWindow(AudioEngine& engine);
    void closeButtonPressed() override { setVisible(false); }
};

} // namespace kt
