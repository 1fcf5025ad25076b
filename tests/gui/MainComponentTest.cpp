/*
 * Checks the main window's commands, menus, key handling and idle polling. A Window fixture builds
 * a GUI engine, a MainComponent on that engine's engine and settings, and two local strips. It
 * also has helpers that read a command's info, turn a menu into text lines and perform a command
 * directly. The tests compare the full command table, the seven menus before and while hosting,
 * and what each command changes in the engine and the settings. Other tests send real clicks and
 * pointer moves through the desktop to the menu bar and the play button, check that keys reach
 * musical typing before the commands, and take a snapshot of the dark window.
 */
#include "app/MainComponent.h"
#include "GuiFixtures.h"
#include "ui/Commands.h"

namespace kt
{
namespace
{
using test::GuiEngine;
using namespace CommandIds;

// Shared setup for every test below; each test builds its own Window, so no state carries from one
// test to the next.
struct Window
{
    // Members are initialised in declaration order, so e must come before main, which is built
    // from e's engine and settings.
    GuiEngine e;
    MainComponent main { e.engine, e.settings };
    Window()
    {
        // The layout checks in the band panel test (a 270-pixel band panel, a 58-pixel control
        // bar) are made at this size.
        main.setSize(1500, 920);
        // One audio strip and one instrument strip give the track commands a first and a last
        // strip to step between, and give selectNext an instrument strip to hand the MIDI to.
        e.engine.addStrip(StripKind::Audio, "Guitar", 0, false);
        e.engine.addStrip(StripKind::Instrument, "Keys", -1, false);
    }

    // Fills a fresh ApplicationCommandInfo the way a command manager would ask for it, so tests
    // can read the name, category, keys and flags main reports.
    juce::ApplicationCommandInfo info(juce::CommandID id)
    {
        juce::ApplicationCommandInfo i(id);
        main.getCommandInfo(id, i);
        return i;
    }

    // Each menu as lines "name [ticked] [disabled]", separators as "-".
    juce::StringArray menu(int index)
    {
        juce::StringArray lines;
        // Only the index picks the menu; the name passed is empty, and the index follows the order
        // of getMenuBarNames.
        const auto built = main.getMenuForIndex(index, {});
        // Without the recursive flag the iterator walks only the top level, so items inside
        // submenus are not listed.
        for (juce::PopupMenu::MenuItemIterator it(built); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
            {
                lines.add("-");
                continue;
            }
            auto line = item.text;
            // The ticked mark is appended before the disabled mark, and the expected strings in
            // the tests rely on that order.
            if (item.isTicked)
                line << " [ticked]";
            if (!item.isEnabled)
                line << " [disabled]";
            lines.add(line);
        }
        return lines;
    }

    bool invoke(juce::CommandID id)
    {
        // Calls main's perform directly, with no command manager in between; the returned bool
        // says whether main handled the id.
        return main.perform(juce::ApplicationCommandTarget::InvocationInfo(id));
    }
};
} // namespace

// The command table: names, categories and keys in their Linux form.
TEST(MainComponent, CommandTable)
{
    Window w;
    // commandModifier is Ctrl on Linux, which is why the keys in the table are given in their
    // Linux form.
    const auto ctrl = juce::ModifierKeys::commandModifier, alt = juce::ModifierKeys::altModifier,
               shift = juce::ModifierKeys::shiftModifier;
    using Key = juce::KeyPress;
    struct Row
    {
        juce::CommandID id;
        const char* name;
        const char* category;
        Key key;
    };
    // The rows must be in the same order as getAllCommands returns the ids, because the loop below
    // pairs them by index.
    const Row rows[] = {
        { newTracks, "New Tracks...", "Track", Key('n', ctrl | alt, 0) },
        { deleteTrack, "Delete Track", "Track", Key(Key::backspaceKey, ctrl, 0) },
        { duplicateTrack, "New Track with Duplicate Setting", "Track", Key('d', ctrl, 0) },
        { settings, "Settings...", "App", Key(',', ctrl, 0) },
        { pluginManager, "Plug-in Manager...", "App", Key('x', ctrl | alt | shift, 0) },
        { metronomeClick, "Metronome Click", "Transport", Key('k') },
        { playStop, "Play / Stop Click", "Transport", Key(Key::spaceKey) },
        { recordJam, "Record Jam", "Transport", Key('r') },
        { musicalTyping, "Musical Typing", "Mix", Key('k', ctrl, 0) },
        { lowLatencyMode, "Low Latency Mode", "Mix", Key('l', alt, 0) },
        { hostServer, "Host Server...", "Jam", Key('h', ctrl | shift, 0) },
        { joinOrLeave, "Join Server...", "Jam", Key('j', ctrl, 0) },
        { stopHostingOrLeave, "Leave Server", "Jam", Key() },
        { tuner, "Tuner", "Mix", Key('u', ctrl, 0) },
        { bandPanel, "Band & Chat", "View", Key('b', ctrl, 0) },
        { midiPanic, "MIDI Panic (All Notes Off)", "Mix", Key('.', ctrl | alt, 0) },
        { muteSelected, "Mute Selected Track", "Mix", Key('m') },
        { soloSelected, "Solo Selected Track", "Mix", Key('s') },
        { selectPrevious, "Select Previous Track", "Track", Key(Key::leftKey) },
        { selectNext, "Select Next Track", "Track", Key(Key::rightKey) },
        { tempoUp, "Tempo +1", "Transport", Key('=', alt, 0) },
        { tempoDown, "Tempo -1", "Transport", Key('-', alt, 0) },
        { showRecordings, "Show Recordings Folder", "File", Key() },
        { copyInviteCode, "Copy Invite Code", "Jam", Key('i', ctrl | shift, 0) },
        { help, "Ensemblo Help", "Help", Key() },
        { saveSession, "Save Session", "File", Key('s', ctrl, 0) },
        { recordEachPlayer, "Record Each Player Separately", "Transport", Key() },
        { bandmateOutputs, "Bandmates on JACK Outputs of Their Own", "Mix", Key() },
    };
    juce::Array<juce::CommandID> all;
    w.main.getAllCommands(all);
    // Asserting the count first keeps rows[i] in bounds for every i in the loop.
    ASSERT_EQ(all.size(), (int) std::size(rows));
    for (int i = 0; i < all.size(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(all[i], row.id) << "listed in the table's order";
        const auto info = w.info(row.id);
        EXPECT_EQ(info.shortName, row.name);
        EXPECT_EQ(info.categoryName, row.category);
        // An empty Key() is not valid, and it marks a command that must have no default key at
        // all. Any other row expects exactly one default key.
        if (row.key.isValid())
        {
            ASSERT_EQ(info.defaultKeypresses.size(), 1);
            EXPECT_EQ(info.defaultKeypresses[0], row.key) << info.defaultKeypresses[0].getTextDescription();
        }
        else
            EXPECT_TRUE(info.defaultKeypresses.isEmpty());
    }
}

// The seven menus and their states, idle and while hosting.
TEST(MainComponent, MenusAndTheirStates)
{
    Window w;
    // menu(i) below uses indices into this list, from 0 for File to 6 for Help.
    EXPECT_EQ(w.main.getMenuBarNames(),
              juce::StringArray({ "File", "Track", "Jam", "Transport", "Mix", "Window", "Help" }));
    EXPECT_EQ(w.menu(0), juce::StringArray({ "Save Session", "Show Recordings Folder" }));
    // A selected id of -1 means no strip is selected, which disables Duplicate and Delete while
    // leaving the selection moves enabled.
    w.e.engine.selectedStripId = -1;
    EXPECT_EQ(w.menu(1), juce::StringArray({ "New Tracks...", "New Track with Duplicate Setting [disabled]",
                                             "Delete Track [disabled]", "-", "Select Previous Track",
                                             "Select Next Track" }))
        << "nothing selected";
    EXPECT_EQ(w.menu(2), juce::StringArray({ "Host Server...", "Join Server...", "Leave Server [disabled]",
                                             "-", "Copy Invite Code [disabled]" }));
    // Turning the click on beforehand is what makes Metronome Click show as ticked.
    w.e.engine.metronome.on = true;
    EXPECT_EQ(w.menu(3),
              juce::StringArray({ "Play / Stop Click", "Record Jam", "Record Each Player Separately",
                                  "Metronome Click [ticked]", "-", "Tempo +1", "Tempo -1" }));
    EXPECT_EQ(w.menu(4), juce::StringArray({ "Mute Selected Track", "Solo Selected Track", "-",
                                             "Low Latency Mode", "Musical Typing", "Tuner", "-",
                                             "Bandmates on JACK Outputs of Their Own [disabled]", "-",
                                             "MIDI Panic (All Notes Off)" }))
        << "no JACK device here";
    // Band & Chat is ticked because the band panel starts open, as the band panel test also
    // checks.
    EXPECT_EQ(w.menu(5), juce::StringArray({ "Band & Chat [ticked]", "Plug-in Manager..." }));
    EXPECT_EQ(w.menu(6), juce::StringArray({ "Ensemblo Help" }));

    // a selected track enables its commands
    w.e.engine.selectedStripId = w.e.engine.getLocalStrips()[0]->id;
    EXPECT_EQ(w.menu(1)[1], "New Track with Duplicate Setting");

    // hosting
    juce::String error;
    // Starting the engine's own server is enough for the Jam menu to switch to its hosting state.
    // The invite code stays disabled.
    ASSERT_TRUE(w.e.engine.server.start({ "Jam", "pw", 0, 8 }, error)) << error;
    EXPECT_EQ(w.menu(2), juce::StringArray({ "Host Server... [disabled]", "Join Server...", "Stop Hosting",
                                             "-", "Copy Invite Code [disabled]" }));
    // While hosting, this command stops the server, after which Host Server is enabled again.
    w.invoke(stopHostingOrLeave);
    EXPECT_FALSE(w.e.engine.server.isRunning());
    EXPECT_EQ(w.menu(2)[0], "Host Server...");
}

TEST(MainComponent, CommandsDoWhatTheySay)
{
    Window w;
    auto& engine = w.e.engine;
    const auto tracks = engine.getLocalStrips();
    // The Window constructor added exactly two strips; the selection steps below rely on there
    // being no third.
    ASSERT_EQ(tracks.size(), 2u);

    engine.selectedStripId = tracks[0]->id;
    // Clearing the MIDI target first shows that selectNext itself moves the MIDI to the instrument
    // strip.
    engine.midiTargetStripId = -1;
    w.invoke(selectPrevious);
    EXPECT_EQ(engine.selectedStripId.load(), tracks[0]->id) << "limited to the first";
    w.invoke(selectNext);
    EXPECT_EQ(engine.selectedStripId.load(), tracks[1]->id);
    EXPECT_EQ(engine.midiTargetStripId.load(), tracks[1]->id) << "an instrument track takes the MIDI";
    EXPECT_EQ(engine.tuner.sourceStripId.load(), tracks[1]->id);
    w.invoke(selectNext);
    EXPECT_EQ(engine.selectedStripId.load(), tracks[1]->id) << "limited to the last";

    w.invoke(muteSelected);
    EXPECT_TRUE(tracks[1]->mute.load());
    w.invoke(soloSelected);
    EXPECT_TRUE(tracks[1]->solo.load());

    // Tempo +1 from 300 leaves it at 300 and Tempo -1 gives 299, so 300 acts as the upper limit.
    engine.transport.setTempo(300.0f, 4);
    w.invoke(tempoUp);
    EXPECT_EQ(engine.transport.getState().bpm, 300.0f);
    w.invoke(tempoDown);
    EXPECT_EQ(engine.transport.getState().bpm, 299.0f);

    // The command toggles whatever the current state is, and it also writes the new value to the
    // settings under "metronomeOn".
    const bool click = engine.metronome.on.load();
    w.invoke(metronomeClick);
    EXPECT_NE(engine.metronome.on.load(), click);
    EXPECT_EQ(w.e.settings.getBoolValue("metronomeOn"), !click);

    w.invoke(lowLatencyMode);
    EXPECT_TRUE(engine.lowLatencyMode.load());
    EXPECT_TRUE(w.e.settings.getBoolValue("lowLatencyMode"));

    // Play / Stop is a toggle: the first invoke starts the transport and the second stops it.
    w.invoke(playStop);
    EXPECT_TRUE(engine.transport.getState().running);
    w.invoke(playStop);
    EXPECT_FALSE(engine.transport.getState().running);

    // The selected strip is still the Keys strip, so Delete Track removes a strip again. The count
    // only drops after the message loop has been pumped.
    w.invoke(duplicateTrack);
    EXPECT_EQ(engine.getLocalStrips().size(), 3u);
    w.invoke(deleteTrack);
    test::pump(20);
    EXPECT_EQ(engine.getLocalStrips().size(), 2u);

    w.invoke(saveSession);
    EXPECT_TRUE(engine.getSessionFile().existsAsFile());

    // recording each player on a file of their own: remembered, ticked, and the next recording
    // is a folder with the mix, the player's own file, the log and the session
    w.invoke(recordEachPlayer);
    EXPECT_TRUE(engine.recordEachPlayer.load());
    EXPECT_TRUE(w.e.settings.getBoolValue("recordEachPlayer"));
    EXPECT_TRUE(w.info(recordEachPlayer).flags & juce::ApplicationCommandInfo::isTicked);
    // With each player recorded separately, the take records one track, the single track counted
    // here.
    ASSERT_TRUE(engine.startRecording());
    const juce::File mix(engine.recorder.getPath());
    ASSERT_NE(engine.recorder.getTake(), nullptr);
    EXPECT_EQ(engine.recorder.getTake()->tracksRecording(), 1);
    engine.stopRecording();
    // The mix is named after its folder: a folder "Take" holds "Take.wav", the log and a session
    // file with the mix's name.
    EXPECT_EQ(mix.getParentDirectory().getFileName() + ".wav", mix.getFileName());
    EXPECT_TRUE(mix.existsAsFile());
    EXPECT_TRUE(mix.getSiblingFile("Recording log.txt").existsAsFile());
    EXPECT_TRUE(mix.withFileExtension(".ardour").existsAsFile());
    // Invoking again turns the option off, so it is a toggle like the others.
    w.invoke(recordEachPlayer);
    EXPECT_FALSE(engine.recordEachPlayer.load());
}

// The recording options in the menus as a player sees them: the Transport menu with "Record
// Each Player Separately" ticked beside "Record Jam", and the Mix menu's JACK outputs (shown
// greyed without a JACK device).
TEST(MainComponent, TheRecordingOptionsInTheMenus)
{
    Window w;
    // Set directly on the engine so the Transport menu shows the option ticked without going
    // through the command.
    w.e.engine.recordEachPlayer = true;
    // Real clicks need a window on the desktop; the pump gives it time to appear before the menu
    // bar is looked up.
    w.main.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    w.main.setTopLeftPosition(0, 0);
    w.main.setVisible(true);
    test::pump(300);
    // Fetched afresh on each call rather than held, so the width is measured with whatever look
    // and feel the window has at the time.
    auto getLookAndFeel = [&]() -> juce::LookAndFeel& { return w.main.getLookAndFeel(); };
    juce::MenuBarComponent* bar = nullptr;
    // The menu bar is one of main's direct children; if several matched, the last one found would
    // be kept.
    for (auto* child : w.main.getChildren())
        if (auto* found = dynamic_cast<juce::MenuBarComponent*>(child))
            bar = found;
    ASSERT_NE(bar, nullptr);
    // opened with a real click on the menu bar's title (where the title's text lies)
    for (const auto& [title, name] :
         { std::pair { "Transport", "menu-transport" }, std::pair { "Mix", "menu-mix" } })
    {
        // The title's centre is the widths of the titles before it plus half its own. With
        // 60-pixel titles, Transport is at 60+60+60+30 = 210.
        int x = 0;
        for (const auto* t : { "File", "Track", "Jam", "Transport", "Mix" })
        {
            const int width = getLookAndFeel().getMenuBarItemWidth(*bar, 0, t);
            if (juce::String(t) == title)
            {
                x += width / 2;
                break;
            }
            x += width;
        }
        // The point is converted to screen coordinates because the click is sent through the
        // desktop, not to the component.
        const auto at = bar->localPointToGlobal(juce::Point<int>(x, bar->getHeight() / 2));
        // The toolkit closes a menu that opens while none of the program's windows has had the
        // keyboard for 10 ms, which a loaded machine can make happen as the window hands the
        // keyboard to the menu; a player clicks again, and so does the test (at most three times).
        const auto openByClick = [&]
        {
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                test::desktop().click(at.x, at.y);
                const bool shown = test::pumpUntil(
                    [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; },
                    std::chrono::seconds(2));
                // The extra pump lets the toolkit's closing check run, and the menu is only
                // counted as open if it is still modal afterwards.
                test::pump(300);
                if (shown && juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(openByClick()) << title << " opened";
        // dismissAllActiveMenus returns true only when a menu was open, so this line is a second
        // check that the click opened it.
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << title << " opened";
        test::pump(200);
        EXPECT_TRUE(openByClick()) << title << " opened again";
        // The grab starts 40 pixels left of and 12 pixels above the click, and is large enough to
        // hold the opened menu.
        test::XvfbServer::saveArtifact(test::XvfbServer::grab({}, { at.x - 40, at.y - 12, 460, 300 }), name);
        juce::PopupMenu::dismissAllActiveMenus();
        test::pump(200);
    }
    w.main.removeFromDesktop();
}

// An idle window (no band, the transport standing) polls on the clock the resting views share;
// the pointer over the mixer and a click on play, sent through the X server as a player's mouse
// sends them, bring the working rates back at once, and the window rests again once it is idle.
TEST(MainComponent, AnIdleWindowPollsSlowlyUntilThePlayerDoesSomething)
{
    Window w;
    w.main.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    w.main.setTopLeftPosition(0, 0);
    w.main.setVisible(true);
    // The window counts as resting only when main, the mixer and the control bar all poll slowly.
    const auto resting = [&]
    {
        return w.main.isPollingSlowly() && w.main.mixerArea.isPollingSlowly()
               && w.main.controlBar.isPollingSlowly();
    };
    ASSERT_TRUE(test::pumpUntil(resting, std::chrono::seconds(3)));

    const auto row =
        w.main.mixerArea.localPointToGlobal(juce::Point<int>(w.main.mixerArea.getWidth() / 2, 40));
    // Two moves in a row make sure the pointer really moves inside the mixer instead of only being
    // placed there once.
    test::desktop().movePointer(row.x, row.y);
    test::desktop().movePointer(row.x + 10, row.y + 5);
    EXPECT_TRUE(test::pumpUntil([&] { return !w.main.mixerArea.isPollingSlowly(); }, std::chrono::seconds(2)))
        << "the pointer over the mixer";
    EXPECT_TRUE(test::pumpUntil(resting, std::chrono::seconds(3))) << "and nothing moved";

    auto& play = w.main.controlBar.playButton;
    // The centre of the play button in screen coordinates, for the same desktop click used on the
    // menu bar.
    const auto at = play.localPointToGlobal(play.getLocalBounds().getCentre());
    test::desktop().click(at.x, at.y);
    EXPECT_TRUE(test::pumpUntil(
        [&]
        {
            return w.e.engine.transport.getState().running && !w.main.isPollingSlowly()
                   && !w.main.controlBar.isPollingSlowly();
        },
        std::chrono::seconds(2)));
    // After a while of running the control bar is still fast, because the running counter keeps it
    // awake.
    test::pump(600);
    EXPECT_FALSE(w.main.controlBar.isPollingSlowly()) << "the counter runs";
    EXPECT_EQ(w.main.controlBar.playButton.label, "stop");

    // A second click on the same spot stops the transport, after which all three parts fall back
    // to the slow clock.
    test::desktop().click(at.x, at.y);
    EXPECT_TRUE(
        test::pumpUntil([&] { return !w.e.engine.transport.getState().running; }, std::chrono::seconds(2)));
    EXPECT_TRUE(test::pumpUntil(resting, std::chrono::seconds(3)));
    EXPECT_EQ(w.main.controlBar.playButton.label, "play");
    w.main.removeFromDesktop();
}

// Keys go to musical typing first, then to the commands; Ctrl-B takes the band panel's 270 pixels
// away and gives them to the mixer.
TEST(MainComponent, KeysAndTheBandPanel)
{
    Window w;
    const int mixerWidth = w.main.mixerArea.getWidth();
    EXPECT_TRUE(w.main.isBandPanelOpen());
    EXPECT_EQ(w.main.bandArea.getWidth(), 270);
    EXPECT_EQ(w.main.controlBar.getHeight(), 58);

    // keyPressed returning true means main used the key. Closing the panel gives its 270 pixels to
    // the mixer.
    EXPECT_TRUE(w.main.keyPressed(juce::KeyPress('b', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE(w.main.isBandPanelOpen());
    EXPECT_EQ(w.main.mixerArea.getWidth(), mixerWidth + 270);
    // The default of true means a missing setting would fail this check; only a stored false
    // passes.
    EXPECT_FALSE(w.e.settings.getBoolValue("bandPanelOpen", true));

    EXPECT_TRUE(w.main.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    EXPECT_TRUE(w.e.engine.transport.getState().running);

    // with musical typing on, "k" plays a note instead of toggling the click
    std::vector<juce::MidiMessage> sent;
    // Replaces main's musical typing with one that collects its MIDI into sent instead of sending
    // it anywhere.
    w.main.typing = MusicalTyping([&sent](const juce::MidiMessage& m) { sent.push_back(m); });
    // Every key counts as held down, so the note below stays on until something ends it.
    w.main.typing.isKeyDown = [](int) { return true; };
    const bool click = w.e.engine.metronome.on.load();
    // Ctrl-K turns musical typing on. After that a plain "k" goes to typing first, and the click
    // is left alone.
    EXPECT_TRUE(w.main.keyPressed(juce::KeyPress('k', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE(w.main.typing.enabled);
    EXPECT_TRUE(w.main.keyPressed(juce::KeyPress('k', 0, 'k')));
    EXPECT_EQ(w.e.engine.metronome.on.load(), click);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].getNoteNumber(), 72);

    // the window loses the keyboard: the held note ends
    w.main.focusLost(juce::Component::focusChangedDirectly);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].isNoteOff());
}

TEST(MainComponent, ScreenshotOfTheWindow)
{
    Window w;
    // Ticking the control bar and main once fills their readouts before the picture is taken.
    w.main.controlBar.tick();
    w.main.tick();
    const auto image = test::snapshot(w.main, "main-window");
    // The snapshot keeps the 1500-pixel width set in the Window constructor.
    EXPECT_EQ(image.getWidth(), 1500);
    // the dark theme: the window's background and the control bar's gradient
    EXPECT_LT(image.getPixelAt(700, 700).getBrightness(), 0.2f);
}

} // namespace kt
