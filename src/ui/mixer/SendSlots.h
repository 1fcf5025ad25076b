#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kt
{

/** The knob of a send row: −60 … +6 dB in 0.1 dB steps with −12 dB at mid-travel, double-click
    (or Ctrl-click) for `defaultDb`, the level in a pop-up while dragged or hovered. */
void styleSendKnob(juce::Slider& knob, juce::Colour fill, const juce::String& popupPrefix, float defaultDb,
                   float silentDb);

/** Where a send row's knob sits: a square at the right end. */
juce::Rectangle<int> sendKnobBounds(int width, int height);

/**
    The band send row of a strip: "Band" (or "Band (pre)") and the knob for how loud the track is
    in what the bandmates hear. A release on the label calls onClick (the row's menu).
*/
class SendSlot : public juce::Component, public juce::SettableTooltipClient
{
public:
    SendSlot();

    juce::Slider knob;
    bool on = true, pre = false;
    std::function<void()> onClick;

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseUp(const juce::MouseEvent&) override;
    /** Return or Shift-F10 opens the row's menu; the knob is a stop of its own. */
    bool keyPressed(const juce::KeyPress&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

/**
    One aux send row: the bus it feeds ("Bus 2", or the aux's own name) with its knob, "+ Send"
    while hovered when it feeds nothing, struck through when the send is inactive. A release
    calls onClick unless it was a drag on the knob.
*/
class AuxSendSlot : public juce::Component, public juce::SettableTooltipClient
{
public:
    AuxSendSlot();

    juce::Slider knob;
    juce::String busText;
    bool hasBus = false, pre = false, inactive = false;
    std::function<void()> onClick;

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseMove(const juce::MouseEvent&) override { repaint(); }
    void mouseEnter(const juce::MouseEvent&) override { repaint(); }
    void mouseExit(const juce::MouseEvent&) override { repaint(); }
    /** Return or Shift-F10 opens the send's menu; the knob is a stop of its own. */
    bool keyPressed(const juce::KeyPress&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

/** What a screen reader gets for a row or picture that opens something when pressed. */
std::unique_ptr<juce::AccessibilityHandler> pressableHandler(juce::Component& c,
                                                             std::function<void()>& onPress);

} // namespace kt
