/*
 * Styles send knobs and lays out the two kinds of send row, the band send and an aux send. Both
 * rows place a square knob at their right end via sendKnobBounds, paint the same slot background,
 * and open their menu through onClick on a release away from the knob or on Return or Shift-F10.
 * The band row's knob is always shown; the aux row's knob starts hidden and counts in hit tests
 * only while visible. pressableHandler gives both rows a press action for screen readers.
 */
#include "ui/mixer/SendSlots.h"

#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/KeyboardFocus.h"
#include "ui/look/Palette.h"
#include "ui/mixer/FaderLaw.h"

namespace kt
{

void styleSendKnob(juce::Slider& knob, juce::Colour fill, const juce::String& popupPrefix, float defaultDb,
                   float silentDb)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // Knob range −60 to +6 dB in 0.1 dB steps; the skew puts −12 dB at mid-travel.
    knob.setRange(-60.0, 6.0, 0.1);
    knob.setSkewFactorFromMidPoint(-12.0);
    knob.setColour(juce::Slider::rotarySliderFillColourId, fill);
    // Ctrl-click as well as double-click (Alt-click moves windows on many Linux desktops)
    knob.setDoubleClickReturnValue(true, defaultDb, juce::ModifierKeys::ctrlModifier);
    // The pop-up shows while dragging and on hover, and a hover pop-up stays for 2000 ms.
    knob.setPopupDisplayEnabled(true, true, nullptr, 2000);
    // silentDb is handed on to FaderLaw::levelText, so each kind of send chooses its own silent
    // level for the pop-up text.
    knob.textFromValueFunction = [popupPrefix, silentDb](double v)
    { return popupPrefix + FaderLaw::levelText((float) v, silentDb) + " dB"; };
    KeyboardFocus::reachableByTab(knob);
}

namespace
{
bool openMenuKey(const juce::KeyPress& key, const std::function<void()>& onClick)
{
    // Returns false, leaving the key to others, when it is neither a press nor the menu key or
    // when no callback is set.
    if (!(KeyboardFocus::isPress(key) || KeyboardFocus::isMenu(key)) || !onClick)
        return false;
    onClick();
    return true;
}
} // namespace

juce::Rectangle<int> sendKnobBounds(int width, int height)
{
    // The side is the smaller of the width and the height plus 2, minus 2, flush with the right
    // edge less 1 px. Example: 70 by 18 gives a span of 20 and a knob at x 51, y 1, 18 by 18.
    const int span = juce::jmin(width, height + 2);
    return { width - span + 1, 1, span - 2, span - 2 };
}

namespace
{
void paintRowBackground(juce::Graphics& g, juce::Component& row, bool hovered)
{
    // Reduced by half a pixel so the 1 px outline stays inside the row.
    const auto box = row.getLocalBounds().toFloat().reduced(0.5f);
    g.setColour(hovered ? Colours_::slot.brighter(0.07f) : Colours_::slot);
    g.fillRoundedRectangle(box, 3.0f);
    g.setColour(Colours_::slotEdge);
    g.drawRoundedRectangle(box, 3.0f, 1.0f);
}
} // namespace

//==============================================================================

SendSlot::SendSlot()
{
    KeyboardFocus::reachableByTab(*this);
    knob.setComponentID("knob");
    // the band send stops at −60 dB on the knob; the strip stores what it shows
    styleSendKnob(knob, Colours_::send, "Band send ", 0.0f, -95.0f);
    addAndMakeVisible(knob);
}

void SendSlot::resized()
{
    knob.setBounds(sendKnobBounds(getWidth(), getHeight()));
}

void SendSlot::paint(juce::Graphics& g)
{
    // The band row is never drawn hovered.
    paintRowBackground(g, *this, false);
    g.setFont(EnsembloLookAndFeel::font(10.5f, false));
    g.setColour(on ? Colours_::text : Colours_::textFaint);
    // The label fills from x 2 up to the knob's left edge.
    g.drawFittedText(pre ? "Band (pre)" : "Band", juce::Rectangle<int>(2, 0, knob.getX() - 2, getHeight()),
                     juce::Justification::centred, 1, 0.7f);
}

void SendSlot::mouseUp(const juce::MouseEvent& e)
{
    // Only releases left of the knob open the menu; releases on the knob stay with the slider.
    if (getLocalBounds().contains(e.getPosition()) && e.x < knob.getX() && onClick)
        onClick();
}

//==============================================================================

AuxSendSlot::AuxSendSlot()
{
    KeyboardFocus::reachableByTab(*this);
    knob.setComponentID("knob");
    // The aux knob's silent level is −59.95 dB, not the band send's −95 dB.
    styleSendKnob(knob, juce::Colour(0xff7fb8f0), "Send ", 0.0f, -59.95f);
    // Added hidden, so the row shows no knob until something makes it visible.
    addChildComponent(knob);
    // a right-click on the knob still opens the send's menu
    knob.addMouseListener(this, false);
}

void AuxSendSlot::resized()
{
    knob.setBounds(sendKnobBounds(getWidth(), getHeight()));
}

void AuxSendSlot::paint(juce::Graphics& g)
{
    const bool hovered = isMouseOverOrDragging(true);
    paintRowBackground(g, *this, hovered);
    g.setFont(EnsembloLookAndFeel::font(10.5f, false));
    const auto textArea = juce::Rectangle<int>(4, 0, knob.getX() - 5, getHeight());
    // With no bus the row paints only the background, plus "+ Send" while hovered.
    if (!hasBus)
    {
        if (hovered)
        {
            g.setColour(Colours_::textDim);
            g.drawFittedText("+ Send", getLocalBounds().reduced(3, 0), juce::Justification::centred, 1, 0.8f);
        }
        return;
    }
    g.setColour(inactive ? Colours_::textFaint : juce::Colour(0xff9fcbf5));
    g.drawFittedText(busText + (pre ? " pre" : ""), textArea, juce::Justification::centredLeft, 1, 0.7f);
    // The strike-through runs at mid-height from x 7 to the text area's right; jmax stops a
    // negative width when the knob sits far left.
    if (inactive)
        g.fillRect(7, getHeight() / 2, juce::jmax(0, textArea.getRight() - 7), 1);
}

void AuxSendSlot::mouseUp(const juce::MouseEvent& e)
{
    // Releases may arrive from the knob through the mouse listener, so the position is first
    // converted to this row's coordinates.
    const auto at = e.getEventRelativeTo(this).getPosition();
    if (!getLocalBounds().contains(at) || !onClick)
        return;
    // A release counts as on the knob if the knob sent it or if it lands inside the visible knob;
    // a plain release there is left to the slider, a pop-up release still opens the menu.
    const bool onKnob = e.eventComponent == &knob || (knob.isVisible() && knob.getBounds().contains(at));
    if (!onKnob || e.mods.isPopupMenu())
        onClick();
}

bool SendSlot::keyPressed(const juce::KeyPress& key)
{
    return openMenuKey(key, onClick);
}

bool AuxSendSlot::keyPressed(const juce::KeyPress& key)
{
    return openMenuKey(key, onClick);
}

std::unique_ptr<juce::AccessibilityHandler> pressableHandler(juce::Component& c,
                                                             std::function<void()>& onPress)
{
    // The callback is captured by reference, so the function assigned at press time is the one
    // called and it must outlive the handler.
    return std::make_unique<juce::AccessibilityHandler>(
        c, juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction(juce::AccessibilityActionType::press,
                                               [&onPress]
                                               {
                                                   if (onPress)
                                                       onPress();
                                               }));
}

std::unique_ptr<juce::AccessibilityHandler> SendSlot::createAccessibilityHandler()
{
    return pressableHandler(*this, onClick);
}

std::unique_ptr<juce::AccessibilityHandler> AuxSendSlot::createAccessibilityHandler()
{
    return pressableHandler(*this, onClick);
}

} // namespace kt
