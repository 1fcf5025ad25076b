#pragma once

#include "plugins/PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <thread>

namespace kt
{

class AudioEngine;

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

} // namespace kt
