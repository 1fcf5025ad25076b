#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

/** The program's commands. The main window performs them; buttons and menus anywhere invoke
    them through the one command manager. */
namespace CommandIds
{
enum : juce::CommandID
{
    newTracks = 8193,
    deleteTrack = 8194,
    settings = 8195,
    pluginManager = 8196,
    metronomeClick = 8197,
    playStop = 8198,
    recordJam = 8199,
    musicalTyping = 8200,
    lowLatencyMode = 8201,
    hostServer = 8202,
    joinOrLeave = 8203,
    stopHostingOrLeave = 8204,
    tuner = 8205,
    bandPanel = 8206,
    duplicateTrack = 8207,
    midiPanic = 8208,
    muteSelected = 8209,
    soloSelected = 8210,
    selectPrevious = 8211,
    selectNext = 8212,
    tempoUp = 8213,
    tempoDown = 8214,
    showRecordings = 8215,
    copyInviteCode = 8216,
    help = 8217,
    saveSession = 8218,
    recordEachPlayer = 8219,
    bandmateOutputs = 8220,
};
} // namespace CommandIds

/** The process's one command manager, made on first use. Message thread. */
juce::ApplicationCommandManager& getCommandManager();

/** Deletes the command manager at the end of shut-down, while the framework's desktop (which it
    listens to for focus changes) still exists. Message thread. */
void deleteCommandManager();

/** Invokes a command asynchronously, as a button does. Message thread. */
void invokeCommand(juce::CommandID id);

} // namespace kt
