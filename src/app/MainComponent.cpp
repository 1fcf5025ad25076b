/*
 * The main window's content: it lays out a menu bar, a control bar, the mixer and a band panel
 * that can be hidden, and turns keys, menu commands, dialogs and external open requests into calls
 * on the shared AudioEngine. Keys go first to its own Tab order, then to musical typing, then to
 * the command key mappings. Hosting and joining are started from dialogs whose callbacks hold weak
 * references, so a late answer after the component is gone does nothing. The fields hostingNumber,
 * inviteCode, joiningAs and bandPanelOpen are shared between those callbacks and tick(). tick()
 * polls the client, refreshes badges and the title, registers with the directory, saves the
 * session and tells pace whether anything is moving.
 */
#include "app/MainComponent.h"

#include "app/AppSettings.h"

#include "engine/AudioEngine.h"
#include "text/OutsideText.h"
#include "ui/Commands.h"
#include "ui/connect/ConnectDialogs.h"
#include "ui/connect/PlayerNames.h"
#include "ui/look/Palette.h"
#include "ui/plugins/PluginWindow.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/tracks/NewTrackDialog.h"
#include "ui/tuner/TunerComponent.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace kt
{
namespace
{
using namespace CommandIds;

/** The control of `to` that sits where `control` sits in `from` (the same component IDs on the
    way down), or nothing. */
juce::Component* sameControlIn(juce::Component& from, juce::Component& control, juce::Component& to)
{
    // Collects the component IDs from control up to, but not including, from, each inserted at the
    // front so the path reads from top to bottom; a control inside row "r" as "mute" gives ["r",
    // "mute"]. The walk stops at a null parent, so a control outside from gives its whole chain of
    // ancestors.
    juce::StringArray path;
    for (auto* c = &control; c != nullptr && c != &from; c = c->getParentComponent())
        path.insert(0, c->getComponentID());
    juce::Component* here = &to;
    for (const auto& id : path)
    {
        juce::Component* found = nullptr;
        // Every child is checked and the last one with a matching ID wins.
        for (auto* child : here->getChildren())
            if (child->getComponentID() == id)
                found = child;
        // Any component on the path without an ID makes the match fail, because an empty ID cannot
        // pick out one control.
        if (found == nullptr || id.isEmpty())
            return nullptr;
        here = found;
    }
    // An empty path, when control is from itself, ends at to, and that counts as no match.
    return here == &to ? nullptr : here;
}

} // namespace

// Musical typing sends each of its MIDI messages straight into the engine through injectMidi.
MainComponent::MainComponent(AudioEngine& e, juce::PropertySet& s)
    : controlBar(e), menuBar(this), typing([&e](const juce::MidiMessage& m) { e.injectMidi(m); }),
      mixerArea(e), bandArea(e), engine(e), settingsStore(s)
{
    setComponentID("main");
    setWantsKeyboardFocus(true);
    // The band panel's open state comes from the settings and defaults to open.
    bandPanelOpen = settingsStore.getBoolValue(SettingKeys::bandPanelOpen, true);

    menuBar.setComponentID("menuBar");
    bandArea.setComponentID("bandPanel");
    addAndMakeVisible(menuBar);
    addAndMakeVisible(controlBar);
    addAndMakeVisible(mixerArea);
    // The band panel is added hidden and then shown only if the saved flag says so; the focus ring
    // below also starts hidden.
    addChildComponent(bandArea);
    bandArea.setVisible(bandPanelOpen);
    addChildComponent(focusRing);
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);

    // Dialog and network callbacks can outlive this component; each one checks self, which the
    // destructor invalidates through masterReference.clear(), before calling back in.
    juce::WeakReference<MainComponent> self(this);
    // this is used only while the dialog is being launched; the callback that runs later uses
    // self.
    openHostDialog = [this, self]
    {
        ConnectDialogs::launch(std::make_unique<HostDialog>(settingsStore,
                                                            [self](const HostRequest& r)
                                                            {
                                                                if (self != nullptr)
                                                                    self->startHosting(r);
                                                            }),
                               "Host");
    };
    openJoinDialog = [this, self](const juce::String& text)
    {
        ConnectDialogs::showJoin(
            engine, settingsStore,
            [self](const JoinRequest& r)
            {
                if (self != nullptr)
                    self->doJoin(r);
            },
            text);
    };
    openNewTracks = [this, self]
    {
        // an instrument chosen in the dialog opens its window once it has loaded
        NewTrackDialog::show(engine,
                             [self](int stripId)
                             {
                                 if (self == nullptr)
                                     return;
                                 // Once the new strip has loaded, the window of its slot -1 is
                                 // toggled open, titled with the strip's name; a strip that is
                                 // already gone, or that has no such slot, is skipped.
                                 if (auto* strip = self->engine.findStrip(stripId))
                                     if (auto* slot = strip->getSlot(-1))
                                         PluginWindow::toggle(*slot, strip->name);
                             });
    };
    // The mixer's add-track button goes through the command manager, so it acts exactly like the
    // menu command.
    mixerArea.onAddTrack = [this] { invokeCommand(CommandIds::newTracks); };
    openTuner = [this]
    {
        // made on first use; afterwards shown or hidden, in front when shown
        const bool show = tunerWindow == nullptr || !tunerWindow->isVisible();
        if (tunerWindow == nullptr)
            tunerWindow = std::make_unique<TunerWindow>(engine);
        tunerWindow->setVisible(show);
        if (show)
            tunerWindow->toFront(true);
        // Refreshes the command states so the menu shows whether the tuner is open.
        commandStatesChanged();
    };
    openSettings = [this](int page) { SettingsWindow::show(engine, page); };
    scanPlugins = [this]
    {
        // the welcome sheet's scan: the Plug-ins page, scanning LV2 at once
        SettingsWindow::show(engine, SettingsWindow::pluginsTab).getContent().plugins.startScan("LV2");
    };
    openInviteSheet = [](const juce::String& name, const juce::String& code, const juce::String& message,
                         bool noPublicAddress)
    { ConnectDialogs::showInvite(name, code, message, noPublicAddress); };

    auto& commands = getCommandManager();
    // Commands are registered before this becomes the first target, so key mappings and menus
    // resolve to this component.
    commands.registerAllCommandsForTarget(this);
    commands.setFirstCommandTarget(this);

    setSize(1440, 880);
    // The mouse events of every child also reach this component.
    addMouseListener(this, true);
    juce::Desktop::getInstance().addFocusChangeListener(this);
    // The session autosave timer starts at construction, so the first save comes a minute later.
    lastSessionSaveMs = juce::Time::getMillisecondCounterHiRes();
    pace.start();
}

MainComponent::~MainComponent()
{
    // pace stops first so no tick runs during teardown; background jobs are then interrupted and
    // waited on for up to 5 s before notes are released and the command target is detached.
    pace.stop();
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    background.removeAllJobs(true, 5000);
    typing.releaseAll();
    auto& commands = getCommandManager();
    // The command manager's first target is cleared only if it is still this component.
    if (commands.getFirstCommandTarget(0) == this)
        commands.setFirstCommandTarget(nullptr);
    menuBar.setModel(nullptr);
    masterReference.clear();
}

void MainComponent::wake()
{
    pace.wake();
    mixerArea.wake();
    controlBar.wake();
}

//==============================================================================
// keys

bool MainComponent::keyPressed(const juce::KeyPress& key)
{
    // Plain Tab moves forwards through the app's own focus order and Shift-Tab moves backwards;
    // Ctrl or Alt with Tab are left to the key mappings.
    if (key.isKeyCode(juce::KeyPress::tabKey) && !key.getModifiers().isCtrlDown()
        && !key.getModifiers().isAltDown())
    {
        moveKeyboardFocus(!key.getModifiers().isShiftDown());
        return true;
    }
    // Musical typing sees a key before the command mappings, so a key it uses never triggers a
    // command.
    if (typing.keyPressed(key))
        return true;
    return getCommandManager().getKeyMappings()->keyPressed(key, this);
}

std::unique_ptr<juce::ComponentTraverser> MainComponent::createKeyboardFocusTraverser()
{
    // The SafePointer makes a traverser that outlives this component return no parts.
    juce::Component::SafePointer<MainComponent> self(this);
    return std::make_unique<FocusOrder>(
        [self]
        {
            std::vector<FocusOrder::Part> parts;
            if (self == nullptr)
                return parts;
            auto& m = *self;
            parts.push_back(
                { &m.controlBar, FocusOrder::stopsIn(m.controlBar, FocusOrder::Reading::columns) });
            // only the selected strip's controls: Tab never wanders through a mixer of thirty strips
            FocusOrder::Part strip { &m.mixerArea, {} };
            // With no selected strip, or no view for it, the mixer part has no stops.
            if (auto* view = m.mixerArea.viewOf(m.engine.selectedStripId.load()))
                strip.stops = FocusOrder::stopsIn(*view, FocusOrder::Reading::rows);
            parts.push_back(strip);
            // A hidden band panel adds no stops, so Tab never lands on invisible controls.
            if (m.bandPanelOpen)
                parts.push_back({ &m.bandArea, FocusOrder::stopsIn(m.bandArea, FocusOrder::Reading::rows) });
            return parts;
        });
}

void MainComponent::moveKeyboardFocus(bool forwards)
{
    // A fresh traverser is built for each move, so the order follows the current selection and
    // panel state.
    const auto order = createKeyboardFocusTraverser();
    auto* current = getCurrentlyFocusedComponent();
    // With nothing focused, the move starts from this component.
    auto* next = forwards ? order->getNextComponent(current != nullptr ? current : this)
                          : order->getPreviousComponent(current != nullptr ? current : this);
    if (next == nullptr)
        return;
    // A strip control is scrolled into view before it takes focus.
    if (auto* view = next->findParentComponentOfClass<ChannelStripComponent>())
        mixerArea.scrollToShow(*view); // only the scrolled row's strips move
    next->grabKeyboardFocus();
    focusRing.follow(next);
}

bool MainComponent::keyStateChanged(bool)
{
    typing.keyStateChanged();
    // Returning false leaves the key state change unconsumed.
    return false;
}

void MainComponent::focusLost(FocusChangeType)
{
    // A dialog or another window took the keyboard: no note may hang.
    if (!hasKeyboardFocus(true))
        typing.releaseAll();
}

void MainComponent::focusOfChildComponentChanged(FocusChangeType)
{
    if (!hasKeyboardFocus(true))
        typing.releaseAll();
}

//==============================================================================

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::window);
}

void MainComponent::resized()
{
    auto area = getLocalBounds();
    // Each bar's height is held to what is left, so a window shorter than the bars gives
    // zero-height parts rather than negative ones.
    menuBar.setBounds(
        area.removeFromTop(juce::jmin(area.getHeight(), getLookAndFeel().getDefaultMenuBarHeight())));
    controlBar.setBounds(area.removeFromTop(juce::jmin(area.getHeight(), controlBarHeight)));
    // An open band panel takes up to bandPanelWidth from the right; the mixer gets whatever
    // remains.
    if (bandPanelOpen)
        bandArea.setBounds(area.removeFromRight(juce::jmin(area.getWidth(), bandPanelWidth)));
    mixerArea.setBounds(area);
}

bool MainComponent::isHosting() const
{
    return engine.server.isRunning();
}

ChannelStrip* MainComponent::selectedTrack() const
{
    return engine.findStrip(engine.selectedStripId.load());
}

void MainComponent::toggleBandPanel()
{
    bandPanelOpen = !bandPanelOpen;
    // The new state is saved to settings, so the next start opens the panel the same way.
    settingsStore.setValue(SettingKeys::bandPanelOpen, bandPanelOpen);
    bandArea.setVisible(bandPanelOpen);
    // resized() is called directly because the layout changes while this component's own bounds
    // stay the same.
    resized();
}

void MainComponent::selectNeighbour(int direction)
{
    // Only local strips take part, in the order the engine returns them.
    const auto tracks = engine.getLocalStrips();
    if (tracks.empty())
        return;
    int index = -1;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i]->id == engine.selectedStripId.load())
            index = (int) i;
    // A selection not found among them picks the first track; otherwise the index moves by
    // direction and is clamped, so with 3 tracks and index 2, +1 stays at 2.
    index = juce::jlimit(0, (int) tracks.size() - 1, index < 0 ? 0 : index + direction);
    auto* chosen = tracks[(size_t) index];
    const int before = engine.selectedStripId.load();
    engine.selectedStripId = chosen->id;
    // The tuner always follows the selection, but MIDI input moves only to instrument strips;
    // selecting an audio strip leaves MIDI on the previous instrument.
    engine.tuner.sourceStripId = chosen->id;
    if (chosen->kind == StripKind::Instrument)
        engine.midiTargetStripId = chosen->id;

    auto* to = mixerArea.viewOf(chosen->id);
    if (to != nullptr)
        mixerArea.scrollToShow(*to);

    // the keyboard on a control of the strip that was selected goes to the same control of the
    // new one, so a player can walk the mute buttons with the arrows
    auto* focused = getCurrentlyFocusedComponent();
    auto* from = mixerArea.viewOf(before);
    // Focus is carried over only when it sat inside the previously selected strip's view and the
    // two views differ.
    if (focused == nullptr || from == nullptr || to == nullptr || from == to || !from->isParentOf(focused))
        return;
    if (auto* same = sameControlIn(*from, *focused, *to);
        same != nullptr && same->isShowing() && same->getWantsKeyboardFocus())
    {
        same->grabKeyboardFocus();
        focusRing.follow(same);
    }
}

void MainComponent::changeTempo(float delta)
{
    const auto state = engine.transport.getState();
    engine.transport.edit(state.bpm + delta, state.beatsPerBar); // held to 30-300 bpm there
}

void MainComponent::toggleRecording()
{
    // While recording, a press stops it and reveals the file if one was written; otherwise it
    // starts, and a failed start shows a warning.
    if (engine.recorder.isRecording())
    {
        const auto file = engine.stopRecording();
        if (file.existsAsFile())
            file.revealToUser();
        return;
    }
    if (!engine.startRecording())
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Recording",
                                               "Couldn't create the recording file.");
}

void MainComponent::leave()
{
    // The client is disconnected every time, but the server, advertising and port mapping are torn
    // down only while hosting.
    engine.client.disconnect();
    if (isHosting())
    {
        engine.server.stop();
        engine.locator.stopAdvertising();
        engine.portMapper.unmap();
    }
    // Bumping hostingNumber makes hostingAnswered drop any port-mapper or public-address answer
    // still on its way.
    ++hostingNumber;
    inviteCode = {};
    hostedServerName = {};
    controlBar.inviteCode = {};
    commandStatesChanged();
}

void MainComponent::startHosting(const HostRequest& request)
{
    juce::String error;
    // The sample rate check comes before anything is stopped, so a failed check leaves a running
    // session alone.
    if (!engine.ensureNetworkSampleRate(error))
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Can't host", error);
        return;
    }
    engine.client.disconnect();
    engine.server.stop();
    if (!engine.server.start(
            { request.name, request.password, request.port, juce::jlimit(2, 12, request.maxPlayers) }, error))
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Can't host", error);
        return;
    }

    hostedServerName = request.name;
    // The advertised port is read from the running server rather than taken from the request.
    advertisedPort = engine.server.getPort();
    // Zero makes the next tick register with the directory at once.
    lastRegistrationMs = 0.0;
    engine.locator.startAdvertising(hostedServerName, advertisedPort);

    // The host joins its own server as a player over loopback, using the same server name and
    // password.
    JamClient::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = advertisedPort;
    p.serverName = request.name;
    p.password = request.password;
    p.playerName = settingsStore.getValue(SettingKeys::displayName, PlayerNames::systemFullName());
    p.instrument = settingsStore.getValue(SettingKeys::instrument);
    engine.client.connect(p);

    // The first invite code carries the local IPv4 address; hostingAnswered replaces it once a
    // public address arrives.
    inviteCode =
        ServerLocator::makeInviteCode({ hostedServerName, PortMapper::getLocalIPv4(), advertisedPort });
    controlBar.inviteCode = inviteCode;
    commandStatesChanged();

    // Each hosting has a number of its own: an answer from the router or the address service that
    // comes after this hosting ended (or after another one began) is dropped.
    const int hosting = ++hostingNumber;
    juce::WeakReference<MainComponent> self(this);
    const int port = advertisedPort;
    if (request.upnp)
    {
        // Any running mapper thread is stopped, waiting up to 4 s, before its port and completion
        // are replaced.
        engine.portMapper.stopThread(4000);
        engine.portMapper.port = port;
        engine.portMapper.completion = [self, hosting](const PortMapper::Result& r)
        {
            if (self != nullptr)
                self->hostingAnswered(hosting, r.publicIp, r.message);
        };
        engine.portMapper.startThread();
    }
    else
    {
        // The service list is copied by value, so the background job never reads the engine's
        // config.
        const auto services = engine.portMapper.config.publicIpServices;
        background.addJob(
            [self, services, port, hosting]
            {
                const auto ip = PortMapper::fetchPublicIP(services);
                // The lookup runs on a background job, and its result is handed back to the
                // message thread.
                juce::MessageManager::callAsync(
                    [self, ip, port, hosting]
                    {
                        if (self != nullptr)
                            self->hostingAnswered(hosting, ip,
                                                  "Automatic port opening is off. For bandmates outside your "
                                                  "network, forward UDP port "
                                                      + juce::String(port)
                                                      + " to this computer on your router.");
                    });
            });
    }
}

void MainComponent::hostingAnswered(int hosting, const juce::String& publicIp, const juce::String& message)
{
    // Answers from an earlier hosting, or any that arrive after hosting stopped, are ignored.
    if (hosting != hostingNumber || !isHosting())
        return;
    // An empty public address keeps the local-address code, and the sheet is told that there is no
    // public address.
    if (publicIp.isNotEmpty())
    {
        inviteCode = ServerLocator::makeInviteCode({ hostedServerName, publicIp, advertisedPort });
        controlBar.inviteCode = inviteCode;
    }
    if (openInviteSheet)
        openInviteSheet(hostedServerName, inviteCode, message, publicIp.isEmpty());
}

void MainComponent::doJoin(const JoinRequest& request)
{
    juce::String error;
    // As in startHosting, the sample rate is checked before the current session is touched.
    if (!engine.ensureNetworkSampleRate(error))
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Can't join", error);
        return;
    }
    // Joining another band ends our own hosting first.
    if (isHosting())
        leave();
    engine.client.disconnect();
    inviteCode = {};
    controlBar.inviteCode = {};

    juce::WeakReference<MainComponent> self(this);
    const auto typed = request.text;
    // joiningAs stays set until tick sees Connected or Failed; a successful join is then stored
    // among the recent servers.
    joiningAs = typed.trim();
    engine.locator.resolveInBackground(
        request.text, settingsStore.getValue(SettingKeys::directoryURL),
        [self, request, typed](const ServerLocator::Resolution& r)
        {
            if (self == nullptr)
                return;
            if (!r.ok)
            {
                juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                                       "Server not found", r.error);
                return;
            }
            JamClient::ConnectParams p;
            p.host = r.server.address;
            p.port = r.server.port;
            // Without a name from the lookup, a typed text with no dot is used as the server name,
            // so "myband" gives "myband", while a text with a dot gives an empty name.
            p.serverName = r.server.name.isNotEmpty()
                               ? r.server.name
                               : (typed.containsChar('.') ? juce::String() : typed.trim());
            p.password = request.password;
            p.playerName = request.playerName;
            p.instrument = request.instrument;
            self->engine.client.connect(p);
            self->commandStatesChanged();
        });
}

void MainComponent::firstRunIfNeeded()
{
    // Returns at once once the first-run flag is set; this method never sets it itself.
    if (settingsStore.getBoolValue(SettingKeys::firstRunDone, false))
        return;
    juce::WeakReference<MainComponent> self(this);
    ConnectDialogs::launch(std::make_unique<WelcomeSheet>(settingsStore,
                                                          [self]
                                                          {
                                                              // When the welcome sheet finishes, settings are
                                                              // saved and the plug-in scan starts if the component
                                                              // still exists.
                                                              AppSettings::save();
                                                              if (self != nullptr && self->scanPlugins)
                                                                  self->scanPlugins();
                                                          }),
                           juce::JUCEApplicationBase::getInstance() != nullptr
                               ? juce::JUCEApplicationBase::getInstance()->getApplicationName()
                               : juce::String("Ensemblo"));
}

void MainComponent::handleExternalOpen(const juce::String& given)
{
    auto text = OutsideText::lenient(given).trim().unquoted().trim();
    for (const char* scheme : { "ensemblo://", "kiptune://" })
        if (text.startsWithIgnoreCase(scheme))
            text = text.substring((int) strlen(scheme));
    // Text starting with one of the invite prefixes opens the join dialog filled with it, and
    // nothing else happens.
    if (text.startsWithIgnoreCase("EN-") || text.startsWithIgnoreCase("KT-"))
    {
        if (openJoinDialog)
            openJoinDialog(text);
        return;
    }
    if (text.endsWithIgnoreCase(".encst") || text.endsWithIgnoreCase(".ktcst"))
    {
        // A relative path is resolved against the current working directory.
        const juce::File file(
            juce::File::isAbsolutePath(text)
                ? text
                : juce::File::getCurrentWorkingDirectory().getChildFile(text).getFullPathName());
        // A channel strip setting file loads into the selected strip, and only if the file exists
        // and a strip is selected.
        if (file.existsAsFile() && engine.findStrip(engine.selectedStripId.load()) != nullptr)
            engine.loadChannelStripSetting(engine.selectedStripId.load(), file);
    }
}

juce::String MainComponent::windowTitle() const
{
    // The warning appears only while connected and only when the engine gives a reason for not
    // sending.
    if (engine.client.getState() == JamClient::State::Connected)
        if (const auto reason = engine.notSendingReason(); reason.isNotEmpty())
            return "Ensemblo - NOT SENDING to the band (" + reason + ")";
    return "Ensemblo";
}

void MainComponent::tick()
{
    // 1. the band's tempo into the engine
    engine.transport.sync();

    // unread chat on the band button while the panel is hidden
    const int unread = bandPanelOpen ? 0 : bandArea.unreadMessages();
    // The badge is capped at 99, so 150 unread shows "99" while the tooltip still says 150;
    // nothing is touched unless the badge text changed.
    if (const auto badge = unread > 0 ? juce::String(juce::jmin(unread, 99)) : juce::String();
        controlBar.bandButton.badge != badge)
    {
        controlBar.bandButton.badge = badge;
        const juce::String tip = "Show/hide band members and chat (Ctrl-B)";
        controlBar.bandButton.setTooltip(unread > 0
                                             ? tip + "  -  " + juce::String(unread)
                                                   + (unread == 1 ? " unread message" : " unread messages")
                                             : tip);
        controlBar.bandButton.repaint();
    }

    // the window's title tells a player who is connected but not heard by the band
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        if (const auto title = windowTitle(); window->getName() != title)
            window->setName(title);

    // 2. a connection that has just failed
    if (const auto failure = watch.poll(engine.client))
    {
        // A failed connection while hosting tears the hosting down as well.
        if (isHosting())
            leave();
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Connection", *failure);
    }
    if (watch.stateChanged())
    {
        wake();
        commandStatesChanged();
        // a join that worked: the server goes to the top of the join dialog's recent ones
        const auto state = engine.client.getState();
        // A successful join is remembered, but not the host's own loopback connection.
        if (state == JamClient::State::Connected && joiningAs.isNotEmpty() && !isHosting())
            JoinDialog::rememberServer(settingsStore, joiningAs);
        // joiningAs is cleared on both Connected and Failed, so a finished join no longer keeps
        // the component from rest.
        if (state == JamClient::State::Connected || state == JamClient::State::Failed)
            joiningAs = {};
    }

    // 3. a hosted server registers with the directory once a minute
    const auto directory = settingsStore.getValue(SettingKeys::directoryURL).trim();
    const double now = juce::Time::getMillisecondCounterHiRes();
    // Registration happens at most once a minute; a zero timestamp, set when hosting starts,
    // forces the first one at once.
    if (isHosting() && directory.isNotEmpty()
        && (lastRegistrationMs == 0.0 || now - lastRegistrationMs > 60000.0))
    {
        lastRegistrationMs = now;
        // The directory, name and port are copied into the job, so it does not read this
        // component's fields from the background thread.
        background.addJob([directory, name = hostedServerName, port = advertisedPort]
                          { ServerLocator::registerWithDirectory(directory, name, port); });
    }

    // the keyboard's ring follows its control (a strip that moved, a panel that closed)
    focusRing.update();

    // 4. the tool buttons
    ControlBar::setToggle(controlBar.typingButton, typing.enabled);
    ControlBar::setToggle(controlBar.tunerButton, tunerWindow != nullptr && tunerWindow->isVisible());
    ControlBar::setToggle(controlBar.bandButton, bandPanelOpen);
    // Held notes are released whenever typing is off or the keyboard focus has left this component
    // and its children.
    if (!typing.enabled || !hasKeyboardFocus(true))
        typing.releaseAll();

    // the bandmates' own JACK outputs follow the device (a switch to or from JACK)
    if (engine.bandmateOutputsOn.load() || engine.bandmateOutputs.isOpen())
        engine.updateBandmateOutputs();

    // 5. the session, once a minute
    if (now - lastSessionSaveMs >= 60000.0)
    {
        lastSessionSaveMs = now;
        engine.saveSession();
    }

    // Nothing here moves while no band is joined or hosted, the transport stands and no tool
    // (musical typing, the tuner, the bandmates' own outputs) is at work.
    const bool atRest = !engine.client.isInJam() && !isHosting() && joiningAs.isEmpty() && !engine.transport.getState().running
                        && !typing.enabled && (tunerWindow == nullptr || !tunerWindow->isVisible())
                        && !engine.bandmateOutputsOn.load() && !engine.bandmateOutputs.isOpen();
    pace.keep(atRest);
}

} // namespace kt
