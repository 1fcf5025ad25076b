/*
 * Keeps at most one Preferences window alive, held by a function-local static owner that show,
 * getOpen, closeIfOpen and the close button all share. show creates the window on its first call;
 * after that it only switches the tab and brings the window forward, so a different engine passed
 * later is ignored while a window exists. Closing saves through the injected services, hides the
 * window, and destroys it on a later turn of the message loop rather than inside its own callback.
 */
#include "ui/settings/SettingsWindow.h"

#include "ui/look/Palette.h"

#include <memory>

namespace kt
{
namespace
{
// A function-local static, so every caller reaches the same owner, created on first use.
std::unique_ptr<SettingsWindow>& openWindow()
{
    static std::unique_ptr<SettingsWindow> window;
    return window;
}
} // namespace

SettingsServices SettingsWindow::services;

//==============================================================================

SettingsContent::SettingsContent(AudioEngine& engine, int tab)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), audio(engine), midi(engine), network(engine),
      plugins(engine), general(engine)
{
    // The General page asks for the folder each time it needs it, so a recordingsDir set in
    // services after construction is still seen.
    general.recordingsFolder = [] { return SettingsWindow::services.recordingsDir; };
    setTabBarDepth(40);
    addTab("Audio", Colours_::panel, &audio, false);
    addTab("MIDI", Colours_::panel, &midi, false);
    addTab("Network", Colours_::panel, &network, false);
    addTab("Plug-ins", Colours_::panel, &plugins, false);
    addTab("General", Colours_::panel, &general, false);
    // Out-of-range tab numbers clamp to the first or last page; for example, 7 opens General.
    setCurrentTabIndex(juce::jlimit(0, 4, tab));
    setSize(780, 620);
}

SettingsWindow::SettingsWindow(AudioEngine& engine, int tab)
    : juce::DocumentWindow("Preferences", Colours_::panel, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    content = new SettingsContent(engine, tab);
    // content stays a raw pointer for getContent, while the window owns it and deletes it.
    setContentOwned(content, true);
    setResizable(true, false);
    setResizeLimits(700, 520, 1400, 1100);
    centreWithSize(getWidth(), getHeight());
}

SettingsWindow& SettingsWindow::show(AudioEngine& engine, int tab)
{
    auto& window = openWindow();
    if (window == nullptr)
        window.reset(new SettingsWindow(engine, tab));
    else
        window->getContent().setCurrentTabIndex(juce::jlimit(0, 4, tab));
    window->setVisible(true);
    window->toFront(true);
    return *window;
}

SettingsWindow* SettingsWindow::getOpen()
{
    return openWindow().get();
}

void SettingsWindow::closeIfOpen()
{
    openWindow().reset();
}

void SettingsWindow::closeButtonPressed()
{
    if (services.saveSettings)
        services.saveSettings();
    setVisible(false);
    // Deleting the window inside its own close handler would destroy the object that is still
    // running, so the reset waits for a later message.
    juce::MessageManager::callAsync(
        []
        {
            // the same window as the one closed, unless it was opened again meanwhile
            if (auto* w = openWindow().get(); w != nullptr && !w->isVisible())
                openWindow().reset();
        });
}

} // namespace kt
