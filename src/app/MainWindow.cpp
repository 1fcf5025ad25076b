#include "app/MainWindow.h"

#include "app/AppSettings.h"
#include "ui/EngineStatusPanel.h"

namespace kt
{
namespace
{
const juce::Colour windowColour { 0xff1c1c1e };
} // namespace

MainWindow::MainWindow(AudioEngine& engine)
    : juce::DocumentWindow(juce::JUCEApplication::getInstance()->getApplicationName(), windowColour,
                           juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    content = std::make_unique<EngineStatusPanel>(engine);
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
