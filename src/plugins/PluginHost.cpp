/*
 * Keeps the program's list of known plug-ins, with its blacklist and a map of failure reasons, in
 * an XML file: it loads the file at construction and writes it back on each change broadcast and
 * on destruction. Scanning drives a juce::PluginDirectoryScanner whose custom scanner runs this
 * same executable with "--scan-plugin" once per file. runScannerChild is the child side, printing
 * a KNOWNPLUGINS document to its original standard output; runCollecting is the parent side,
 * reading that output against a deadline and killing the child's process group on a hang or
 * cancel. Failure reasons gathered in ScanResult.reasons move into failureReasons under
 * reasonsLock, and saveList stores them as attributes of BLACKLISTED entries. The host also builds
 * the plug-in menus, remembers recent choices in the settings and creates instances
 * asynchronously.
 */
#include "plugins/PluginHost.h"
#include "text/OutsideText.h"

#include "base/SettingKeys.h"
#include "dsp/BuiltInPlugin.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn is given the program's own environment, so the scanner child runs with the same
// variables as its parent.
extern char** environ;

namespace kt
{
namespace
{
// noteRecent trims the recent list to this many identifiers, and the settings store only those.
constexpr int maxRecent = 8;
constexpr const char* recentKey = SettingKeys::recentPlugins;
constexpr const char* noCompatibleFormat = "No compatible plug-in format exists for this plug-in";
// Output past 8 MB is still read but dropped, so a child that prints without end keeps the pipe
// drained without memory growing; the parse then sees a cut document.
constexpr size_t maxScannerOutput = 8 * 1024 * 1024;

// LV2 is added before VST3, so the menus list formats in that order and formatOf tries LV2 first.
void addFormats(juce::AudioPluginFormatManager& formats)
{
    formats.addFormat(new juce::LV2PluginFormat());
    formats.addFormat(new juce::VST3PluginFormat());
}

// The match is exact and case-sensitive. nullptr means no such format, which describe, scan and
// runScannerChild treat as nothing to do.
juce::AudioPluginFormat* findFormat(juce::AudioPluginFormatManager& formats, const juce::String& name)
{
    for (auto* format : formats.getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
}

/** Runs a program with arguments, collecting its standard output, for at most `timeoutMs`.
    Returns true when it exited by itself with status 0. */
/** How a scanner child ended, for the player's list of plug-ins that failed. */
enum class ChildEnd
{
    ok,
    cancelled,
    failed
};

// Runs args[0] by path, with no PATH search, its standard output fed into a pipe. One deadline
// covers both reading and the wait for exit. Only exit status 0 counts as ok. cancel may be null.
ChildEnd runCollecting(const juce::StringArray& args, int timeoutMs, std::string& output, juce::String& why,
                       const std::atomic<bool>* cancel)
{
    // Both ends are close-on-exec, so the child keeps only the dup2 copy as its standard output.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        why = "could not start the scanner";
        return ChildEnd::failed;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // its own process group, so that whatever a plug-in starts can be stopped with it
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its pid, so kill(-pid) reaches
    // it and everything it starts.
    posix_spawnattr_setpgroup(&attributes, 0);

    // strings owns the text that argv points into and must outlive posix_spawn. argv ends with
    // nullptr, as exec requires.
    std::vector<std::string> strings;
    for (const auto& a : args)
        strings.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop its write end; otherwise read would never see end of output, because
    // the parent itself would still hold the pipe open.
    close(fds[1]);
    if (spawned != 0)
    {
        close(fds[0]);
        why = "could not start the scanner";
        return ChildEnd::failed;
    }

    // For example, timeoutMs 20000 gives the child 20 s in all for printing and exiting, and the
    // messages then say "20 s".
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    bool timedOut = false, stopped = false;
    for (;;)
    {
        const double left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0.0)
        {
            timedOut = true;
            break;
        }
        if (cancel != nullptr && cancel->load())
        {
            stopped = true;
            break;
        }
        pollfd p { fds[0], POLLIN, 0 };
        // Each wait lasts at most 200 ms, so cancel and the deadline are checked at least five
        // times a second.
        const int ready = poll(&p, 1, (int) std::min(left, 200.0));
        // A poll error other than EINTR ends reading as if the output were over; the exit wait
        // below then decides the verdict.
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[16384];
        const auto n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0)
            break; // end of output: the child closed it or exited
        if (output.size() < maxScannerOutput)
            output.append(buffer, (size_t) n);
    }
    close(fds[0]);

    int status = 0;
    if (timedOut || stopped)
    {
        // The group is killed first, then the pid itself. waitpid reaps the child so no zombie is
        // left.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        why = stopped ? "scan cancelled"
                      : "did not answer within " + juce::String(timeoutMs / 1000) + " s (hangs)";
        return stopped ? ChildEnd::cancelled : ChildEnd::failed;
    }
    // The output has ended; give the child the rest of the time to exit.
    for (;;)
    {
        // Polls with WNOHANG every 5 ms until the child exits or the deadline passes. A waitpid
        // error is treated like a hang.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 || juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            why = "did not finish within " + juce::String(timeoutMs / 1000) + " s (hangs)";
            return ChildEnd::failed;
        }
        juce::Thread::sleep(5);
    }
    // A death by signal, such as a plug-in crashing the child, is reported with the signal's
    // system description.
    if (WIFSIGNALED(status))
    {
        const int signal = WTERMSIG(status);
        why = "crashed while being examined (" + juce::String(strsignal(signal)) + ")";
        return ChildEnd::failed;
    }
    // Any nonzero exit, including runScannerChild's own 2 and 3, is reported with its code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        why = "could not be loaded (exit code " + juce::String(WEXITSTATUS(status)) + ")";
        return ChildEnd::failed;
    }
    return ChildEnd::ok;
}

/** Examines each plug-in in a child process: one that crashes, hangs or fails is reported as
    failed and blacklisted by the known list. */
class ChildProcessScanner final : public juce::KnownPluginList::CustomScanner
{
public:
    ChildProcessScanner(juce::File programToRun, int timeout, juce::String searchPaths,
                        const std::atomic<bool>* cancelFlag, std::map<juce::String, juce::String>& whyFailed)
        : program(std::move(programToRun)), timeoutMs(timeout), paths(std::move(searchPaths)),
          cancel(cancelFlag), reasons(whyFailed)
    {
    }

    bool findPluginTypesFor(juce::AudioPluginFormat& format,
                            juce::OwnedArray<juce::PluginDescription>& result,
                            const juce::String& fileOrIdentifier) override
    {
        // When the scanner is asked to stop, returning true with no descriptions lists nothing and
        // blacklists nothing.
        if (shouldExit())
            return true;
        std::string output;
        juce::String why;
        // The arguments match runScannerChild's parameters: format name, file or identifier, then
        // the search paths as one string.
        const auto end = runCollecting(
            { program.getFullPathName(), "--scan-plugin", format.getName(), fileOrIdentifier, paths },
            timeoutMs, output, why, cancel);
        // a cancelled examination is no verdict on the plug-in: it is neither listed nor blacklisted
        if (end == ChildEnd::cancelled)
            return true;
        // The reason is keyed by the same fileOrIdentifier the blacklist uses, so whyFailed and
        // saveList can find it later.
        if (end == ChildEnd::failed)
        {
            reasons[fileOrIdentifier] = why;
            return false;
        }

        const auto xml = OutsideText::parseDocument(output.data(), output.size());
        if (xml == nullptr || !xml->hasTagName("KNOWNPLUGINS"))
        {
            reasons[fileOrIdentifier] = "gave no description the program could read";
            return false;
        }
        for (auto* child : xml->getChildIterator())
        {
            auto description = std::make_unique<juce::PluginDescription>();
            // Children that do not load as descriptions are skipped. A valid but empty document
            // returns true with no types.
            if (description->loadFromXml(*child))
                result.add(std::move(description));
        }
        return true;
    }

private:
    juce::File program;
    int timeoutMs;
    juce::String paths;
    const std::atomic<bool>* cancel;
    // Refers to the ScanResult of the running scan; scan detaches the scanner with
    // setCustomScanner(nullptr) before that result is returned.
    std::map<juce::String, juce::String>& reasons;
};
} // namespace

PluginHost::PluginHost(const juce::File& file, juce::PropertySet* settingsToUse)
    : listFile(file), settings(settingsToUse)
{
    // The scanner program is this executable itself, run later in its --scan-plugin mode.
    scannerProgram = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    addFormats(formats);
    loadList();

    // Entries of the legacy built-in format are dropped, and each current built-in replaces any
    // stored entry with its identifier, so the list carries this build's built-in descriptions.
    for (const auto& type : known.getTypes())
        if (type.pluginFormatName == BuiltInPlugin::legacyFormatName)
            known.removeType(type);
    for (const auto& builtIn : BuiltInPlugin::getDescriptions())
    {
        if (auto existing = known.getTypeForIdentifierString(builtIn.createIdentifierString()))
            known.removeType(*existing);
        known.addType(builtIn);
    }

    // Recent entries are stored as one "|"-joined setting, and blank tokens are skipped.
    if (settings != nullptr)
        for (const auto& entry : juce::StringArray::fromTokens(settings->getValue(recentKey), "|", ""))
            if (entry.trim().isNotEmpty())
                recent.add(entry);

    // What construction changed is not a change to save: a corrupt file stays until the next
    // real change overwrites it.
    known.dispatchPendingMessages();
    // Pending change messages are flushed before the listener is attached, so changes made during
    // construction do not call saveList.
    known.addChangeListener(this);
}

PluginHost::~PluginHost()
{
    // The listener is detached first, and the final save is done directly.
    known.removeChangeListener(this);
    saveList();
}

void PluginHost::loadList()
{
    // A missing or unreadable file leaves the list as it was. A document with the wrong root
    // clears the list and loads nothing.
    const auto xml = OutsideText::parseDocumentFile(listFile);
    if (xml == nullptr)
        return;
    known.clear();
    known.clearBlacklistedFiles();
    if (!xml->getTagName().equalsIgnoreCase("KNOWNPLUGINS"))
        return;
    for (auto* child : xml->getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase("BLACKLISTED"))
        {
            const auto id = child->getStringAttribute("id");
            known.addToBlacklist(id);
            // Stored reasons are capped at 300 characters; an empty reason leaves no entry, and
            // whyFailed then supplies a generic one.
            if (const auto why = child->getStringAttribute("reason").trim(); why.isNotEmpty())
                failureReasons[id] = why.substring(0, 300);
            continue;
        }
        juce::PluginDescription description;
        if (description.loadFromXml(*child))
            known.addType(description);
    }
}

void PluginHost::saveList()
{
    // Writes the same layout that loadList reads: descriptions, then BLACKLISTED elements carrying
    // id and optional reason.
    auto xml = std::make_unique<juce::XmlElement>("KNOWNPLUGINS");
    for (const auto& type : known.getTypes())
        xml->addChildElement(type.createXml().release());
    for (const auto& id : known.getBlacklistedFiles())
    {
        auto* entry = xml->createNewChildElement("BLACKLISTED");
        entry->setAttribute("id", id);
        if (const auto why = whyFailed(id); why.isNotEmpty())
            entry->setAttribute("reason", why);
    }
    // Creates the folder on first use, so writing the file does not fail for a missing parent.
    listFile.getParentDirectory().createDirectory();
    xml->writeTo(listFile);
}

void PluginHost::changeListenerCallback(juce::ChangeBroadcaster*)
{
    saveList();
}

int PluginHost::getNumPlugins(bool instruments) const
{
    // Built-ins are not counted, so zero means nothing has been scanned of this kind; buildMenu
    // shows its hint in that case.
    int count = 0;
    for (const auto& type : known.getTypes())
        if (type.isInstrument == instruments && !BuiltInPlugin::isBuiltIn(type))
            ++count;
    return count;
}

juce::PopupMenu PluginHost::buildMenu(bool instruments, std::map<int, juce::PluginDescription>& ids) const
{
    juce::PopupMenu menu;
    // Item ids start at firstMenuId, and ids maps each one back to its description so the caller
    // can resolve a choice.
    int nextId = firstMenuId;
    auto addItem = [&](juce::PopupMenu& to, const juce::String& text, const juce::PluginDescription& d)
    {
        to.addItem(nextId, text);
        ids[nextId++] = d;
    };
    const auto types = known.getTypes();

    // Recently used
    std::vector<juce::PluginDescription> recentTypes;
    // The outer loop runs over recent, most recent first, so the section keeps that order and
    // shows only the kind asked for.
    for (const auto& id : recent)
        for (const auto& type : types)
            if (type.isInstrument == instruments && type.createIdentifierString() == id)
                recentTypes.push_back(type);
    if (!recentTypes.empty())
    {
        menu.addSectionHeader("Recent");
        for (const auto& type : recentTypes)
            addItem(menu, type.name + "  (" + type.manufacturerName + ")", type);
        menu.addSeparator();
    }

    // The built-in effects
    if (!instruments)
    {
        // Built-in effects appear only in the effect menu, in one submenu named after their
        // format.
        juce::PopupMenu builtIns;
        for (const auto& d : BuiltInPlugin::getDescriptions())
            addItem(builtIns, d.name, d);
        menu.addSubMenu(BuiltInPlugin::formatName, builtIns);
        menu.addSeparator();
    }

    // Each format: manufacturers in order, their plug-ins by name
    for (auto* format : formats.getFormats())
    {
        std::map<juce::String, juce::Array<juce::PluginDescription>> byMaker;
        for (const auto& type : types)
        {
            if (type.pluginFormatName != format->getName() || type.isInstrument != instruments)
                continue;
            // Effects whose category contains "Generator" are kept out of the effect menu.
            if (!instruments && type.category.containsIgnoreCase("Generator"))
                continue;
            // std::map orders manufacturers by name, and those with an empty name are grouped
            // under "Unknown".
            byMaker[type.manufacturerName.isEmpty() ? juce::String("Unknown") : type.manufacturerName].add(
                type);
        }
        if (byMaker.empty())
            continue;

        juce::PopupMenu formatMenu;
        for (auto& [maker, list] : byMaker)
        {
            // Natural order puts "Delay 2" before "Delay 10"; stable_sort keeps list order among
            // equal names.
            std::stable_sort(list.begin(), list.end(),
                             [](const auto& a, const auto& b)
                             { return a.name.compareNatural(b.name, false) < 0; });
            juce::PopupMenu makerMenu;
            juce::StringArray added;
            for (const auto& d : list)
            {
                // A name already shown for this manufacturer is skipped, so only the first one
                // after sorting gets a menu item.
                if (added.contains(d.name))
                    continue;
                added.add(d.name);
                addItem(makerMenu, d.name, d);
            }
            formatMenu.addSubMenu(maker, makerMenu);
        }
        menu.addSubMenu(format->getName(), formatMenu); // "LV2", "VST3"
    }

    if (getNumPlugins(instruments) == 0)
    {
        menu.addSeparator();
        juce::PopupMenu::Item nothing(instruments
                                          ? "No instruments found - open the Plug-in Manager to scan"
                                          : "No plug-ins scanned yet - open the Plug-in Manager to scan");
        // Id −1 and the disabled state make the hint unselectable, and it is left out of ids.
        nothing.itemID = -1;
        nothing.isEnabled = false;
        menu.addItem(std::move(nothing));
    }
    return menu;
}

void PluginHost::noteRecent(const juce::PluginDescription& description)
{
    const auto id = description.createIdentifierString();
    // Moves the identifier to the front: with recent B, A, C, noting A gives A, B, C, and a ninth
    // distinct entry pushes out the oldest.
    recent.removeString(id);
    recent.insert(0, id);
    while (recent.size() > maxRecent)
        recent.remove(recent.size() - 1);
    if (settings != nullptr)
        settings->setValue(recentKey, recent.joinIntoString("|"));
}

std::optional<juce::PluginDescription> PluginHost::describe(const juce::String& formatName,
                                                            const juce::String& fileOrIdentifier)
{
    // Returns the first description the format finds; nullopt when the format is unknown or the
    // file holds none.
    if (auto* format = findFormat(formats, formatName))
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, fileOrIdentifier);
        if (!found.isEmpty())
            return *found[0];
    }
    return std::nullopt;
}

void PluginHost::createPlugin(const juce::PluginDescription& description, double sampleRate, int blockSize,
                              CreationCallback callback)
{
    for (auto* format : formats.getFormats())
    {
        if (format->getName() == description.pluginFormatName
            && format->fileMightContainThisPluginType(description.fileOrIdentifier))
        {
            format->createPluginInstanceAsync(
                description, sampleRate, blockSize,
                [callback](std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
                { callback(std::move(instance), error); });
            return;
        }
    }
    // Even a failure reaches callback later through the message queue, never from inside
    // createPlugin.
    juce::MessageManager::callAsync([callback] { callback(nullptr, noCompatibleFormat); });
}

PluginHost::AAXReport PluginHost::getAAXReport(const juce::File& folder) const
{
    AAXReport report;
    // An empty File selects a fixed default folder; a missing folder gives an empty report.
    const auto where =
        folder == juce::File() ? juce::File("/Library/Application Support/Avid/Audio/Plug-Ins") : folder;
    if (!where.isDirectory())
        return report;

    // Names are compared after removing spaces, dashes, underscores and dots and lowering case.
    // "My-Synth" and "mysynth pro" match because "mysynth" is contained in "mysynthpro"; names of
    // two characters or fewer never match.
    auto normalise = [](const juce::String& s) { return s.removeCharacters(" -_.").toLowerCase(); };
    const auto types = known.getTypes();
    for (const auto& entry : where.findChildFiles(juce::File::findFilesAndDirectories, false, "*.aaxplugin"))
    {
        const auto name = entry.getFileNameWithoutExtension();
        report.found.add(name);
        const auto a = normalise(name);
        bool match = false;
        for (const auto& type : types)
        {
            const auto b = normalise(type.name);
            if (a.length() > 2 && b.length() > 2 && (a == b || a.contains(b) || b.contains(a)))
            {
                match = true;
                break;
            }
        }
        (match ? report.alsoAvailable : report.aaxOnly).add(name);
    }
    return report;
}

PluginHost::ScanResult PluginHost::scan(const juce::String& formatName, const juce::FileSearchPath& paths,
                                        std::function<void(const juce::String&)> progress,
                                        const std::atomic<bool>* cancel)
{
    ScanResult result;
    auto* format = findFormat(formats, formatName);
    if (format == nullptr)
        return result;

    const double start = juce::Time::getMillisecondCounterHiRes();
    // With no paths given, the format's default locations are searched.
    const auto where = paths.getNumPaths() > 0 ? paths : format->getDefaultLocationsToSearch();
    // Snapshot of the blacklist, so that only files blacklisted during this scan are added to
    // failed.
    const auto blacklistedBefore = known.getBlacklistedFiles();
    known.setCustomScanner(std::make_unique<ChildProcessScanner>(scannerProgram, scanTimeoutMs,
                                                                 where.toString(), cancel, result.reasons));
    {
        // The scanner records the file it is examining in this file, so one that brings down the
        // whole program is found there on the next scan.
        const auto pedal = listFile.getSiblingFile("ScanInProgress.txt");
        juce::PluginDirectoryScanner scanner(known, *format, where, true, pedal, false);
        juce::String name;
        for (;;)
        {
            if (cancel != nullptr && cancel->load())
            {
                result.cancelled = true;
                break;
            }
            const auto next = scanner.getNextPluginFileThatWillBeScanned();
            if (next.isNotEmpty())
            {
                ++result.examined;
                if (progress)
                    progress(next);
            }
            // The true argument skips files already in the list. A false return means no files
            // remain.
            if (!scanner.scanNextFile(true, name))
                break;
        }
        result.failed = scanner.getFailedFiles();
    }
    for (const auto& id : known.getBlacklistedFiles())
        if (!blacklistedBefore.contains(id))
            result.failed.addIfNotAlreadyThere(id);
    known.setCustomScanner(nullptr);
    // After a cancel, failures with no reason from this scan that are not blacklisted come from
    // the examination that was cut short and are dropped.
    if (cancel != nullptr && cancel->load())
    {
        // the plug-in whose examination was cut short is neither failed nor blacklisted
        result.cancelled = true;
        const auto blacklisted = known.getBlacklistedFiles();
        for (int i = result.failed.size(); --i >= 0;)
            if (result.reasons.count(result.failed[i]) == 0 && !blacklisted.contains(result.failed[i]))
                result.failed.remove(i);
    }
    {
        // the reasons stay with the failed list, for the Plug-ins page and later runs
        const juce::ScopedLock lock(reasonsLock);
        // Failures with no reason of their own get the generic text.
        for (const auto& id : result.failed)
        {
            const auto why = result.reasons.find(id);
            // one without a reason of this scan was named in "ScanInProgress.txt"
            failureReasons[id] = why != result.reasons.end()
                                     ? why->second
                                     : juce::String("stopped the program while it was being examined");
        }
    }
    // The change message reaches changeListenerCallback, which calls saveList.
    known.sendChangeMessage(); // the list file is written on the message thread
    result.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return result;
}

juce::String PluginHost::whyFailed(const juce::String& id) const
{
    {
        // The lock guards only failureReasons. The blacklist lookup below runs outside it.
        const juce::ScopedLock lock(reasonsLock);
        if (const auto why = failureReasons.find(id); why != failureReasons.end())
            return why->second;
    }
    // a list file from before reasons were kept
    return known.getBlacklistedFiles().contains(id) ? "failed an earlier scan" : juce::String();
}

juce::String PluginHost::failedName(const juce::String& id) const
{
    // a bundle on disk is named after its plug-in; an LV2 plug-in is known by its URI alone
    if (juce::File::isAbsolutePath(id))
        if (const auto name = juce::File(id).getFileNameWithoutExtension(); name.isNotEmpty())
            return name;
    // Ids that are not absolute paths, or whose name is empty, are shown as they are.
    return id;
}

juce::String PluginHost::formatOf(const juce::String& id) const
{
    // The first format that claims the id wins, so LV2 is tried before VST3.
    for (auto* format : formats.getFormats())
        if (format->fileMightContainThisPluginType(id))
            return format->getName();
    return {};
}

void PluginHost::forgetFailures(const juce::StringArray& ids)
{
    // An empty list means every blacklisted id is forgiven.
    const auto which = ids.isEmpty() ? known.getBlacklistedFiles() : ids;
    {
        const juce::ScopedLock lock(reasonsLock);
        for (const auto& id : which)
            failureReasons.erase(id);
    }
    // Removing ids from the blacklist is followed by an explicit saveList.
    for (const auto& id : which)
        known.removeFromBlacklist(id);
    saveList();
}

void PluginHost::removeFromList(const juce::Array<juce::PluginDescription>& types)
{
    // Built-ins are never removed, so clearList leaves them in place.
    for (const auto& type : types)
        if (!BuiltInPlugin::isBuiltIn(type))
            known.removeType(type);
}

void PluginHost::clearList()
{
    removeFromList(known.getTypes());
}

// Child side of a scan. It returns 0 once the document is written, 2 when the format is unknown or
// the output could not be duplicated, and 3 when a write fails; runCollecting reports any nonzero
// code as "could not be loaded".
int PluginHost::runScannerChild(const juce::String& formatName, const juce::String& fileOrIdentifier,
                                const juce::String& searchPaths)
{
    // Plug-ins may print to standard output while they load: the document goes to the original
    // standard output, everything else to standard error.
    const int documentOut = dup(STDOUT_FILENO);
    // From here on, anything printed to standard output goes to standard error, and only
    // documentOut reaches the parent's pipe.
    dup2(STDERR_FILENO, STDOUT_FILENO);

    // The child is a separate process, so it sets up its own JUCE runtime and format manager.
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    addFormats(formats);
    auto* format = findFormat(formats, formatName);
    if (format == nullptr || documentOut < 0)
        return 2;
    if (searchPaths.isNotEmpty() && formatName == "LV2") // LV2 finds a plug-in by its URI among those loaded
        format->searchPathsForPlugins(juce::FileSearchPath(searchPaths), true, false);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile(found, fileOrIdentifier);

    juce::XmlElement document("KNOWNPLUGINS");
    for (auto* description : found)
        document.addChildElement(description->createXml().release());
    const auto text = document.toString().toStdString();
    size_t written = 0;
    // write may take only part of the text, so the loop goes on from where it stopped. A zero or
    // failed write ends the loop with code 3.
    while (written < text.size())
    {
        const auto n = write(documentOut, text.data() + written, text.size() - written);
        if (n <= 0)
            return 3;
        written += (size_t) n;
    }
    // Closing the copy ends the parent's read loop as soon as the child has also released its
    // standard output.
    close(documentOut);
    return 0;
}

} // namespace kt
