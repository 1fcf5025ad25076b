#pragma once

#include "app/CommandLine.h"
#include "ui/look/EnsembloLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

class AccessibilityBridge;
class AudioEngine;
class InstanceChannel;
class MainWindow;
class QuitSignals;
class Showcase;

/**
    The application object: brings up the settings, the engine, the audio and MIDI devices and the
    main window in order, runs the command-line modes, and shuts everything down in order so the
    settings and device state are kept. Message thread.
*/
class EnsembloApplication : public juce::JUCEApplication
{
public:
    EnsembloApplication();
    ~EnsembloApplication() override;

    const juce::String getApplicationName() override { return "Ensemblo"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }

    /** Always true towards the framework: the entry point already kept a plain second launch
        from starting (see InstanceChannel); any command line with "--" may run beside one. */
    bool moreThanOneInstanceAllowed() override;

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;

private:
    EnsembloLookAndFeel lookAndFeel;   ///< the default from the start of initialise to the end of shutdown
    bool lookAndFeelInstalled = false; ///< only in the modes that show something
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<AccessibilityBridge> accessibility; ///< while the desktop's screen reader support is on
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<Showcase> showcase;
    std::unique_ptr<InstanceChannel> instanceChannel;
    std::unique_ptr<QuitSignals> quitSignals;
    bool commandLineMode = false;
};

} // namespace kt
