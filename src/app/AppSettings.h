#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace kt
{

/** Names of every key the program stores in its settings file. */
namespace SettingKeys
{
inline constexpr const char* audioDeviceState = "audioDeviceState";
inline constexpr const char* windowState = "windowState";
inline constexpr const char* firstRunDone = "firstRunDone";
inline constexpr const char* displayName = "displayName";
inline constexpr const char* instrument = "instrument";
inline constexpr const char* recentPlugins = "recentPlugins";
inline constexpr const char* lowLatencyMode = "lowLatencyMode";
inline constexpr const char* lowLatencyLimitMs = "lowLatencyLimitMs";
inline constexpr const char* metronomeOn = "metronomeOn";
inline constexpr const char* metronomeLevel = "metronomeLevel";
inline constexpr const char* metronomeSound = "metronomeSound";
inline constexpr const char* outputPair = "outputPair";
inline constexpr const char* netCodec = "netCodec";
inline constexpr const char* netSendChannels = "netSendChannels";
inline constexpr const char* netFrameSamples = "netFrameSamples";
inline constexpr const char* netOpusBitrate = "netOpusBitrate";
inline constexpr const char* netJitterSafety = "netJitterSafety";
inline constexpr const char* hostPort = "hostPort";
inline constexpr const char* hostUPnP = "hostUPnP";
inline constexpr const char* hostServerName = "hostServerName";
inline constexpr const char* lastHostPassword = "lastHostPassword";
inline constexpr const char* hostMaxMembers = "hostMaxMembers";
inline constexpr const char* lastJoinName = "lastJoinName";
inline constexpr const char* lastJoinPassword = "lastJoinPassword";
inline constexpr const char* directoryURL = "directoryURL";
inline constexpr const char* bandPanelOpen = "bandPanelOpen";
} // namespace SettingKeys

/** The engine's values from the settings file, as the engine reads them when it is built. */
struct EngineSettings
{
    bool lowLatencyMode = false;
    float lowLatencyLimitMs = 5.0f; ///< milliseconds, never negative
    bool metronomeOn = true;
    float metronomeLevel = -6.0f; ///< dB
    int metronomeSound = 0;       ///< 0 beep, 1 woodblock, 2 hi-hat tick
    int outputPair = 0;           ///< Stereo Out on device outputs 2p and 2p + 1, never negative
};

/** The outgoing network stream's settings and the bandmates' extra jitter-buffer depth. */
struct NetworkSettings
{
    int codec = 1;            ///< 1 Opus, 2 PCM 16-bit, 3 PCM 24-bit
    int sendChannels = 1;     ///< 1 mono, 2 stereo
    int frameSamples = 120;   ///< samples per network frame at 48 kHz
    int opusBitrate = 128000; ///< bit/s
    int jitterSafety = 1;     ///< extra frames of jitter-buffer depth, 0 to 16

    static constexpr int maxJitterSafety = 16;
};

/**
    The program's settings file and the folders it writes to.

    The settings file ("Ensemblo.settings" in the application-data folder) is opened on first use
    and stays open until close(); the framework writes it 1000 ms after a change, and save()
    writes any pending change at once. The open file is one of the framework's timers and change
    broadcasters, so it must be closed while the framework still runs, never left to the end of
    the process: the application closes it last in its shut-down, and a test program before it
    shuts the framework down. Every folder getter creates its folder again if the user deleted
    it. Message thread only.
*/
class AppSettings
{
public:
    /** The settings file, opened on first use (after the application-data folder, so that a
        folder left by the program's earlier name has been moved into place first) and kept
        open until close(). */
    static juce::PropertiesFile* get();

    /** Writes the settings file now if anything changed since it was last written. */
    static void save();

    /** Writes any pending change and closes the settings file (its save timer stops with it);
        a later get() opens it again. */
    static void close();

    /** ~/.config/Ensemblo (the user application-data folder + "Ensemblo"). */
    static juce::File getAppDataDir();

    /** The user's music folder + "Ensemblo": recordings and channel-strip settings. */
    static juce::File getUserMusicDir();

    /** getUserMusicDir() + "Recordings". */
    static juce::File getRecordingsDir();

    /** The options the settings file is opened with. */
    static juce::PropertiesFile::Options fileOptions();

    /** Returns parent/name, created if missing. When parent/name does not exist yet but the
        earlier product's parent/"Kiptune" does, that folder is renamed into place first; inside,
        a "Kiptune.settings" becomes name + ".settings" unless that file already exists. A move
        that fails leaves the old folder or file where it was. */
    static juce::File folderWithMigration(const juce::File& parent, const juce::String& name);

    /** The engine's settings, read with their defaults and clamped to what the engine can use. */
    static EngineSettings readEngineSettings(const juce::PropertySet& props);

    /** The network stream settings, read with their defaults; the jitter safety is clamped to
        0..16. */
    static NetworkSettings readNetworkSettings(const juce::PropertySet& props);

    /** The player's name when the settings hold none: the user's full name from the account
        (the text before the first comma of its GECOS field), else the login name. */
    static juce::String defaultDisplayName();

    /** "<first word of the display name>'s Jam", or "Band Practice" when there is no first
        word. */
    static juce::String defaultHostServerName(const juce::String& displayName);

    /** Name of the first track of a new session: the "instrument" setting, or "Audio 1". */
    static juce::String firstTrackName(const juce::PropertySet& props);
};

} // namespace kt
