#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kt
{

/**
    Shows the program's windows to screen readers on a Linux desktop, through the desktop's
    accessibility bus (AT-SPI 2). Every window that is on the screen (the main window, dialogs and
    sheets, Preferences, the EQ editor, the tuner, plug-in windows, alerts, pop-up menus) is
    published with what the components' `juce::AccessibilityHandler`s describe: roles, names,
    descriptions and states; actions to press, toggle and open menus; the values of faders, knobs
    and sliders; the texts of fields, labels and logs. Changes (keyboard focus, values, texts,
    states, windows opening and closing) are sent as the accessibility events screen readers
    listen to.

    The ATK tree is served by the desktop's ATK-to-AT-SPI bridge; its D-Bus traffic is handled on
    the message thread, woken by the sockets it listens on. Changes are found by comparing what the
    handlers say every 100 ms with what they said before, only while the bridge runs. Nothing here
    touches the audio thread.

    Message thread only.
*/
class AccessibilityBridge
{
public:
    /** A running bridge when the desktop's accessibility is on (the session's accessibility bus
        answers and says it is enabled, or a screen reader runs), else nullptr: then nothing is
        loaded, nothing runs and nothing is left open. NO_AT_BRIDGE=1 in the environment keeps it off,
        as it does for the desktop's other programs. */
    static std::unique_ptr<AccessibilityBridge> startIfWanted();

    /** Whether the session asks for accessibility: false without a session bus, when the
        accessibility bus does not answer, or when it says accessibility is off. Blocks for at most
        about a second while the bus answers. */
    static bool isAccessibilityWanted();

    ~AccessibilityBridge();

    AccessibilityBridge(const AccessibilityBridge&) = delete;
    AccessibilityBridge& operator=(const AccessibilityBridge&) = delete;

    /** Looks for changes now instead of at the next tick (for a caller that just changed
        something it wants heard at once). */
    void checkForChanges();

    struct Impl;

private:
    AccessibilityBridge();
    std::unique_ptr<Impl> impl;
};

} // namespace kt
