#include "ui/look/WindowFocus.h"

namespace kt
{
namespace
{
bool canTakeKeys(const juce::Component& c)
{
    return c.isShowing() && c.isEnabled() && c.getWantsKeyboardFocus();
}

juce::TextEditor* asTypingField(juce::Component* c)
{
    auto* field = dynamic_cast<juce::TextEditor*>(c);
    return field != nullptr && !field->isReadOnly() ? field : nullptr;
}

/** The window's own content: what a player means by "the window". */
juce::Component* contentOf(juce::Component& window)
{
    if (auto* resizable = dynamic_cast<juce::ResizableWindow*>(&window))
        return resizable->getContentComponent();
    return nullptr;
}
} // namespace

WindowFocus::WindowFocus(juce::ApplicationCommandManager& c) : commands(c)
{
    juce::Desktop::getInstance().addFocusChangeListener(this);
    startTimer(250);
}

WindowFocus::~WindowFocus()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    for (auto& r : remembered)
        if (r.window != nullptr)
            r.window->removeKeyListener(this);
}

juce::Component* WindowFocus::firstControl(juce::Component& content)
{
    // a window that takes its keys itself (the main window's program keys, New Tracks' choice of
    // track type) before its parts
    if (canTakeKeys(content))
        return &content;

    // in Tab order, the order a player reads the window in
    juce::KeyboardFocusTraverser order;
    std::vector<juce::Component*> controls;
    for (auto* c : order.getAllComponents(&content))
        if (canTakeKeys(*c))
            controls.push_back(c);

    for (auto* c : controls)
        if (auto* field = asTypingField(c); field != nullptr && field->isEmpty())
            return c;
    for (auto* c : controls)
        if (asTypingField(c) != nullptr)
            return c;
    return controls.empty() ? nullptr : controls.front();
}

bool WindowFocus::giveToFirstControl(juce::Component& content)
{
    auto* first = firstControl(content);
    if (first == nullptr)
        return false;
    first->grabKeyboardFocus();
    if (auto* field = asTypingField(first))
        field->selectAll(); // typing replaces what is proposed
    return first->hasKeyboardFocus(false);
}

WindowFocus::Remembered& WindowFocus::entryFor(juce::Component& window)
{
    for (auto& r : remembered)
        if (r.window == &window)
            return r;
    // a window not seen before: the command keys reach the program from it too (the windows that
    // have gone meanwhile are forgotten)
    remembered.erase(std::remove_if(remembered.begin(), remembered.end(),
                                    [](const Remembered& r) { return r.window == nullptr; }),
                     remembered.end());
    remembered.push_back({ &window, nullptr });
    window.addKeyListener(this);
    return remembered.back();
}

void WindowFocus::activate(juce::Component& window, Remembered& entry)
{
    if (auto* control = entry.control.getComponent();
        control != nullptr && window.isParentOf(control) && canTakeKeys(*control))
        control->grabKeyboardFocus();
    else if (auto* content = contentOf(window))
        giveToFirstControl(*content);
}

void WindowFocus::globalFocusChanged(juce::Component* focused)
{
    if (focused == nullptr)
        return;
    readModifierKeysFromDesktop();
    auto* window = focused->getTopLevelComponent();
    if (window == nullptr || !isOurs(*window))
        return;
    auto& entry = entryFor(*window);
    auto* content = contentOf(*window);

    // The keyboard has come back to this window from another (one that closed, or the player
    // switched): the framework hands it to the window or its content, not to the control that had
    // it. Unless a click chose a place meanwhile, it goes back there.
    const bool cameBack = activeWindow.getComponent() != window;
    const int clicksNow = juce::Desktop::getInstance().getMouseButtonClickCounter();
    const bool clicked = clicksNow != clicks;
    activeWindow = window;
    clicks = clicksNow;
    auto* control = entry.control.getComponent();
    if (cameBack && !clicked && control != nullptr && control != focused
        && (focused == window || focused == content))
    {
        activate(*window, entry);
        return;
    }
    // The window itself has the keyboard, where no key does anything (it has just opened): hand it
    // on to its first control.
    if (focused == window)
    {
        activate(*window, entry);
        return;
    }
    entry.control = focused;
}

void WindowFocus::timerCallback()
{
    // The window manager may make a window of ours active without the framework taking notice
    // (it checks the desktop's focus as the event arrives, and the desktop may still be moving it
    // then): nothing inside has the keyboard, although the window is the active one.
    if (juce::Component::getCurrentlyFocusedComponent() != nullptr)
        return;
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow(i);
            window != nullptr && window->isShowing() && isOurs(*window)
            && !window->isCurrentlyBlockedByAnotherModalComponent())
            if (auto* peer = window->getPeer(); peer != nullptr && peer->isFocused())
            {
                readModifierKeysFromDesktop();
                activeWindow = window;
                activate(*window, entryFor(*window));
                return;
            }
}

bool WindowFocus::isOurs(const juce::Component& window)
{
    // our windows only: not pop-up menus, tooltips or a plug-in's own windows
    return window.isOnDesktop() && dynamic_cast<const juce::TopLevelWindow*>(&window) != nullptr;
}

bool WindowFocus::keyPressed(const juce::KeyPress& key, juce::Component* origin)
{
    // a modal question (a dialog, an alert) is answered before the program goes on
    if (origin == nullptr || origin->isCurrentlyModal(false))
        return false;
    return commands.getKeyMappings()->keyPressed(key, origin);
}

} // namespace kt
