#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kt
{

/**
    The catalogue of plug-ins the program can host: the plug-in formats (LV2, then VST3), the
    plug-ins found by scanning plus the built-ins, kept in "PluginList.xml" and written on every
    change, and the recently used plug-ins. It builds the instrument and effect menus, creates
    hosted plug-ins asynchronously, and scans a format's folders with each plug-in examined in a
    child process, so that a plug-in that crashes or hangs while being scanned is blacklisted
    instead of taking the program down. Message thread, except where a method says otherwise.
*/
class PluginHost : private juce::ChangeListener
{
public:
    /** Reads the list file and the recent list from `settings` ("recentPlugins"; the list is
        stored back there when it changes; nullptr keeps it in memory only). */
    PluginHost(const juce::File& listFile, juce::PropertySet* settings);
    ~PluginHost() override;

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;

    /** The known-plug-in list file this catalogue reads and writes. */
    const juce::File& getListFile() const noexcept { return listFile; }

    /** Writes the list (known descriptions in order, then "BLACKLISTED" entries) to the file. */
    void saveList();

    /** The number of scanned (not built-in) plug-ins that are instruments, or effects. */
    int getNumPlugins(bool instruments) const;

    static constexpr int firstMenuId = 1000;

    /** The instrument or effect menu; fills `ids` with the description of each item id (from
        1000 up). */
    juce::PopupMenu buildMenu(bool instruments, std::map<int, juce::PluginDescription>& ids) const;

    /** Most recent first, at most 8 identifier strings. */
    const juce::StringArray& getRecent() const noexcept { return recent; }

    /** Moves the description's identifier to the front of the recent list and stores it. */
    void noteRecent(const juce::PluginDescription& description);

    /** The first description a format gives for a plug-in file or identifier (reading it
        in this process), or nothing when the format or the plug-in is unknown. */
    std::optional<juce::PluginDescription> describe(const juce::String& formatName,
                                                    const juce::String& fileOrIdentifier);

    using CreationCallback =
        std::function<void(std::unique_ptr<juce::AudioPluginInstance>, const juce::String&)>;

    /** Creates a hosted plug-in asynchronously through its format; the callback comes later on the
        message thread, with the instance or the error text. */
    void createPlugin(const juce::PluginDescription& description, double sampleRate, int blockSize,
                      CreationCallback callback);

    struct AAXReport
    {
        juce::StringArray found, alsoAvailable, aaxOnly;
    };

    /** Pro Tools plug-ins and whether an LV2/VST3 twin is known; there are none on Linux, so the
        report is empty unless a folder is given. */
    AAXReport getAAXReport(const juce::File& folder = {}) const;

    //==============================================================================
    /** The result of scanning one format. */
    struct ScanResult
    {
        int examined = 0;         ///< plug-in files or identifiers looked at
        juce::StringArray failed; ///< those that crashed, hung or gave nothing (blacklisted)
        std::map<juce::String, juce::String> reasons; ///< why each of those failed, in words
        bool cancelled = false;
        double seconds = 0.0;
    };

    /** Scans a format's folders (its default locations when `paths` is empty) and adds what it
        finds to the known list. Each plug-in is examined by the scanner program in a child
        process; a child that crashes or runs out of time has its plug-in blacklisted, and the
        scan goes on. "ScanInProgress.txt" beside the list file names the plug-in being examined,
        so that if this process dies during a scan the next scan blacklists it. Blocks: call it
        from a background thread when a window should stay responsive. Setting `cancel` stops the
        scan within a fifth of a second, the plug-in being examined neither listed nor blacklisted. */
    ScanResult scan(const juce::String& formatName, const juce::FileSearchPath& paths = {},
                    std::function<void(const juce::String& plugin)> progress = {},
                    const std::atomic<bool>* cancel = nullptr);

    //==============================================================================
    // Managing the list

    /** The plug-ins that failed a scan (crashed, hung, gave nothing): later scans skip them. */
    juce::StringArray getFailed() const { return known.getBlacklistedFiles(); }

    /** Why a plug-in failed, in words, as the scan that failed it said; a plug-in that took the
        program down while it was examined reads so. Kept in the list file. */
    juce::String whyFailed(const juce::String& fileOrIdentifier) const;

    /** What a player calls a plug-in on the failed list: its name where the identifier holds one
        (a VST3 bundle's file name), else the identifier. */
    juce::String failedName(const juce::String& fileOrIdentifier) const;

    /** The format ("LV2", "VST3") whose plug-ins are found as that file or identifier; empty when
        none. */
    juce::String formatOf(const juce::String& fileOrIdentifier) const;

    /** Takes plug-ins off the failed list (every one when `ids` is empty), so that the next scan
        examines them again: after the player has updated a plug-in that crashed the scanner. */
    void forgetFailures(const juce::StringArray& ids = {});

    /** Takes scanned plug-ins out of the list (the built-in processors stay); a later scan finds
        them again. */
    void removeFromList(const juce::Array<juce::PluginDescription>& types);
    /** Takes every scanned plug-in out of the list; the built-ins and the failed list stay. */
    void clearList();

    /** The program that examines one plug-in ("<program> --scan-plugin FORMAT ID"); this program
        by default. */
    juce::File scannerProgram;

    /** How long one plug-in may take to be examined. */
    int scanTimeoutMs = 30000;

    /** Examines one plug-in of a format (LV2 plug-ins are looked up among those in `searchPaths`)
        and writes its descriptions as a "KNOWNPLUGINS" document to standard output: the scanner
        program's side. Returns the process's exit code. */
    static int runScannerChild(const juce::String& formatName, const juce::String& fileOrIdentifier,
                               const juce::String& searchPaths);

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void loadList();

    juce::File listFile;
    juce::PropertySet* settings;
    juce::StringArray recent;
    /** Why each plug-in on the failed list failed; written by a scan's thread, read by the
        message thread. */
    std::map<juce::String, juce::String> failureReasons;
    mutable juce::CriticalSection reasonsLock;
};

} // namespace kt
