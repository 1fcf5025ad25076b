#include "app/MainWindow.h"

#include "app/AppSettings.h"
#include "app/MainComponent.h"
#include "ui/Commands.h"
#include "ui/look/Palette.h"

namespace kt
{
MainWindow::MainWindow(AudioEngine& engine)
    : juce::DocumentWindow("Ensemblo", Colours_::window, juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    // When the desktop gives the window the keyboard (as it first shows it, or as the player comes
    // back to it), the keyboard goes to the content, which holds the program's keys, or stays with
    // the control inside that had it; never to the window itself, where no key does anything.
    setWantsKeyboardFocus(false);
    content = std::make_unique<MainComponent>(engine, *AppSettings::get());
    windowFocus = std::make_unique<WindowFocus>(getCommandManager());
    setContentNonOwned(content.get(), true);
    setResizable(true, false);
    setResizeLimits(minWidth, minHeight, maxSize, maxSize);

    const auto state = AppSettings::get()->getValue(SettingKeys::windowState);
    if (state.isEmpty() || !restoreWindowStateFromString(state))
    {
        juce::Rectangle<int> area { 0, 0, 1560, 980 };
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            area = display->userArea;
        const auto size = defaultSizeFor(area);
        centreWithSize(size.x, size.y);
    }
}

MainWindow::~MainWindow()
{
    AppSettings::get()->setValue(SettingKeys::windowState, getWindowStateAsString());
    windowFocus.reset();
    content->menuBar.setModel(nullptr);
    clearContentComponent();
    content.reset();
}

juce::Point<int> MainWindow::defaultSizeFor(juce::Rectangle<int> userArea)
{
    return { juce::jmin(userArea.getWidth(), 1560) - 60, juce::jmin(userArea.getHeight(), 980) - 60 };
}

void MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void MainWindow::handleExternalOpen(const juce::String& commandLine)
{
    content->handleExternalOpen(commandLine);
}

} // namespace kt
