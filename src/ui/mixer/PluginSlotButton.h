#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kt
{

/**
    One plug-in slot of a strip: empty ("+", or a caption such as an input's name), or a plug-in's
    name on a coloured face — blue, grey when bypassed, amber when low-latency mode skips it,
    lighter while its window is open. On a filled slot the left zone (or Ctrl-click) bypasses, the
    right zone and a right-click open the slot's menu, the rest opens the plug-in. Message thread.
*/
class PluginSlotButton : public juce::Component, public juce::SettableTooltipClient
{
public:
    std::function<void()> onClick, onBypass, onMenu;

    bool isInstrumentSlot = false;
    juce::String caption, pluginName;
    bool filled = false, bypassed = false, latencySkipped = false, windowOpen = false;

    PluginSlotButton();

    void mouseUp(const juce::MouseEvent&) override;
    /** Return does what a click does; Shift-F10 opens the slot's menu. */
    bool keyPressed(const juce::KeyPress&) override;
    void mouseMove(const juce::MouseEvent&) override { repaint(); }
    void mouseExit(const juce::MouseEvent&) override { repaint(); }
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

} // namespace kt
