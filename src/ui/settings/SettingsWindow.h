#pragma once

#include "plugins/PluginHost.h"

#include "net/AudioCodec.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace kt
{

class AudioEngine;

/** What the settings window needs from the application around it. */
struct SettingsServices
{
    std::function<void()> saveSettings; ///< writes the settings file
    juce::File recordingsDir;
};

/** A page's rows: a caption at the left and its control, 26 pixels a row. */
class SettingsPage : public juce::Component
{
public:
    void paint(juce::Graphics&) override;

protected:
    /** Adds a caption (may be empty) and its control, placed by layoutRows. */
    void addRow(const juce::String& caption, juce::Component& control, int maxWidth, int extraGapAfter = 0);
    /** Places the rows from the top and returns the y below the last. */
    int layoutRows();

    static void styleHint(juce::Label& hint);

private:
    struct Row
    {
        std::unique_ptr<juce::Label> caption;
        juce::Component* control;
        int maxWidth, extraGap;
    };
    std::vector<Row> rows;
};

/** Audio: device type, output and input device, rate (48 kHz for jamming), block size, the
    latency they give, and a meter for each input. */
class AudioPage : public SettingsPage, private juce::ChangeListener, private juce::Timer
{
public:
    explicit AudioPage(AudioEngine& engine);
    ~AudioPage() override;

    /** Every box from the device manager's setup now. */
    void refresh();
    /** Applies what the boxes show; `force48k` for a change of device. */
    void apply(bool force48k);
    /** "48 kHz  (jam rate)", "44.1 kHz", "88.2 kHz", "96 kHz". */
    static juce::String rateText(double rate);

    juce::ComboBox typeBox, outputBox, inputBox, rateBox, bufferBox;
    juce::Label latencyLabel, hint;
    std::vector<float> levels;

    void resized() override;
    void paint(juce::Graphics&) override;

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    AudioEngine& engine;
    bool refreshing = false;
    juce::Rectangle<int> meterArea;
};

/** MIDI: a switch for each input, listed again every two seconds, and the panic button. */
class MidiPage : public juce::Component, private juce::Timer
{
public:
    explicit MidiPage(AudioEngine& engine);
    void rebuild();
    void resized() override;
    void paint(juce::Graphics&) override;

    juce::OwnedArray<juce::ToggleButton> toggles;
    juce::Label hint;
    juce::TextButton panic { "MIDI Panic (All Notes Off)" };

private:
    void timerCallback() override;
    AudioEngine& engine;
    int shownDevices = -1;
};

/** Network: your name and instrument, the format the band receives, and hosting. */
class NetworkPage : public SettingsPage, private juce::Timer
{
public:
    explicit NetworkPage(AudioEngine& engine);
    ~NetworkPage() override;

    /** Applies the stored network settings to the engine and shows the bandwidth they need. */
    void changed();

    /** Shows what the band takes of the player's upload as it is connected now (every 500 ms). */
    void showBandUpload();
    /** The upload of one stream in kbit/s, or nothing for a frame the network can't carry. */
    static std::optional<int> uploadKbps(CodecType codec, int channels, int frameSamples, int opusBitrate,
                                         bool withPrevious = false);

    juce::TextEditor nameEditor, portEditor, directoryEditor;
    juce::ComboBox instrumentBox, formatBox, bitrateBox, channelsBox, frameBox, jitterBox;
    juce::ToggleButton upnpToggle { "Open the port on my router automatically (UPnP)" };
    juce::ToggleButton previousToggle { "Send each frame twice (a lost packet is filled in; more upload)" };
    juce::ToggleButton directToggle { "Connect directly to bandmates (they see your address)" };
    juce::Label estimate, bandUpload, hint;

    void resized() override;

private:
    /** Greys out the format, channel and frame choices whose frames would not fit a packet. */
    void disableFramesThatDoNotFit(const EncoderSettings& current);
    void timerCallback() override { showBandUpload(); }
    AudioEngine& engine;
    juce::PropertySet& settings;
};

/** Plug-ins: what is available, scanning LV2 and VST3 through the crash-safe scanner with its
    progress, Cancel, and the plug-ins that failed and why; the list can be pruned or cleared, and
    plug-ins that failed a scan can be retried (after the player has updated them). */
class PluginsPage : public juce::Component, private juce::ListBoxModel, private juce::ChangeListener
{
public:
    explicit PluginsPage(AudioEngine& engine);
    ~PluginsPage() override;

    /** Starts scanning a format ("LV2" or "VST3") off the message thread; ignored while a scan
        runs. */
    void startScan(const juce::String& formatName);
    void cancelScan();
    bool isScanning() const noexcept { return scanning; }
    void updateSummary();

    /** The list's menu (a right-click on the list), and what its items do. */
    enum MenuItem
    {
        removeSelectedItem = 1,
        clearListItem,
        retryFailedItem,
        clearFailedItem
    };
    juce::PopupMenu listMenu();
    void menuItemChosen(int itemId);

    /** Takes the selected plug-ins out of the list. */
    void removeSelected();
    /** Takes every scanned plug-in out of the list (the built-ins stay). */
    void clearList();
    /** Forgets the failures and scans their formats again. */
    void retryFailed();
    /** Forgets the failures: the next scan examines those plug-ins again. */
    void clearFailed();
    /** The plug-ins listed now, in the list's order. */
    const juce::Array<juce::PluginDescription>& listed() const noexcept { return shown; }

    juce::TextButton scanLv2 { "Scan LV2 plug-ins" }, scanVst3 { "Scan VST3 plug-ins" }, cancel { "Cancel" };
    juce::Label summary, current;
    double progress = -1.0; ///< the bar shows it moving while a scan runs
    juce::ProgressBar progressBar { progress };
    juce::TextEditor report;
    juce::ListBox list;
    juce::Label emptyNote;
    juce::TextButton removeButton { "Remove" }, clearButton { "Clear List" };
    /** The plug-ins that failed a scan: how many, each with why, and the way to try them again. */
    juce::Label failedHeading;
    juce::TextEditor failedList;
    juce::TextButton retryButton { "Retry Failed" }, clearFailedButton { "Clear Failed List" };

    void resized() override;
    void visibilityChanged() override;

private:
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
    void selectedRowsChanged(int) override { updateButtons(); }
    void deleteKeyPressed(int) override { removeSelected(); }
    void backgroundClicked(const juce::MouseEvent&) override;
    void listBoxItemClicked(int row, const juce::MouseEvent&) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void finished(const PluginHost::ScanResult& result, const juce::String& formatName);
    void updateFailures();
    void updateButtons();
    void showMenu();
    /** Starts the scan of the first of `queuedFormats`, which must not be empty. */
    void startQueuedScan();

    AudioEngine& engine;
    juce::Array<juce::PluginDescription> shown;
    juce::StringArray queuedFormats; ///< scans still to run after this one (a retry)
    std::thread worker;
    std::atomic<bool> stop { false };
    bool scanning = false;
    int examined = 0;
};

/** General: the low-latency limit, the click's level and sound, and the recordings folder. */
class GeneralPage : public SettingsPage
{
public:
    explicit GeneralPage(AudioEngine& engine);
    juce::Slider latencyLimit, metronomeLevel;
    juce::ComboBox metronomeSound, interfaceSize;
    juce::TextButton showRecordings { "Show in File Manager" };
    juce::ToggleButton chatSound { "A soft chime for chat messages and bandmates joining" };

    /** The interface sizes offered, in percent of the desktop's own scale. */
    static constexpr int interfaceSizes[] = { 75, 90, 100, 110, 125, 150, 175, 200 };
    /** Applies an interface size at once to every window (the stored one at start). */
    static void applyInterfaceSize(int percent);
    /** The stored size, held to the offered range (100 when missing or unreadable). */
    static int storedInterfaceSize(const juce::PropertySet& settings);
    juce::Label hint;
    void resized() override;

private:
    AudioEngine& engine;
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
