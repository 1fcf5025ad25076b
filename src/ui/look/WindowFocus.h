#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kt
{

/**
    The keyboard across the program's windows. On a desktop the window manager decides which
    window is active; this keeps the keyboard inside our windows in step with it:

    - Shift, Ctrl and Alt are read from the keyboard whenever the keyboard moves, so a modifier
      let go while another window was active (the Alt of Alt-F4) does not stick to later keys.
    - A window of ours that becomes active (a dialog opening, Preferences, the tuner, a plug-in
      window, the main window when another one closes) gives the keyboard to the control inside
      that last had it, or, the first time, to the control a player types into first (see
      `firstControl`). Without it the window itself would hold the keyboard, where no key does
      anything.
    - The program's command keys (Space, K, R, Alt-L, Ctrl-U, Ctrl-comma, ...) reach the command
      manager from every window of ours that is not a modal question, whenever the control that
      has the keyboard does not use the key itself: a text field keeps what it types.

    - A window of ours that the desktop made active while nothing inside it has the keyboard is
      noticed within a quarter of a second (the framework can miss the desktop's word of it).

    One lives as long as the main window. Message thread.
*/
class WindowFocus : private juce::FocusChangeListener, private juce::KeyListener, private juce::Timer
{
public:
    /** `commands` receives the keys that no control of a window used. */
    explicit WindowFocus(juce::ApplicationCommandManager& commands);
    ~WindowFocus() override;

    /** The control of `content` a player types into first: the content itself when it takes the
        keyboard (its keys are the window's), else its first empty text field, else its first text
        field, else its first control that takes the keyboard (in Tab order; shown, enabled and
        editable only). Nothing when there is none. */
    static juce::Component* firstControl(juce::Component& content);

    /** Gives the keyboard to `content`'s first control, a text field with its text selected.
        False when there is none or the window is not the active one yet. */
    static bool giveToFirstControl(juce::Component& content);

private:
    struct Remembered
    {
        juce::Component::SafePointer<juce::Component> window, control;
    };

    void globalFocusChanged(juce::Component* focused) override;
    void timerCallback() override;
    /** The keyboard to the window's remembered control, else to its first control. */
    void activate(juce::Component& window, Remembered& entry);
    /** The window's entry; a window not seen before gets one, and the command keys from it. */
    Remembered& entryFor(juce::Component& window);
    static bool isOurs(const juce::Component& window);
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    /** Sets the framework's idea of Shift, Ctrl and Alt to what the keyboard holds now (in
        DesktopModifiers.cpp). */
    static void readModifierKeysFromDesktop();

    std::vector<Remembered> remembered;
    juce::Component::SafePointer<juce::Component> activeWindow; ///< the window the keyboard was last in
    int clicks = 0; ///< the desktop's mouse clicks when the keyboard last moved
    juce::ApplicationCommandManager& commands;

    JUCE_DECLARE_NON_COPYABLE(WindowFocus)
};

} // namespace kt
