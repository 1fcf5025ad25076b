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
    /** Follows the desktop's accessibility switch: serves the windows at once when accessibility is
        on (the session's accessibility bus says it is enabled, or a screen reader runs), or later,
        when it is turned on (a screen reader started after the program). Until then nothing is
        loaded or run: an idle connection to the session bus waits for the switch. nullptr without a
        session bus, and with NO_AT_BRIDGE=1 in the environment, which keeps it off as it does for
        the desktop's other programs. Blocks for at most about two seconds while the bus starts the
        accessibility bus launcher. */
    static std::unique_ptr<AccessibilityBridge> startForDesktop();

    ~AccessibilityBridge();

    AccessibilityBridge(const AccessibilityBridge&) = delete;
    AccessibilityBridge& operator=(const AccessibilityBridge&) = delete;

    /** True once the windows are served on the accessibility bus. */
    bool isServing() const noexcept;

    /** Looks for changes now instead of at the next tick (for a caller that just changed
        something it wants heard at once). */
    void checkForChanges();

    struct Impl;
    class Watch;

private:
    AccessibilityBridge();
    void serve();

    std::unique_ptr<Watch> watch;
    std::unique_ptr<Impl> impl;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace kt
