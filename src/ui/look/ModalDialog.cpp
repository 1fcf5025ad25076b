#include "ui/look/ModalDialog.h"

#include "ui/look/Palette.h"
#include "ui/look/WindowFocus.h"

namespace kt
{

juce::DialogWindow* ModalDialog::launch(std::unique_ptr<juce::Component> content, const juce::String& title)
{
    juce::DialogWindow::LaunchOptions o;
    o.content.setOwned(content.release());
    o.dialogTitle = title;
    o.dialogBackgroundColour = Colours_::panel;
    o.escapeKeyTriggersCloseButton = true;
    o.useNativeTitleBar = true;
    o.resizable = false;
    auto* window = o.launchAsync();
    // The first field takes the typing; when the window manager has not made the window active
    // yet, this happens as it does (WindowFocus).
    if (window != nullptr)
        if (auto* shown = window->getContentComponent())
            WindowFocus::giveToFirstControl(*shown);
    return window;
}

void ModalDialog::close(juce::Component& content)
{
    if (auto* window = content.findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState(0);
}

} // namespace kt
