#include "app/AppSettings.h"
#include "text/OutsideText.h"


namespace kt
{
namespace
{
constexpr const char* legacyName = "Kiptune";

// Each folder is worked out once; the getters still create it on every call.
juce::File computeAppDataDir()
{
    return AppSettings::folderWithMigration(
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory), "Ensemblo");
}

juce::File computeUserMusicDir()
{
    return AppSettings::folderWithMigration(juce::File::getSpecialLocation(juce::File::userMusicDirectory),
                                            "Ensemblo");
}

juce::File ensureExists(const juce::File& dir)
{
    if (!dir.isDirectory())
        dir.createDirectory();
    return dir;
}
} // namespace

juce::PropertiesFile::Options AppSettings::fileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Ensemblo";
    options.filenameSuffix = ".settings";
    options.folderName = "Ensemblo";
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 1000;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.processLock = nullptr;
    return options;
}

namespace
{
// Empty before the first get() and after close(): left open, the file would be destroyed with
// the process's statics, after the framework's timer thread and message manager have gone.
std::unique_ptr<juce::PropertiesFile>& theFile()
{
    static std::unique_ptr<juce::PropertiesFile> file;
    return file;
}
} // namespace

std::unique_ptr<juce::PropertiesFile> AppSettings::openFile(const juce::File& path)
{
    if (path.existsAsFile() && path.getSize() > 0 && OutsideText::parseDocumentFile(path) == nullptr)
    {
        // A file the framework's parser could hang or crash on never reaches it; the player's
        // file is kept, not overwritten by the next save.
        const auto aside = path.getSiblingFile(path.getFileName() + ".unreadable");
        aside.deleteFile();
        if (!path.moveFileTo(aside))
            path.deleteFile();
    }
    return std::make_unique<juce::PropertiesFile>(path, fileOptions());
}

juce::PropertiesFile* AppSettings::get()
{
    auto& file = theFile();
    if (file == nullptr)
    {
        getAppDataDir();
        // The file lives in the application-data folder, whatever the framework's own idea of
        // the folder is; an unreadable or malformed file simply gives an empty set.
        const auto options = fileOptions();
        file = openFile(getAppDataDir().getChildFile(options.applicationName + options.filenameSuffix));
    }
    return file.get();
}

void AppSettings::save()
{
    get()->saveIfNeeded();
}

void AppSettings::close()
{
    auto& file = theFile();
    if (file != nullptr)
        file->saveIfNeeded();
    file.reset();
}

juce::File AppSettings::getAppDataDir()
{
    static const juce::File dir = computeAppDataDir();
    return ensureExists(dir);
}

juce::File AppSettings::getUserMusicDir()
{
    static const juce::File dir = computeUserMusicDir();
    return ensureExists(dir);
}

juce::File AppSettings::getRecordingsDir()
{
    return ensureExists(getUserMusicDir().getChildFile("Recordings"));
}

juce::File AppSettings::folderWithMigration(const juce::File& parent, const juce::String& name)
{
    const auto dir = parent.getChildFile(name);
    const auto legacy = parent.getChildFile(legacyName);

    if (!dir.exists() && legacy.isDirectory())
        legacy.moveFileTo(dir);

    const auto legacySettings = dir.getChildFile(juce::String(legacyName) + ".settings");
    const auto settings = dir.getChildFile(name + ".settings");
    if (legacySettings.existsAsFile() && !settings.exists())
        legacySettings.moveFileTo(settings);

    return ensureExists(dir);
}

EngineFolders AppSettings::engineFolders()
{
    return { getAppDataDir(), getUserMusicDir(), getRecordingsDir() };
}

juce::String AppSettings::firstTrackName(const juce::PropertySet& props)
{
    const auto name = props.getValue(SettingKeys::instrument);
    return name.isEmpty() ? juce::String("Audio 1") : name;
}

} // namespace kt
