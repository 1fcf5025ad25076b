#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt::KeyboardFocus
{

/** Makes a control a stop for Tab and Shift-Tab. A mouse click on it does not take the keyboard
    there, so after dragging a fader or knob the program's keys (Space, M, S, the arrows) still do
    what they do everywhere else. Message thread. */
inline void reachableByTab(juce::Component& c)
{
    c.setWantsKeyboardFocus(true);
    c.setMouseClickGrabsKeyboardFocus(false);
}

/** Return presses the control that has the keyboard. */
inline bool isPress(const juce::KeyPress& key)
{
    return key.isKeyCode(juce::KeyPress::returnKey) && !key.getModifiers().isAnyModifierKeyDown();
}

/** Shift-F10 opens the menu of the control that has the keyboard, as on the rest of the desktop. */
inline bool isMenu(const juce::KeyPress& key)
{
    return key == juce::KeyPress(juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0);
}

} // namespace kt::KeyboardFocus
