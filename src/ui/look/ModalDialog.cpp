#include "ui/look/ModalDialog.h"

#include "ui/look/Palette.h"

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
    if (window != nullptr)
        if (auto* shown = window->getContentComponent())
            shown->grabKeyboardFocus();
    return window;
}

void ModalDialog::close(juce::Component& content)
{
    if (auto* window = content.findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState(0);
}

} // namespace kt
