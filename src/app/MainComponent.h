#pragma once

#include "app/ConnectionWatch.h"
#include "app/MusicalTyping.h"
#include "ui/band/BandPanel.h"
#include "ui/connect/JamRequests.h"
#include "ui/controlbar/ControlBar.h"
#include "ui/look/FocusOrder.h"
#include "ui/mixer/MixerComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

class AudioEngine;
class ChannelStrip;
class TunerWindow;

/**
    The main window's content and the program's command target: the menu bar, the control bar
    (58 pixels), the band panel (270 pixels on the right while it is open) and the mixer in the
    rest. It owns the command table with its names, keys and menu states and the seven menus
    (MainCommands.cpp), the computer keyboard as a MIDI keyboard, and a 100 ms poll (every 250 ms
    while nothing is at work) that follows the band's tempo, watches the connection, registers a
    hosted server with the directory, shows the tool buttons' states and saves the session once a
    minute. Message thread.
*/
class MainComponent : public juce::Component,
                      public juce::ApplicationCommandTarget,
                      public juce::MenuBarModel,
                      private juce::FocusChangeListener
{
public:
    MainComponent(AudioEngine& engine, juce::PropertySet& settingsStore);
    ~MainComponent() override;

    static constexpr int controlBarHeight = 58, bandPanelWidth = 270;

    /** Nothing in the window is at work (no band, the transport standing, no tool on): it polls
        on the clock the resting views share. */
    bool isPollingSlowly() const noexcept { return pace.isResting(); }

    // commands
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override;
    bool perform(const InvocationInfo& info) override;

    // menus
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int index, const juce::String& name) override;
    void menuItemSelected(int, int) override {}

    // keys: Tab and Shift-Tab, then musical typing, then the command keys
    bool keyPressed(const juce::KeyPress& key) override;
    /** The order of Tab: the control bar left to right, the selected strip top to bottom, then the
        band panel while it is open. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    /** What Tab (forwards) or Shift-Tab does: the keyboard to the next stop, ringed, with the mixer
        scrolled to show it. */
    void moveKeyboardFocus(bool forwards);
    FocusRing focusRing;
    bool keyStateChanged(bool isKeyDown) override;
    void focusLost(FocusChangeType) override;
    void focusOfChildComponentChanged(FocusChangeType) override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override
    {
        wake();
        if (e.eventComponent == this)
            grabKeyboardFocus();
    }

    /** An invite link or a channel-strip-setting file handed over by the system or a second
        launch. */
    void handleExternalOpen(const juce::String& text);

    /** One tick of the 100 ms timer (tests call it directly). */
    void tick();

    /** Hosts a jam: the device at 48 kHz, the server started and advertised, this player
        connected to it, an invite code for the local network and then, once the router or the
        public-address service answered, for the internet. Failures end in a "Can't host" alert. */
    void startHosting(const HostRequest& request);

    /** Joins a jam: the typed text resolved in the background (invite code, address, the local
        network, the directory), then connected. Failures end in a "Can't join" or "Server not
        found" alert. */
    void doJoin(const JoinRequest& request);

    /** On a first start (no "firstRunDone" in the settings) the welcome sheet; its "Let's Jam"
        saves the settings at once and opens the plug-in scan. */
    void firstRunIfNeeded();

    bool isBandPanelOpen() const noexcept { return bandPanelOpen; }

    /** The main window's title: "Ensemblo", or while connected and heard by nobody, why. */
    juce::String windowTitle() const;
    bool isHosting() const;
    /** The tuner window, once the tuner command has made it. */
    TunerWindow* getTunerWindow() const noexcept { return tunerWindow.get(); }

    /** The quick reference the help command shows. */
    static juce::String quickReference();

    /** What the dialogs of other views do; until they exist the commands say what is missing. */
    std::function<void()> openNewTracks, openHostDialog, openTuner;
    std::function<void(const juce::String& text)> openJoinDialog;
    std::function<void(int page)> openSettings;
    /** Opens the settings window on its plug-ins page and scans the LV2 plug-ins. */
    std::function<void()> scanPlugins;
    std::function<void(const juce::String& serverName, const juce::String& code, const juce::String& message,
                       bool noPublicAddress)>
        openInviteSheet;

    ControlBar controlBar;
    juce::MenuBarComponent menuBar;
    MusicalTyping typing;

    /** The hosted server's invite code and name (empty when not hosting). */
    juce::String inviteCode, hostedServerName;
    int advertisedPort = 0;

    MixerComponent mixerArea;
    BandPanel bandArea;

    /** Shows or hides the band panel (and remembers which). */
    void toggleBandPanel();

private:
    /** Something changed (a click, a command, the keyboard's focus): the window's views poll at
        their working rates. */
    void wake();
    void globalFocusChanged(juce::Component*) override { wake(); }
    void leave();
    /** The router's or the address service's answer for hosting number `hosting`. */
    void hostingAnswered(int hosting, const juce::String& publicIp, const juce::String& message);
    void selectNeighbour(int direction);
    void changeTempo(float delta);
    void toggleRecording();
    ChannelStrip* selectedTrack() const;
    void commandStatesChanged();

    AudioEngine& engine;
    juce::PropertySet& settingsStore;
    bool bandPanelOpen = true;
    juce::String joiningAs; ///< what the player typed to join, until the join has worked
    ConnectionWatch watch;
    double lastSessionSaveMs = 0.0;
    double lastRegistrationMs = 0.0;
    int hostingNumber = 0;
    std::unique_ptr<TunerWindow> tunerWindow;
    juce::ThreadPool background { 1 };
    juce::WeakReference<MainComponent>::Master masterReference;
    friend class juce::WeakReference<MainComponent>;

    // ten times a second while a band, the transport or a tool is at work; else on the resting clock
    PollPace pace { [this] { tick(); }, 100 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};

} // namespace kt
