/*
 * Runs a virtual X display with a window manager for GUI tests, and drives and inspects it. The
 * constructor starts Xvfb with a pipe on which Xvfb reports its display number. It then starts
 * openbox on that display and waits until openbox announces itself on the root window. Queries go
 * through askServer, which opens a short-lived connection and ignores X errors meanwhile. The
 * input methods inject events through the XTest extension over connections of their own. The
 * destructor stops the window manager before the server.
 */
#include "XvfbServer.h"

#include "TempDir.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kt::test
{

XvfbServer::XvfbServer(int width, int height)
{
    int fds[2];
    if (::pipe(fds) != 0) // inherited by Xvfb: it writes its display number there when ready
        return;

    TestProcess::Options o;
    o.args = { "Xvfb",      "-displayfd", std::to_string(fds[1]),
               "-nolisten", "tcp",        "-noreset",
               "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24" };
    o.outputFile = TempDir::sharedRoot() + "/xvfb-" + std::to_string(::getpid()) + ".log";
    process = std::make_unique<TestProcess>(o);
    ::close(fds[1]);

    // The write end was closed in this process, so read sees end of file if Xvfb exits without
    // writing. The number is read one byte at a time, polling in 200 ms steps for at most 15
    // seconds.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (process->started() && std::chrono::steady_clock::now() < deadline)
    {
        pollfd p { fds[0], POLLIN, 0 };
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char c = 0;
        // A read error, end of file or the newline ends the loop; "99\n" would give display ":99".
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);

    // Without a number no window manager starts, and display is left as it was.
    if (number.empty())
        return;
    display = ":" + number;

    // the window manager, as on a desktop; its own configuration folder in the test's HOME
    TestProcess::Options wm;
    wm.args = { "openbox", "--sm-disable" };
    wm.env["DISPLAY"] = display;
    wm.outputFile = TempDir::sharedRoot() + "/openbox-" + number + ".log";
    windowManager = std::make_unique<TestProcess>(wm);
    // The wait's result is not checked; a window manager that never appears only delays the
    // constructor by up to 15 seconds.
    waitUntil([this] { return hasWindowManager(); }, std::chrono::seconds(15));
}

XvfbServer::~XvfbServer()
{
    // Each process gets SIGTERM, then SIGKILL if it has not ended within 5 seconds. A final wait
    // reaps it, so TestProcess's destructor finds the exit already collected.
    if (windowManager && windowManager->isRunning())
    {
        windowManager->signal(SIGTERM);
        if (!windowManager->waitForExit(std::chrono::seconds(5)))
            windowManager->signal(SIGKILL);
        windowManager->waitForExit(std::chrono::seconds(5));
    }
    if (process && process->isRunning())
    {
        process->signal(SIGTERM);
        if (!process->waitForExit(std::chrono::seconds(5)))
            process->signal(SIGKILL);
        process->waitForExit(std::chrono::seconds(5));
    }
}

namespace
{
// The window with that title (WM_NAME, compared as raw bytes: a plain ASCII title reads the same
// in whichever text encoding it was stored), at any depth under `window`; 0 when there is none.
Window findWindow(Display* dpy, Window window, const std::string& title)
{
    XTextProperty name {};
    // XGetWMName returns non-zero on success, and the value it allocates must be freed with XFree.
    if (XGetWMName(dpy, window, &name) != 0 && name.value != nullptr)
    {
        // For an 8-bit property nitems counts bytes, and the whole name must match the title
        // exactly.
        const bool same = title == std::string((const char*) name.value, name.nitems);
        XFree(name.value);
        if (same)
            return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A failed query, for example on a window destroyed meanwhile, ends this branch with 0.
    if (XQueryTree(dpy, window, &root, &parent, &children, &count) == 0)
        return 0;
    Window found = 0;
    // The search is depth-first over the children in the order XQueryTree lists them, and stops at
    // the first match.
    for (unsigned i = 0; i < count && found == 0; ++i)
        found = findWindow(dpy, children[i], title);
    if (children != nullptr)
        XFree(children);
    return found;
}

// A window that goes away while the tree is walked is not an error worth stopping for.
int ignoreXError(Display*, XErrorEvent*)
{
    // Xlib ignores the handler's return value; the error is simply dropped.
    return 0;
}

/** Asks the server something over a connection of its own, ignoring errors from windows that go
    away meanwhile; `fallback` when the server cannot be reached. */
template <typename Result, typename Query>
Result askServer(const std::string& display, Result fallback, Query&& query)
{
    auto* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr)
        return fallback;
    // Xlib's error handler is process-wide, so it applies to every connection until it is
    // restored.
    auto* const previous = XSetErrorHandler(ignoreXError);
    Result result = query(dpy);
    // XSync before restoring makes errors from the query's requests arrive while ignoreXError is
    // still installed.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    return result;
}

/** The window a property of the root window names (one the window manager keeps), 0 when none. */
Window rootWindowProperty(Display* dpy, const char* property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window window = 0;
    // Only one item is requested. Xlib returns 32-bit property data as an array of long, so the
    // value is read as unsigned long.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, property, False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data)
            == Success
        && count == 1 && data != nullptr)
        window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr)
        XFree(data);
    return window;
}

// The title of a window, or of the nearest window up the tree that has one (the keyboard may be
// on a window inside a client's).
std::string titleAbove(Display* dpy, Window w)
{
    // The walk stops at None, PointerRoot and the root window, so the root's own name is never
    // returned.
    for (; w != 0 && w != PointerRoot && w != DefaultRootWindow(dpy);)
    {
        XTextProperty name {};
        if (XGetWMName(dpy, w, &name) != 0 && name.value != nullptr)
        {
            std::string title((const char*) name.value, name.nitems);
            XFree(name.value);
            return title;
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // XQueryTree is used for the parent; the child list it allocates is not needed and is
        // freed.
        if (XQueryTree(dpy, w, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            XFree(children);
        w = parent;
    }
    return {};
}
} // namespace

bool XvfbServer::hasWindowManager() const
{
    // a window manager that follows the desktop's conventions names its check window on the root
    return askServer(display, false,
                     [](Display* dpy) { return rootWindowProperty(dpy, "_NET_SUPPORTING_WM_CHECK") != 0; });
}

std::string XvfbServer::focusedWindowTitle() const
{
    return askServer(display, std::string(),
                     [](Display* dpy)
                     {
                         Window focused = 0;
                         int revert = 0;
                         XGetInputFocus(dpy, &focused, &revert);
                         return titleAbove(dpy, focused);
                     });
}

std::string XvfbServer::activeWindowTitle() const
{
    // Reads the client the window manager names as active, which is not necessarily the X keyboard
    // focus.
    return askServer(display, std::string(),
                     [](Display* dpy)
                     { return titleAbove(dpy, rootWindowProperty(dpy, "_NET_ACTIVE_WINDOW")); });
}

bool XvfbServer::hasWindowNamed(const std::string& title) const
{
    return askServer(display, false,
                     [&](Display* dpy) { return findWindow(dpy, DefaultRootWindow(dpy), title) != 0; });
}

juce::Rectangle<int> XvfbServer::windowBounds(const std::string& title) const
{
    return askServer(
        display, juce::Rectangle<int>(),
        [&](Display* dpy)
        {
            juce::Rectangle<int> bounds;
            // Bounds stay empty unless the window is found and viewable. The position is the
            // window's origin translated to root coordinates.
            if (const auto window = findWindow(dpy, DefaultRootWindow(dpy), title))
            {
                XWindowAttributes attrs {};
                Window child = 0;
                int x = 0, y = 0;
                if (XGetWindowAttributes(dpy, window, &attrs) != 0
                    && XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child) != 0
                    && attrs.map_state == IsViewable)
                    bounds = { x, y, attrs.width, attrs.height };
            }
            return bounds;
        });
}

void XvfbServer::click(int x, int y) const
{
    if (auto* dpy = XOpenDisplay(display.c_str()))
    {
        // Moves to the point, then presses and releases button 1 there. XSync makes sure the
        // server has the events before the connection closes.
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
}

void XvfbServer::holdKey(unsigned long keySymbol, bool down) const
{
    if (auto* dpy = XOpenDisplay(display.c_str()))
    {
        // down selects press or release, so a key stays held until a second call with false.
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keySymbol), down ? True : False, CurrentTime);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
}

XvfbServer::ForeignWindow::ForeignWindow(const XvfbServer& server, const std::string& title)
{
    auto* dpy = XOpenDisplay(server.getDisplay().c_str());
    if (dpy == nullptr)
        return;
    connection = dpy;
    window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 40, 40, 400, 300, 0, 0, 0x202020);
    XStoreName(dpy, window, title.c_str());
    XSelectInput(dpy, window, KeyPressMask | KeyReleaseMask);
    XMapRaised(dpy, window);
    XSync(dpy, False);
}

XvfbServer::ForeignWindow::~ForeignWindow()
{
    if (auto* dpy = (Display*) connection)
    {
        // The window is destroyed and synced on its own connection before that connection closes.
        XDestroyWindow(dpy, window);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
}

void XvfbServer::movePointer(int x, int y) const
{
    if (auto* dpy = XOpenDisplay(display.c_str()))
    {
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
}

void XvfbServer::pressKeys(const std::vector<unsigned long>& keySymbols) const
{
    if (auto* dpy = XOpenDisplay(display.c_str()))
    {
        // Presses every key in order, then releases them in reverse: {Control_L, s} gives Ctrl
        // down, s down, s up, Ctrl up.
        for (const auto symbol : keySymbols)
            XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, symbol), True, CurrentTime);
        for (auto it = keySymbols.rbegin(); it != keySymbols.rend(); ++it)
            XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, *it), False, CurrentTime);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
}

void XvfbServer::typeText(const std::string& text) const
{
    if (auto* dpy = XOpenDisplay(display.c_str()))
    {
        const auto shift = XKeysymToKeycode(dpy, XK_Shift_L);
        for (const char c : text)
        {
            // the key symbols of printable ASCII are the characters themselves
            const auto symbol = (KeySym) (unsigned char) c;
            // Characters with no key in the current keymap are skipped.
            const auto code = XKeysymToKeycode(dpy, symbol);
            if (code == 0)
                continue;
            // A character whose key has a different unshifted symbol is typed with Shift_L held;
            // 'A' on the 'a' key is one example.
            const bool shifted = XkbKeycodeToKeysym(dpy, code, 0, 0) != symbol;
            if (shifted)
                XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
            XTestFakeKeyEvent(dpy, code, True, CurrentTime);
            XTestFakeKeyEvent(dpy, code, False, CurrentTime);
            if (shifted)
                XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
            // Each character's events are flushed and acknowledged before the next character is
            // sent.
            XSync(dpy, False);
        }
        XCloseDisplay(dpy);
    }
}

juce::Image XvfbServer::screenshot() const
{
    return grab(display);
}

juce::Image XvfbServer::grab(const std::string& displayName, juce::Rectangle<int> area)
{
    // An empty name opens the display named by the DISPLAY variable.
    auto* dpy = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (dpy == nullptr)
        return {};
    XSync(dpy, False);

    const auto root = DefaultRootWindow(dpy);
    // An empty area means the whole root window, starting at (0, 0).
    if (area.isEmpty())
    {
        XWindowAttributes attrs;
        XGetWindowAttributes(dpy, root, &attrs);
        area = { attrs.width, attrs.height };
    }

    juce::Image result;
    if (auto* xi = XGetImage(dpy, root, area.getX(), area.getY(), (unsigned) area.getWidth(),
                             (unsigned) area.getHeight(), AllPlanes, ZPixmap))
    {
        // The image is not cleared, since the loop below writes every pixel.
        result = juce::Image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        const juce::Image::BitmapData bits(result, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                // Red, green and blue come from bits 16–23, 8–15 and 0–7 of each pixel value.
                const auto pixel = XGetPixel(xi, x, y);
                bits.setPixelColour(x, y,
                                    juce::Colour((juce::uint8)((pixel >> 16) & 0xff),
                                                 (juce::uint8)((pixel >> 8) & 0xff),
                                                 (juce::uint8)(pixel & 0xff)));
            }
        XDestroyImage(xi);
    }
    XCloseDisplay(dpy);
    return result;
}

std::string XvfbServer::saveArtifact(const juce::Image& image, const std::string& name)
{
    // ENSEMBLO_TEST_ARTIFACTS names the folder when the tests are built. An existing file of the
    // same name is deleted first, because FileOutputStream writes after an existing file's
    // contents.
    const juce::File dir(ENSEMBLO_TEST_ARTIFACTS);
    dir.createDirectory();
    const auto file = dir.getChildFile(juce::String(name) + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, out);
    // The path is returned even when the file could not be written.
    return file.getFullPathName().toStdString();
}

int countDifferentPixels(const juce::Image& a, const juce::Image& b)
{
    // Images that are invalid or differ in size count as entirely different, giving a's width
    // times height.
    if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    int differing = 0;
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour(x, y) != db.getPixelColour(x, y))
                ++differing;
    return differing;
}

} // namespace kt::test
