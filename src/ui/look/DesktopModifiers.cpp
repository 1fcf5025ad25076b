// The one place the program asks the X server itself about the keyboard, so the X headers (and
// their macros) stay out of every other file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ui/look/WindowFocus.h"

namespace kt
{

void WindowFocus::readModifierKeysFromDesktop()
{
    // The framework follows Shift, Ctrl and Alt by their presses and releases in its own windows.
    // A release that happened elsewhere (Alt of Alt-F4 let go after the window manager closed our
    // window) leaves it believing the key is still down, and every later key would carry it.
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    auto* display = system->getDisplay();
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x_ = 0, y_ = 0;
    unsigned int mask = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (x->xQueryPointer(display, x->xRootWindow(display, x->xDefaultScreen(display)), &root, &child,
                             &rootX, &rootY, &x_, &y_, &mask)
            == False)
            return;
    }
    int keys = 0;
    if ((mask & ShiftMask) != 0)
        keys |= juce::ModifierKeys::shiftModifier;
    if ((mask & ControlMask) != 0)
        keys |= juce::ModifierKeys::ctrlModifier;
    if ((mask & Mod1Mask) != 0)
        keys |= juce::ModifierKeys::altModifier;
    juce::ModifierKeys::currentModifiers =
        juce::ModifierKeys::currentModifiers.withOnlyMouseButtons().withFlags(keys);
}

} // namespace kt
