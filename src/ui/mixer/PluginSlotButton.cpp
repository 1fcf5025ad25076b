/*
 * A plug-in slot button that paints its own face and turns mouse releases, keys and screen-reader
 * actions into one of three callbacks. mouseUp chooses a callback from the modifiers and where the
 * release lands, and paint highlights the matching left and right zones with the same x limits, so
 * the two must change together. Any callback may be empty; every path checks before calling.
 */
#include "ui/mixer/PluginSlotButton.h"

#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Icons.h"
#include "ui/look/KeyboardFocus.h"
#include "ui/look/Palette.h"

namespace kt
{

PluginSlotButton::PluginSlotButton()
{
    KeyboardFocus::reachableByTab(*this);
}

bool PluginSlotButton::keyPressed(const juce::KeyPress& key)
{
    // Return-style presses map to onClick, the menu key to onMenu; a key with no action, or whose
    // callback is empty, returns false so it passes on.
    auto* action = KeyboardFocus::isPress(key) ? &onClick : KeyboardFocus::isMenu(key) ? &onMenu : nullptr;
    if (action == nullptr || !*action)
        return false;
    (*action)();
    return true;
}

void PluginSlotButton::mouseUp(const juce::MouseEvent& e)
{
    // A release outside the button, as after dragging away, does nothing.
    if (!getLocalBounds().contains(e.getPosition()))
        return;
    const auto call = [](const std::function<void()>& f)
    {
        if (f)
            f();
    };
    // a pop-up click: the right button, or the left one with Ctrl on an empty slot
    if (e.mods.isPopupMenu())
    {
        call(onMenu);
        return;
    }
    // An empty slot has no zones: any plain click calls onClick.
    if (!filled)
    {
        call(onClick);
        return;
    }
    // Ctrl-click bypasses (Alt-click moves windows on many Linux desktops)
    if (e.mods.isCtrlDown() || e.mods.isAltDown() || e.x < 16)
        call(onBypass);
    else if (e.x > getWidth() - 14)
        call(onMenu);
    else
        call(onClick);
}

void PluginSlotButton::paint(juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const bool over = isMouseOver(true);
    const auto mouse = getMouseXYRelative();

    if (filled)
    {
        // Colour precedence: latency-skipped over bypassed over the normal plug-in colour; an open
        // window then brightens whichever was chosen.
        auto base = latencySkipped ? Colours_::slotLatency
                    : bypassed     ? Colours_::slotBypass
                                   : Colours_::slotPlugin;
        if (windowOpen)
            base = base.brighter(0.15f);
        // Insetting by half a pixel keeps the 1 px outline inside the bounds.
        const juce::Rectangle<float> r(1.0f, 0.5f, w - 2.0f, h - 1.0f);
        g.setGradientFill(
            juce::ColourGradient(base.brighter(0.06f), 0.0f, 0.0f, base.darker(0.12f), 0.0f, h, false));
        g.fillRoundedRectangle(r, 3.0f);
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 0x80));
        g.drawRoundedRectangle(r, 3.0f, 1.0f);

        auto nameArea = getLocalBounds().reduced(3, 0);
        // The zone icons appear only while hovered, and the name then gives up 14 px on the left
        // and 12 px on the right to clear them.
        if (over)
        {
            // These limits mirror mouseUp, so the icon lit white is the action a click there
            // takes; e.g. on a 70 px slot, the right zone starts past x 56.
            const bool inLeft = mouse.x <= 15, inRight = mouse.x > getWidth() - 14;
            Icons::draw(g, "power", { 5.0f, 2.5f, juce::jmin(12.0f, w), h - 4.0f },
                        inLeft ? juce::Colours::white : Colours_::text.withAlpha((juce::uint8) 0xb2));
            // The chevron is centred 7 px in from the right edge, inside the 14 px menu zone.
            const float cx = w - 7.0f, cy = h / 2.0f;
            juce::Path chevron;
            chevron.startNewSubPath(cx - 3.0f, cy - 1.5f);
            chevron.lineTo(cx, cy + 1.5f);
            chevron.lineTo(cx + 3.0f, cy - 1.5f);
            g.setColour(inRight ? juce::Colours::white : Colours_::text.withAlpha((juce::uint8) 0xb2));
            g.strokePath(chevron, juce::PathStrokeType(1.3f));
            nameArea = nameArea.withTrimmedLeft(14).withTrimmedRight(12);
        }
        // A bypassed plug-in's name is dimmed; otherwise it is white on any face colour.
        g.setColour(bypassed ? Colours_::text.withAlpha((juce::uint8) 0x8c) : juce::Colours::white);
        g.setFont(EnsembloLookAndFeel::font(11.0f, false));
        // One line only; the text may shrink to 0.8 of its width before it is cut short.
        g.drawFittedText(pluginName, nameArea, juce::Justification::centred, 1, 0.8f);
        return;
    }

    const juce::Rectangle<float> r(0.5f, 0.5f, w - 1.0f, h - 1.0f);
    g.setColour(over ? Colours_::slot.brighter(0.07f) : Colours_::slot);
    g.fillRoundedRectangle(r, 3.0f);
    g.setColour(Colours_::slotEdge);
    g.drawRoundedRectangle(r, 3.0f, 1.0f);
    // hovered: what a click does; otherwise the caption (nothing on an empty insert)
    const juce::String text = over ? juce::String(isInstrumentSlot ? "Instrument" : "+") : caption;
    g.setColour(over ? Colours_::textDim : Colours_::textFaint);
    g.setFont(EnsembloLookAndFeel::font(10.5f, false));
    g.drawFittedText(text, getLocalBounds().reduced(3, 0), juce::Justification::centred, 1, 0.8f);
}

std::unique_ptr<juce::AccessibilityHandler> PluginSlotButton::createAccessibilityHandler()
{
    // a screen reader presses it as a click, and can open its menu
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions()
            .addAction(juce::AccessibilityActionType::press,
                       [this]
                       {
                           if (onClick)
                               onClick();
                       })
            .addAction(juce::AccessibilityActionType::showMenu,
                       [this]
                       {
                           if (onMenu)
                               onMenu();
                       }));
}

} // namespace kt
