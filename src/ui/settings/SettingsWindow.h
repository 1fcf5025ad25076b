#pragma once

#include "ui/settings/AudioPage.h"
#include "ui/settings/GeneralPage.h"
#include "ui/settings/MidiPage.h"
#include "ui/settings/NetworkPage.h"
#include "ui/settings/PluginsPage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kt
{

class AudioEngine;

/** What the settings window needs from the application around it. */
struct SettingsServices
{
    std::function<void()> saveSettings; ///< writes the settings file
    juce::File recordingsDir;
};

/** The five pages in tabs. */
class SettingsContent : public juce::TabbedComponent
{
public:
    SettingsContent(AudioEngine& engine, int tab);

    AudioPage audio;
    MidiPage midi;
    NetworkPage network;
    PluginsPage plugins;
    GeneralPage general;
};

/**
    "Preferences": one window with the Audio, MIDI, Network, Plug-ins and General pages. Every
    control stores its setting at once and, where it has an effect now, hands it to the running
    engine. Closing saves the settings file. Message thread.
*/
class SettingsWindow : public juce::DocumentWindow
{
public:
    enum Tab
    {
        audioTab = 0,
        midiTab,
        networkTab,
        pluginsTab,
        generalTab
    };

    /** Opens the window at a tab, or switches the open one to it and brings it forward. */
    static SettingsWindow& show(AudioEngine& engine, int tab);
    /** The open window, if any. */
    static SettingsWindow* getOpen();
    /** Closes the window without asking (shut-down). */
    static void closeIfOpen();

    static SettingsServices services;

    SettingsContent& getContent() { return *content; }
    void closeButtonPressed() override;

private:
    SettingsWindow(AudioEngine& engine, int tab);
    SettingsContent* content = nullptr;
};

} // namespace kt
