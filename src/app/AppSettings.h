#pragma once

#include "engine/EngineSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace kt
{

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

    /** Opens a settings file. A file the framework's parser must not be given (not well-formed
        UTF-8, processing instructions, entities, nesting too deep) is kept beside it with
        ".unreadable" added to its name, and the settings start empty. */
    static std::unique_ptr<juce::PropertiesFile> openFile(const juce::File& file);

    /** Returns parent/name, created if missing. When parent/name does not exist yet but the
        earlier product's parent/"Kiptune" does, that folder is renamed into place first; inside,
        a "Kiptune.settings" becomes name + ".settings" unless that file already exists. A move
        that fails leaves the old folder or file where it was. */
    static juce::File folderWithMigration(const juce::File& parent, const juce::String& name);

    /** The folders the engine writes to: application data, user music and recordings. */
    static EngineFolders engineFolders();

    /** Name of the first track of a new session: the "instrument" setting, or "Audio 1". */
    static juce::String firstTrackName(const juce::PropertySet& props);
};

} // namespace kt
