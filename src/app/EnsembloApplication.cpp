#include "app/EnsembloApplication.h"
#include "text/OutsideText.h"
#include "ui/Commands.h"

#include "app/AppSettings.h"
#include "app/DeviceStartup.h"
#include "app/HeadlessServer.h"
#include "app/InstanceChannel.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "app/Showcase.h"
#include "engine/AudioEngine.h"
#include "selftest/PluginTest.h"
#include "selftest/RoutingTest.h"
#include "ui/access/AccessibilityBridge.h"
#include "ui/eq/EQEditor.h"
#include "ui/mixer/ChannelStripComponent.h"
#include "ui/plugins/PluginWindow.h"
#include "ui/settings/SettingsWindow.h"

#include <cstdio>

namespace kt
{

EnsembloApplication::EnsembloApplication() = default;
EnsembloApplication::~EnsembloApplication() = default;

bool EnsembloApplication::moreThanOneInstanceAllowed()
{
    // The framework's own single-instance check on Linux takes one lock for every user of the
    // machine and cannot pass the command line on, so the entry point does it instead, per user
    // (InstanceChannel). By the time the framework asks, this process is allowed to run.
    return true;
}

void EnsembloApplication::initialise(const juce::String& given)
{
    // The command line's bytes are whatever the launcher passed.
    const auto commandLine = OutsideText::lenient(given);
    const auto request = CommandLineRequest::parse(commandLine);

    // The look needs the desktop, and the framework's desktop opens a connection to an X server
    // (":0" when DISPLAY is unset). A mode that shows nothing never makes one: a headless server
    // must not die when a desktop session it never asked for ends.
    if (request.needsDisplay())
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        lookAndFeelInstalled = true;
    }
    quitSignals = std::make_unique<QuitSignals>([this] { systemRequestedQuit(); });

    // A plain launch is the one instance (the entry point made sure); listen at once so that a
    // second launch is not kept waiting while the devices open.
    if (!CommandLineRequest::allowsSecondInstance(commandLine))
        instanceChannel = std::make_unique<InstanceChannel>(InstanceChannel::defaultFolder(),
                                                            [this](const juce::String& line)
                                                            { anotherInstanceStarted(line); });

    engine = std::make_unique<AudioEngine>(*AppSettings::get(), AppSettings::engineFolders());
    // no plug-in window outlives its plug-in
    ChannelStrip::onPluginWillBeDeleted = [](juce::AudioProcessor* p) { PluginWindow::closeFor(p); };
    // an EQ window never outlives its strip, whichever way the strip goes
    ChannelStrip::onStripWillBeDeleted = [](const ChannelStrip& s) { EQEditor::closeFor(&s.eq); };
    ChannelStripComponent::openEqWindow = [](AudioEngine& e, int stripId)
    {
        if (auto* s = e.findStrip(stripId))
            EQEditor::openWindow(s->eq, s->name);
    };
    ChannelStripComponent::closeEqWindow = [](const ChannelEQ& eq) { EQEditor::closeFor(&eq); };
    SettingsWindow::services = { [] { AppSettings::save(); }, AppSettings::getRecordingsDir() };

    if (request.mode == CommandLineMode::testRouting)
    {
        // Drives the mixer itself, without an audio device.
        commandLineMode = true;
        juce::MessageManager::callAsync([this] { runRoutingTest(*engine); });
        return;
    }

    if (request.mode == CommandLineMode::server)
    {
        // A jam server on its own: no device, no window; it runs until SIGTERM or SIGINT.
        commandLineMode = true;
        const auto arguments = HeadlessServer::argumentsAfterSwitch(getCommandLineParameterArray());
        if (const auto exitCode = HeadlessServer::start(engine->server, arguments))
        {
            setApplicationReturnValue(*exitCode);
            systemRequestedQuit();
        }
        return;
    }

    auto* settings = AppSettings::get();
    DeviceStartup::open(*engine, settings->getValue(SettingKeys::audioDeviceState));

    if (request.mode == CommandLineMode::testPlugin)
    {
        // On the audio device just opened; the test quits by itself.
        commandLineMode = true;
        const auto name = request.argument;
        juce::MessageManager::callAsync([this, name] { runPluginTest(*engine, name); });
        return;
    }

    if (request.mode == CommandLineMode::showcase || request.mode == CommandLineMode::snapshot)
    {
        // Pictures of a demo session into a folder; the player's session is not read or saved.
        commandLineMode = true;
        const auto folder = juce::File::isAbsolutePath(request.argument)
                                ? juce::File(request.argument)
                                : juce::File::getCurrentWorkingDirectory().getChildFile(request.argument);
        showcase = std::make_unique<Showcase>(
            *engine, *settings, folder,
            request.mode == CommandLineMode::showcase ? Showcase::Kind::showcase : Showcase::Kind::snapshot,
            [this](int exitCode)
            {
                setApplicationReturnValue(exitCode);
                systemRequestedQuit();
            });
        return;
    }

    // The last session; a missing, unreadable or foreign file is ignored.
    engine->restoreSessionFile(engine->getSessionFile());
    if (engine->getLocalStrips().empty())
        engine->addStrip(StripKind::Audio, AppSettings::firstTrackName(*settings), 0, false);

    // the interface size the player chose, on top of the desktop's scale
    GeneralPage::applyInterfaceSize(GeneralPage::storedInterfaceSize(*settings));

    // Only the window needs tooltips (and their timers): the command-line modes go without.
    tooltipWindow = std::make_unique<juce::TooltipWindow>();
    // Screen readers see the windows from the first one on when the desktop asks for them, or from
    // when a screen reader turns the desktop's accessibility on.
    accessibility = AccessibilityBridge::startForDesktop();
    mainWindow = std::make_unique<MainWindow>(*engine);
    mainWindow->setVisible(true);
    if (auto* content = mainWindow->getContentComponent())
        content->grabKeyboardFocus();
    if (commandLine.isNotEmpty())
        mainWindow->handleExternalOpen(commandLine);

    // The welcome sheet of a first start, once the window is up.
    juce::MessageManager::callAsync(
        [this]
        {
            if (mainWindow != nullptr)
                mainWindow->getMainComponent().firstRunIfNeeded();
        });
}

void EnsembloApplication::shutdown()
{
    accessibility.reset();
    instanceChannel.reset();
    showcase.reset();
    PluginWindow::closeFor(nullptr); // every plug-in window, before the plug-ins go
    EQEditor::closeFor(nullptr);
    SettingsWindow::closeIfOpen();

    if (engine != nullptr && !commandLineMode)
        engine->saveSession(); // and the device state

    mainWindow.reset();

    if (engine != nullptr)
        engine->shutdown();
    ChannelStrip::onPluginWillBeDeleted = nullptr;
    ChannelStrip::onStripWillBeDeleted = nullptr;
    ChannelStripComponent::openEqWindow = nullptr;
    ChannelStripComponent::closeEqWindow = nullptr;
    engine.reset();

    // Nothing writes settings any more. Closed here, while the framework's timer thread and
    // message manager still run: the file is a timer and a change broadcaster of theirs.
    AppSettings::close();
    deleteCommandManager();
    tooltipWindow.reset();
    if (lookAndFeelInstalled)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    quitSignals.reset();
}

void EnsembloApplication::systemRequestedQuit()
{
    if (engine != nullptr)
        engine->recorder.stop(); // the file is complete before anything else goes
    quit();
}

void EnsembloApplication::anotherInstanceStarted(const juce::String& commandLine)
{
    if (mainWindow != nullptr)
        mainWindow->handleExternalOpen(OutsideText::lenient(commandLine));
}

} // namespace kt
