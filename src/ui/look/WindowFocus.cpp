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
    // in Tab order, the order a player reads the window in
    juce::KeyboardFocusTraverser order;
    std::vector<juce::Component*> controls;
    if (canTakeKeys(content))
        controls.push_back(&content);
    for (auto* c : order.getAllComponents(&content))
        if (canTakeKeys(*c))
            controls.push_back(c);

    for (auto* c : controls)
        if (auto* field = asTypingField(c); field != nullptr && field->isEmpty())
            return c;
    for (auto* c : controls)
        if (asTypingField(c) != nullptr)
            return c;
    // a window that takes its keys itself (New Tracks' choice of track type) before its parts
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

void WindowFocus::watch(juce::Component& window)
{
    for (const auto& r : remembered)
        if (r.window == &window)
            return;
    remembered.erase(std::remove_if(remembered.begin(), remembered.end(),
                                    [](const Remembered& r) { return r.window == nullptr; }),
                     remembered.end());
    remembered.push_back({ &window, nullptr });
    window.addKeyListener(this);
}

void WindowFocus::globalFocusChanged(juce::Component* focused)
{
    if (focused == nullptr)
        return;
    readModifierKeysFromDesktop();
    auto* window = focused->getTopLevelComponent();
    // our windows only: not pop-up menus, tooltips or a plug-in's own windows
    if (window == nullptr || !window->isOnDesktop() || dynamic_cast<juce::TopLevelWindow*>(window) == nullptr)
        return;
    watch(*window);

    auto& entry = *std::find_if(remembered.begin(), remembered.end(),
                                [window](const Remembered& r) { return r.window == window; });
    auto* content = contentOf(*window);
    auto* control = entry.control.getComponent();
    const bool rememberedShows =
        control != nullptr && control != focused && window->isParentOf(control) && canTakeKeys(*control);

    // The keyboard has come back to this window from another (one that closed, or the player
    // switched): the framework hands it to the window or its content, not to the control that had
    // it. Unless a click chose a place meanwhile, it goes back there.
    const bool cameBack = activeWindow.getComponent() != window;
    const int clicksNow = juce::Desktop::getInstance().getMouseButtonClickCounter();
    const bool clicked = clicksNow != clicks;
    activeWindow = window;
    clicks = clicksNow;
    if (cameBack && !clicked && rememberedShows && (focused == window || focused == content))
    {
        control->grabKeyboardFocus();
        return;
    }
    if (focused != window)
    {
        entry.control = focused;
        return;
    }

    // The window itself has the keyboard, where no key does anything (it has just opened): hand it
    // to its first control. An alert window answers its own keys (Return, Escape and its buttons'
    // letters) and keeps them.
    if (content == nullptr)
        return;
    if (rememberedShows)
        control->grabKeyboardFocus();
    else
        giveToFirstControl(*content);
}

bool WindowFocus::keyPressed(const juce::KeyPress& key, juce::Component* origin)
{
    // a modal question (a dialog, an alert) is answered before the program goes on
    if (origin == nullptr || origin->isCurrentlyModal(false))
        return false;
    return commands.getKeyMappings()->keyPressed(key, origin);
}

} // namespace kt
