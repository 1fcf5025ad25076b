#pragma once

#include "TestProcess.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <string>
#include <vector>

namespace kt::test
{

/** A real X server (Xvfb) on a free display, for tests that show windows, with a real window
    manager (openbox) on it as on a player's desktop: it frames, places and focuses the windows
    and gives the keyboard back when one closes. Screenshots are taken straight from the server.
    Stopped by the destructor. */
class XvfbServer
{
public:
    XvfbServer(int width = 1920, int height = 1080);
    ~XvfbServer();

    bool isRunning() const noexcept { return !display.empty(); }

    /** True once the window manager runs on the server. */
    bool hasWindowManager() const;

    /** ":N", the value for DISPLAY. */
    const std::string& getDisplay() const noexcept { return display; }

    /** True when a window with that title (WM_NAME) exists on the server, shown or not. */
    bool hasWindowNamed(const std::string& title) const;

    /** Where the window with that title is on the screen (empty when there is none). */
    juce::Rectangle<int> windowBounds(const std::string& title) const;

    /** Real input through the XTest extension, as a user's mouse and keyboard give it. */
    void click(int x, int y) const;
    /** Moves the pointer there, as a player's mouse would. */
    void movePointer(int x, int y) const;
    /** Presses the keys (X key symbols, e.g. XK_Control_L then XK_b) in order and releases them
        in reverse. */
    void pressKeys(const std::vector<unsigned long>& keySymbols) const;
    /** Presses (true) or lets go of (false) one key alone, e.g. to hold Alt while the keyboard
        moves to another window. */
    void holdKey(unsigned long keySymbol, bool down) const;
    /** Types plain text (letters, digits, blanks and the punctuation of one keyboard key each). */
    void typeText(const std::string& text) const;

    /** The title (WM_NAME) of the window that has the keyboard, as the window manager gave it
        (empty when none of the clients' windows has it). */
    std::string focusedWindowTitle() const;

    /** The title of the window the window manager holds active (_NET_ACTIVE_WINDOW): the one
        whose keys it takes as its own, Alt-F4 first. It can lag the keyboard's focus when a
        program moves the focus itself. */
    std::string activeWindowTitle() const;

    /** Another program's window on the desktop (a terminal, say), shown with that title while
        the object lives; the window manager gives it the keyboard as it appears. */
    class ForeignWindow
    {
    public:
        ForeignWindow(const XvfbServer& server, const std::string& title);
        ~ForeignWindow();
        ForeignWindow(const ForeignWindow&) = delete;
        ForeignWindow& operator=(const ForeignWindow&) = delete;

    private:
        void* connection = nullptr;
        unsigned long window = 0;
    };

    /** The whole screen as it is now (an invalid image when the server can't be read). */
    juce::Image screenshot() const;

    /** The pixels of an X server's screen in `area` (all of it when empty), as the server has them
        now: windows drawn by other code, such as a plug-in's editor, included. An empty
        `displayName` is the one this process uses. An invalid image when the server can't be read. */
    static juce::Image grab(const std::string& displayName, juce::Rectangle<int> area = {});

    /** Writes an image as PNG into the test artefacts folder; returns the file's path. */
    static std::string saveArtifact(const juce::Image& image, const std::string& name);

private:
    std::string display;
    std::unique_ptr<TestProcess> process, windowManager;
};

/** How many pixels differ between two images of the same size (all of them if sizes differ). */
int countDifferentPixels(const juce::Image& a, const juce::Image& b);

} // namespace kt::test
