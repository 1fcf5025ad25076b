// The window's commands: their table (names, keys, menus they sit in), what each does, and the
// menu bar built from them. The rest of the window is in MainComponent.cpp.

#include "app/MainComponent.h"

#include "engine/AudioEngine.h"
#include "ui/Commands.h"
#include "ui/connect/ConnectDialogs.h"

namespace kt
{
namespace
{
using namespace CommandIds;

// Only Audio and Instrument strips count as tracks; strips of any other kind cannot be deleted or
// duplicated through these commands.
bool isTrack(const ChannelStrip* s)
{
    return s != nullptr && (s->kind == StripKind::Audio || s->kind == StripKind::Instrument);
}

} // namespace

//==============================================================================
// the command table

void MainComponent::getAllCommands(juce::Array<juce::CommandID>& c)
{
    // Each id listed here must also have a case in getCommandInfo and perform, or the command has
    // no name and does nothing.
    for (const auto id :
         { newTracks,      deleteTrack,      duplicateTrack,     settings,       pluginManager,
           metronomeClick, playStop,         recordJam,          musicalTyping,  lowLatencyMode,
           hostServer,     joinOrLeave,      stopHostingOrLeave, tuner,          bandPanel,
           midiPanic,      muteSelected,     soloSelected,       selectPrevious, selectNext,
           tempoUp,        tempoDown,        showRecordings,     copyInviteCode, help,
           saveSession,    recordEachPlayer, bandmateOutputs })
        c.add(id);
}

// The command manager calls this again whenever commandStatesChanged reports a change, so the
// labels, ticks and active states below are read from the engine at that moment rather than
// stored.
void MainComponent::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    using Key = juce::KeyPress;
    // A key given 0 as modifier is a bare key: K alone toggles the click while Ctrl-K toggles
    // musical typing, and S alone solos while Ctrl-S saves.
    const auto ctrl = juce::ModifierKeys::commandModifier, alt = juce::ModifierKeys::altModifier,
               shift = juce::ModifierKeys::shiftModifier;
    // Read once so every case in this call sees the same jam and hosting state.
    const bool inJam = engine.client.isInJam();
    const bool hosting = isHosting();

    // The flags argument is always 0: no command here sets a flag of its own.
    auto set = [&info](const char* name, const char* description, const char* category)
    { info.setInfo(name, description, category, 0); };

    switch (id)
    {
    case newTracks:
        set("New Tracks...", "Create audio or software instrument tracks", "Track");
        info.addDefaultKeypress('n', ctrl | alt);
        break;
    case deleteTrack:
        set("Delete Track", "Delete the selected track", "Track");
        info.addDefaultKeypress(Key::backspaceKey, ctrl);
        info.setActive(isTrack(selectedTrack()));
        break;
    case settings:
        set("Settings...", "Audio, MIDI, network and plug-in settings", "App");
        info.addDefaultKeypress(',', ctrl);
        break;
    case pluginManager:
        set("Plug-in Manager...", "Scan and manage LV2 and VST3 plug-ins", "App");
        info.addDefaultKeypress('x', ctrl | alt | shift);
        break;
    case metronomeClick:
        set("Metronome Click", "Turn the click on/off", "Transport");
        info.addDefaultKeypress('k', 0);
        info.setTicked(engine.metronome.on.load());
        break;
    case playStop:
        set("Play / Stop Click", "Start/stop the shared transport", "Transport");
        info.addDefaultKeypress(Key::spaceKey, 0);
        info.setTicked(engine.transport.getState().running);
        break;
    case recordJam:
        set("Record Jam", "Record what you hear to a WAV file", "Transport");
        info.addDefaultKeypress('r', 0);
        info.setTicked(engine.recorder.isRecording());
        break;
    case recordEachPlayer:
        set("Record Each Player Separately",
            "Record every player on a file of their own beside the mix, with a session for Ardour",
            "Transport");
        info.setTicked(engine.recordEachPlayer.load());
        break;
    case bandmateOutputs:
        set("Bandmates on JACK Outputs of Their Own",
            "Give each bandmate an output pair named after them, for a DAW to record or process live", "Mix");
        info.setTicked(engine.bandmateOutputsOn.load());
        // Stays active while the outputs are on, so they can still be turned off after the device
        // is no longer JACK.
        info.setActive(engine.deviceIsJack() || engine.bandmateOutputsOn.load());
        break;
    case musicalTyping:
        set("Musical Typing", "Play the selected instrument from your computer keyboard", "Mix");
        info.addDefaultKeypress('k', ctrl);
        info.setTicked(typing.enabled);
        break;
    case lowLatencyMode:
        set("Low Latency Mode", "Bypass plug-ins that add latency", "Mix");
        info.addDefaultKeypress('l', alt);
        info.setTicked(engine.lowLatencyMode.load());
        break;
    case hostServer:
        set("Host Server...", "Host a jam server", "Jam");
        info.addDefaultKeypress('h', ctrl | shift);
        info.setActive(!hosting);
        break;
    case joinOrLeave:
        set(inJam ? "Leave Server" : "Join Server...", "Join or leave a jam", "Jam");
        info.addDefaultKeypress('j', ctrl);
        break;
    case stopHostingOrLeave:
        set(hosting ? "Stop Hosting" : "Leave Server", "Disconnect", "Jam");
        info.setActive(hosting || inJam);
        break;
    case tuner:
        set("Tuner", "Show the tuner for the selected track", "Mix");
        info.addDefaultKeypress('u', ctrl);
        break;
    case bandPanel:
        set("Band & Chat", "Show/hide the band panel", "View");
        info.addDefaultKeypress('b', ctrl);
        info.setTicked(bandPanelOpen);
        break;
    case duplicateTrack:
        set("New Track with Duplicate Setting", "Duplicate the selected track", "Track");
        info.addDefaultKeypress('d', ctrl);
        info.setActive(isTrack(selectedTrack()));
        break;
    case midiPanic:
        set("MIDI Panic (All Notes Off)", "Silence stuck notes", "Mix");
        info.addDefaultKeypress('.', ctrl | alt); // Ctrl is the command key here
        break;
    case muteSelected:
        set("Mute Selected Track", "", "Mix");
        info.addDefaultKeypress('m', 0);
        break;
    case soloSelected:
        set("Solo Selected Track", "", "Mix");
        info.addDefaultKeypress('s', 0);
        break;
    case selectPrevious:
        set("Select Previous Track", "", "Track");
        info.addDefaultKeypress(Key::leftKey, 0);
        break;
    case selectNext:
        set("Select Next Track", "", "Track");
        info.addDefaultKeypress(Key::rightKey, 0);
        break;
    case tempoUp:
        set("Tempo +1", "", "Transport");
        info.addDefaultKeypress('=', alt);
        break;
    case tempoDown:
        set("Tempo -1", "", "Transport");
        info.addDefaultKeypress('-', alt);
        break;
    case showRecordings:
        set("Show Recordings Folder", "", "File");
        break;
    case copyInviteCode:
        set("Copy Invite Code", "Copy the invite code for your server", "Jam");
        info.addDefaultKeypress('i', ctrl | shift);
        // Active only while there is an invite code, which perform checks again.
        info.setActive(inviteCode.isNotEmpty());
        break;
    case help:
        set("Ensemblo Help", "", "Help");
        break;
    case saveSession:
        set("Save Session", "Session also saves automatically", "File");
        info.addDefaultKeypress('s', ctrl);
        break;
    default:
        break;
    }
}

// Returns false for an id it does not handle so the command manager can look further; every
// handled command ends in commandStatesChanged, so ticks and menu labels show the new state.
bool MainComponent::perform(const InvocationInfo& info)
{
    // whatever the command changes shows at once
    wake();
    // Taken once before the switch, so a command acts on the track selected when it was invoked.
    auto* selected = selectedTrack();
    switch (info.commandID)
    {
    case newTracks:
        if (openNewTracks)
            openNewTracks();
        break;
    case deleteTrack:
        if (isTrack(selected))
            engine.removeStrip(selected->id);
        break;
    case settings:
    case pluginManager:
        // The plug-in manager opens the settings at page 3, plain Settings at page 0.
        if (openSettings)
            openSettings(info.commandID == pluginManager ? 3 : 0);
        break;
    case metronomeClick:
        engine.metronome.on = !engine.metronome.on.load();
        // Each toggle that outlives the session is written to the settings store right after the
        // engine flag changes.
        settingsStore.setValue(SettingKeys::metronomeOn, engine.metronome.on.load());
        break;
    case playStop:
        engine.setTransportRunning(!engine.transport.getState().running);
        break;
    case recordJam:
        toggleRecording();
        break;
    case recordEachPlayer:
        // the next recording is made this way (one running now goes on as it began)
        engine.recordEachPlayer = !engine.recordEachPlayer.load();
        settingsStore.setValue(SettingKeys::recordEachPlayer, engine.recordEachPlayer.load());
        break;
    case bandmateOutputs:
        engine.bandmateOutputsOn = !engine.bandmateOutputsOn.load();
        settingsStore.setValue(SettingKeys::bandmateOutputs, engine.bandmateOutputsOn.load());
        // Called after the flag flips, so the engine rebuilds the outputs from the new value.
        engine.updateBandmateOutputs();
        break;
    case musicalTyping:
        typing.enabled = !typing.enabled;
        // Typing needs keyboard focus to receive keys; turning it off releases any held notes, so
        // none keep sounding.
        if (typing.enabled)
            grabKeyboardFocus();
        else
            typing.releaseAll();
        break;
    case lowLatencyMode:
        engine.lowLatencyMode = !engine.lowLatencyMode.load();
        settingsStore.setValue(SettingKeys::lowLatencyMode, engine.lowLatencyMode.load());
        break;
    case hostServer:
        if (openHostDialog)
            openHostDialog();
        break;
    case joinOrLeave:
    {
        // When neither in a jam nor hosting, the join dialog opens with no preset values; in
        // either other state the same key leaves.
        if (!engine.client.isInJam() && !isHosting())
        {
            if (openJoinDialog)
                openJoinDialog({});
        }
        else
            leave();
        break;
    }
    case stopHostingOrLeave:
        leave();
        break;
    case tuner:
        if (openTuner)
            openTuner();
        break;
    case bandPanel:
        toggleBandPanel();
        break;
    case duplicateTrack:
        if (isTrack(selected))
            engine.duplicateStrip(selected->id);
        break;
    case midiPanic:
        engine.allNotesOff();
        break;
    case muteSelected:
        // Unlike delete and duplicate, mute and solo act on any selected strip, not only on
        // tracks.
        if (selected != nullptr)
            selected->mute = !selected->mute.load();
        break;
    case soloSelected:
        if (selected != nullptr)
            selected->solo = !selected->solo.load();
        break;
    case selectPrevious:
    case selectNext:
        // Previous and next share one path: +1 for next, -1 for previous.
        selectNeighbour(info.commandID == selectNext ? 1 : -1);
        break;
    case tempoUp:
    case tempoDown:
        changeTempo(info.commandID == tempoUp ? 1.0f : -1.0f);
        break;
    case showRecordings:
        // The folder is created first, so revealing works before the first recording has been
        // made.
        engine.getFolders().recordings.createDirectory();
        engine.getFolders().recordings.revealToUser();
        break;
    case copyInviteCode:
        if (inviteCode.isNotEmpty())
        {
            juce::SystemClipboard::copyTextToClipboard(inviteCode);
            if (openInviteSheet)
                openInviteSheet(hostedServerName, inviteCode, "Invite code copied to the clipboard.", false);
        }
        break;
    case help:
    {
        // The guide installed beside the program (share/ensemblo), else the quick reference.
        const auto guide = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                               .getParentDirectory()
                               .getParentDirectory()
                               .getChildFile("share/ensemblo/Ensemblo Guide.pdf");
        // The guide is looked for two levels up from the executable, so /usr/bin/ensemblo looks in
        // /usr/share/ensemblo; when it is missing or cannot be opened, the quick reference shows
        // in a message box.
        if (!guide.existsAsFile() || !guide.startAsProcess())
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, "Ensemblo",
                                                   quickReference());
        break;
    }
    case saveSession:
        engine.saveSession();
        break;
    default:
        return false;
    }
    commandStatesChanged();
    return true;
}

void MainComponent::commandStatesChanged()
{
    // Tells the command manager to query getCommandInfo again, and the menu bar to rebuild its
    // menus.
    getCommandManager().commandStatusChanged();
    menuItemsChanged();
}

juce::String MainComponent::quickReference()
{
    // These key names must be kept in step with the default keypresses in getCommandInfo, since
    // this text is written out by hand.
    return juce::StringArray {
        "Host: Ctrl-Shift-H  |  Join: Ctrl-J  |  New Tracks: Ctrl-Alt-N",
        "Click: K  |  Play/Stop: Space  |  Record: R  |  Musical Typing: Ctrl-K  |  Tuner: Ctrl-U",
        "Low Latency Mode: Alt-L  |  Mute/Solo selected: M / S",
        "",
        "Plug-in slots: click to insert/open, Ctrl-click to bypass, right-click for options.",
        "Sends: click an empty send slot to send to Bus 1-4 or create a reverb aux; an aux's "
        "Output picks who hears it.",
        "EQ thumbnail: click to open Channel EQ.  Fader: Ctrl-click or double-click for 0 dB."
    }
        .joinIntoString("\n");
}

//==============================================================================
// menus

juce::StringArray MainComponent::getMenuBarNames()
{
    // The order must match the rows of the menus table in getMenuForIndex: index 0 is File, index
    // 6 Help.
    return { "File", "Track", "Jam", "Transport", "Mix", "Window", "Help" };
}

juce::PopupMenu MainComponent::getMenuForIndex(int index, const juce::String&)
{
    // Built once; an id of 0 in a row stands for a separator line.
    static const std::vector<std::vector<juce::CommandID>> menus = {
        { saveSession, showRecordings },
        { newTracks, duplicateTrack, deleteTrack, 0, selectPrevious, selectNext },
        { hostServer, joinOrLeave, stopHostingOrLeave, 0, copyInviteCode },
        { playStop, recordJam, recordEachPlayer, metronomeClick, 0, tempoUp, tempoDown },
        { muteSelected, soloSelected, 0, lowLatencyMode, musicalTyping, tuner, 0, bandmateOutputs, 0,
          midiPanic },
        { bandPanel, pluginManager },
        { help },
    };
    juce::PopupMenu menu;
    // An index outside the table yields an empty menu instead of reading past the rows.
    if (!juce::isPositiveAndBelow(index, (int) menus.size()))
        return menu;
    for (const auto id : menus[(size_t) index])
    {
        if (id == 0)
            menu.addSeparator();
        else
            menu.addCommandItem(&getCommandManager(), id);
    }
    return menu;
}

} // namespace kt
