#include "GuiFixtures.h"
#include "ProtocolPeer.h"
#include "ReferenceSession.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "dsp/BuiltInPlugin.h"
#include "ui/look/Palette.h"
#include "ui/mixer/FaderLaw.h"
#include "ui/mixer/MixerComponent.h"
#include "ui/plugins/PluginWindow.h"

namespace kt
{
namespace
{
using namespace std::chrono_literals;

ChannelStripComponent* viewOf(MixerComponent& mixer, int stripId)
{
    for (auto* v : mixer.allViews())
        if (v->getStripId() == stripId)
            return v;
    return nullptr;
}
} // namespace

TEST(ChannelStripComponent, TypedLevels)
{
    struct Case
    {
        const char* text;
        std::optional<float> db;
    };
    const Case cases[] = {
        { "-6", -6.0f },    { " +3.5 dB ", 3.5f }, { "-inf", -96.0f }, { "-INF dB", -96.0f }, { "12", 6.0f },
        { "-200", -96.0f }, { "0", 0.0f },         { ".5", 0.5f },     { "abc", {} },         { "", {} },
        { "1.2.3", {} },    { "3-4", {} },         { "-", {} },        { "6dBx", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChannelStripComponent::typedLevel(c.text), c.db) << c.text;

    // through the label: a number moves the fader and the strip; a word changes nothing
    test::GuiEngine e;
    auto* track = e.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    track->vol = -6.0f;
    ChannelStripComponent view(e.engine, track->id);
    EXPECT_EQ(view.levelLabel.getText(), "-6.0");
    view.levelLabel.setText("loud", juce::sendNotificationSync);
    test::pump(50);
    EXPECT_FLOAT_EQ(track->vol.load(), -6.0f);
    EXPECT_EQ(view.levelLabel.getText(), "-6.0");
    view.levelLabel.setText("+3", juce::sendNotificationSync);
    test::pump(50);
    EXPECT_NEAR(track->vol.load(), 3.0f, 1e-4f);
    EXPECT_EQ(view.levelLabel.getText(), "+3.0");
    EXPECT_NEAR(view.fader.getValue(), FaderLaw::dbToPos(3.0f), 1e-6);
}

// The meter and the peak readout follow the strip's peaks; the readout stays until clicked.
TEST(ChannelStripComponent, MeterAndPeakReadout)
{
    test::GuiEngine e;
    auto* track = e.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    ChannelStripComponent view(e.engine, track->id);
    view.setSize(80, 600);

    track->peakL = 0.5f;
    view.refresh();
    EXPECT_EQ(view.peakLabel.getText(), "-6.0");
    EXPECT_FLOAT_EQ(view.meter.level[0], 0.5f);
    EXPECT_EQ(track->peakL.load(), 0.0f) << "taken, so the audio side starts a new maximum";
    view.refresh();
    EXPECT_FLOAT_EQ(view.meter.level[0], 0.5f * 0.84f) << "falls";
    EXPECT_EQ(view.peakLabel.getText(), "-6.0") << "the readout holds";

    track->peakR = 1.5f;
    view.refresh();
    EXPECT_EQ(view.peakLabel.getText(), "+3.5");
    EXPECT_EQ(view.peakLabel.findColour(juce::Label::backgroundColourId), Colours_::meterRed);
    test::snapshot(view, "strip-audio-clipped");

    view.mouseDown(test::mouseAt(view.peakLabel, { 5.0f, 5.0f }, { 5.0f, 5.0f }));
    EXPECT_EQ(view.peakLabel.getText(), "-inf");
    EXPECT_NE(view.peakLabel.findColour(juce::Label::backgroundColourId), Colours_::meterRed);

    // the fader writes the strip's level by the fader law
    view.fader.setValue(FaderLaw::dbToPos(-12.0f), juce::sendNotificationSync);
    EXPECT_NEAR(track->vol.load(), -12.0f, 1e-3f);
    EXPECT_EQ(view.levelLabel.getText(), "-12.0");
    // and follows a change made elsewhere
    track->vol = -20.0f;
    track->mute = true;
    view.refresh();
    EXPECT_NEAR(view.fader.getValue(), FaderLaw::dbToPos(-20.0f), 1e-6);
    EXPECT_TRUE(view.muteButton.getToggleState());
}

// The mixer polls at its working rate only while something in it can move: a meter above its
// floor (or its hold), a connection. Resting, it is polled by the shared clock, which still
// notices the next peak; the engine's change broadcast wakes it at once.
TEST(MixerComponent, PollsSlowlyOnlyWhileEverythingRests)
{
    test::GuiEngine e;
    auto* track = e.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    MixerComponent mixer(e.engine);
    mixer.setSize(1200, 700);
    test::pump(100); // the engine's announcement of the new strip
    mixer.tick();
    EXPECT_TRUE(mixer.isPollingSlowly()) << "silent strips, no band";

    track->peakL = 0.5f;
    mixer.tick();
    EXPECT_FALSE(mixer.isPollingSlowly()) << "a meter moves";
    auto* view = viewOf(mixer, track->id);
    ASSERT_NE(view, nullptr);
    int ticks = 1;
    for (; ticks < 1000 && !mixer.isPollingSlowly(); ++ticks)
        mixer.tick();
    EXPECT_TRUE(mixer.isPollingSlowly()) << "the meter and its hold fall to the floor";
    EXPECT_GT(ticks, 45) << "not before the peak hold has gone";
    EXPECT_EQ(view->meter.level[0], 0.0f);
    EXPECT_EQ(view->meter.hold[0], 0.0f);

    // the shared clock finds the next peak within a few of its ticks
    track->peakR = 0.25f;
    EXPECT_TRUE(test::pumpUntil([&] { return !mixer.isPollingSlowly(); }, std::chrono::seconds(2)));
    EXPECT_GT(view->meter.level[1], 0.0f);
    for (int i = 0; i < 1000 && !mixer.isPollingSlowly(); ++i)
        mixer.tick();
    ASSERT_TRUE(mixer.isPollingSlowly());

    // a new strip (the engine's change broadcast) wakes it at once
    const int bass = e.engine.addStrip(StripKind::Audio, "Bass", 1, false)->id;
    EXPECT_TRUE(test::pumpUntil([&] { return viewOf(mixer, bass) != nullptr; }, std::chrono::seconds(2)));
    EXPECT_FALSE(mixer.isPollingSlowly());
}

// The row: local tracks, "+", auxes in use, the separator, the placeholder by connection state;
// the Band Send and Stereo Out pinned on the right.
TEST(MixerComponent, TheRowAndItsPlaceholder)
{
    test::GuiEngine e;
    MixerComponent mixer(e.engine);
    mixer.setSize(1200, 700);
    EXPECT_EQ(mixer.addTrackButton.getX(), 10) << "no tracks: + at 10";
    EXPECT_EQ(mixer.getContent().separatorX, 52);
    EXPECT_EQ(mixer.getContent().placeholderText,
              "Not connected.  Host a server or join one from the toolbar to see your bandmates here.");
    ASSERT_EQ(mixer.allViews().size(), 2u) << "Band Send and Stereo Out";
    EXPECT_EQ(mixer.allViews()[1]->getRight(), 1200);

    auto* a = e.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    auto* b = e.engine.addStrip(StripKind::Instrument, "Keys", -1, false);
    test::pump(50); // the engine's change broadcast rebuilds
    mixer.tick();
    ASSERT_EQ(mixer.allViews().size(), 4u);
    EXPECT_EQ(mixer.allViews()[0]->getStripId(), a->id);
    EXPECT_EQ(mixer.allViews()[1]->getStripId(), b->id);
    EXPECT_EQ(mixer.allViews()[1]->getX(), 80);
    EXPECT_EQ(mixer.addTrackButton.getX(), 170);

    // a send to bus 1 shows its aux strip at the next tick
    e.engine.setAuxSend(a->id, 0, 0);
    mixer.tick();
    ASSERT_EQ(mixer.allViews().size(), 5u);
    EXPECT_EQ(mixer.allViews()[2]->getStripId(), e.engine.getAuxStrip(0).id);
    EXPECT_EQ(mixer.allViews()[2]->getX(), 160 + 52);
    EXPECT_EQ(mixer.getContent().separatorX, 160 + 52 + 80 + 4);

    // connected and alone: the waiting text with the server's name
    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Garage", "pw", 0, 8 }, error)) << error;
    e.engine.client.connect(test::localJoin(server.getPort(), "Ann"));
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(10);
            mixer.tick();
            return mixer.getContent().placeholderText == "Waiting for bandmates to join \"Garage\"...";
        },
        5s))
        << mixer.getContent().placeholderText;

    // two bandmates: their strips after the separator, the placeholder gone
    test::ProtocolPeer bo(server.getPort()), cy(server.getPort());
    ASSERT_GT(bo.join("pw", "Bo", "Drums"), 0);
    ASSERT_GT(cy.join("pw", "Cy", "Bass"), 0);
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(10);
            mixer.tick();
            return mixer.allViews().size() == 7u;
        },
        5s));
    EXPECT_FALSE(mixer.getContent().showPlaceholder);
    EXPECT_EQ(mixer.allViews()[3]->getX(), mixer.getContent().separatorX + 8);
    test::snapshot(mixer, "mixer-two-bandmates");

    bo.sendBye();
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(10);
            mixer.tick();
            return mixer.allViews().size() == 6u;
        },
        5s));
    e.engine.client.disconnect();
    server.stop();
}

// Views find their strip by id: tracks deleted and sessions restored while the mixer refreshes
// leave no view reading a freed strip (run under AddressSanitizer too).
TEST(MixerComponent, StripsComeAndGoWhileItRefreshes)
{
    test::GuiEngine e;
    MixerComponent mixer(e.engine);
    mixer.setSize(1400, 700);
    for (int round = 0; round < 20; ++round)
    {
        std::vector<int> ids;
        for (int i = 0; i < 6; ++i)
            ids.push_back(e.engine.addStrip(StripKind::Audio, {}, i, false)->id);
        mixer.tick();
        test::pump(5);
        // gone before the broadcast reaches the mixer, which keeps refreshing its old views
        for (size_t i = 0; i < ids.size(); i += 2)
            e.engine.removeStrip(ids[i]);
        mixer.tick();
        mixer.tick();
        juce::XmlElement session("EnsembloSession");
        session.createNewChildElement("Tracks")->createNewChildElement("Strip")->setAttribute("name", "Only");
        e.engine.restoreSession(session);
        mixer.tick();
        test::pump(5);
        mixer.tick();
    }
    test::pump(50);
    mixer.tick();
    EXPECT_EQ(mixer.allViews().size(), e.engine.getLocalStrips().size() + 2);
    ASSERT_NE(viewOf(mixer, e.engine.getLocalStrips()[0]->id), nullptr);
}

} // namespace kt

namespace kt
{

// An insert from its menus: the choice menu loads a built-in, the slot shows it, its menu
// bypasses, moves and removes it; a plug-in in insert 5 gives every strip seven rows.
TEST(ChannelStripComponent, InsertsFromTheirMenus)
{
    test::GuiEngine e;
    auto* track = e.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    MixerComponent mixer(e.engine);
    mixer.setSize(1200, 700);
    test::pump(20);
    mixer.tick();
    auto* view = mixer.allViews()[0];
    ASSERT_EQ(view->getStripId(), track->id);
    EXPECT_EQ(view->getVisibleInserts(), 3);
    EXPECT_FALSE(view->insertSlots[0].filled);

    std::map<int, juce::PluginDescription> ids;
    const auto choice = view->insertChoiceMenu(ids);
    juce::StringArray items;
    int builtIn = 0;
    for (juce::PopupMenu::MenuItemIterator it(choice, true); it.next();)
    {
        items.add(it.getItem().text);
        if (const auto found = ids.find(it.getItem().itemID);
            found != ids.end() && builtIn == 0 && BuiltInPlugin::isBuiltIn(found->second))
            builtIn = it.getItem().itemID;
    }
    EXPECT_TRUE(items.contains("Plug-in Manager..."));
    ASSERT_NE(builtIn, 0) << items.joinIntoString(", ");
    view->insertChoiceChosen(0, builtIn, ids);
    test::pump(20);
    ASSERT_NE(track->getSlot(0), nullptr);
    view->refresh();
    EXPECT_TRUE(view->insertSlots[0].filled);
    EXPECT_EQ(view->insertSlots[0].pluginName, ids[builtIn].name);
    EXPECT_EQ(PluginWindow::numOpen(), 0) << "a built-in does not open its window on loading";

    // its menu
    const auto menu = view->insertMenu(0);
    juce::StringArray menuItems;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().itemID != 0)
            menuItems.add(it.getItem().text + (it.getItem().isEnabled ? "" : " (off)"));
    EXPECT_EQ(menuItems, juce::StringArray({ "Open Window", "Bypass", "Move Up (off)", "Move Down",
                                             "Replace...", "No Plug-in (remove)" }));
    view->insertMenuChosen(0, 2);
    EXPECT_TRUE(track->getSlot(0)->bypass.load());
    EXPECT_TRUE(view->insertSlots[0].bypassed);
    for (int step = 0; step < 5; ++step)
        view->insertMenuChosen(step, 4); // down to insert 5
    ASSERT_NE(track->getSlot(5), nullptr);
    EXPECT_EQ(track->getSlot(0), nullptr);
    mixer.tick();
    for (auto* v : mixer.allViews())
        EXPECT_EQ(v->getVisibleInserts(), 7) << "one empty row below the last used, on every strip";
    test::snapshot(mixer, "mixer-with-an-insert");

    view->insertMenuChosen(5, 6);
    EXPECT_EQ(track->getSlot(5), nullptr);
    mixer.tick();
    EXPECT_EQ(view->getVisibleInserts(), 3);
}

} // namespace kt

namespace kt
{
namespace
{
/** Tracks' and bandmates' audio through the engine for a while, as a device and the network
    would bring it, with the mixer's timer running in between. */
void play(AudioEngine& engine, std::vector<std::unique_ptr<JamClient>>& mates, int blocks)
{
    std::vector<std::vector<float>> in(16, std::vector<float>(120));
    std::vector<const float*> inputs;
    for (auto& c : in)
        inputs.push_back(c.data());
    std::vector<float> outL(120), outR(120), frame(120);
    float* outputs[2] = { outL.data(), outR.data() };
    const auto start = std::chrono::steady_clock::now();
    double phase = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < 120; ++i)
        {
            phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0;
            for (size_t c = 0; c < in.size(); ++c)
                in[c][(size_t) i] =
                    (float) (0.05 + 0.055 * (double) c) * (float) std::sin(phase * (1.0 + 0.1 * (double) c));
            frame[(size_t) i] = 0.5f * (float) std::sin(phase * 1.5);
        }
        for (auto& m : mates)
            m->pushOutgoingAudio(frame.data(), frame.data(), 120);
        engine.audioDeviceIOCallbackWithContext(inputs.data(), 16, outputs, 2, 120, {});
        if (b % 13 == 0)
            test::pump(1);
        std::this_thread::sleep_until(start + std::chrono::microseconds(2500 * (b + 1)));
    }
}
} // namespace

// The reference session and two bandmates in the main window: every strip kind on screen with
// real signal, the send rows lining up, a picture of the whole mixer and of one strip of each kind.
TEST(MixerComponent, FullMixerWithTheReferenceSession)
{
    test::GuiEngine e;
    auto& engine = e.engine;
    const auto tracks = test::buildReferenceSession(engine);
    ASSERT_TRUE(engine.isAuxInUse(0) && engine.isAuxInUse(3));
    engine.getAuxStrip(0).name = "Verb";
    const auto builtIns = BuiltInPlugin::getDescriptions();
    for (const int t : { 0, 1, 6, 11 })
        engine.loadPlugin(tracks[(size_t) t]->id, 0, builtIns[0], [](bool, const juce::String&) {});
    engine.loadPlugin(tracks[11]->id, 1, builtIns[2], [](bool, const juce::String&) {});
    auto* keys = engine.addStrip(StripKind::Instrument, "Keys", -1, true);
    tracks[1]->mute = true;
    tracks[11]->solo = true;
    tracks[8]->vol = -6.0f;
    tracks[2]->sends[2].routeTo(2);
    tracks[2]->sends[2].pre = true;

    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Garage", "pw", 0, 8 }, error)) << error;
    const auto params = [&](const juce::String& player)
    { return test::localJoin(server.getPort(), player, "Garage"); };
    engine.client.connect(params("Me"));
    std::vector<std::unique_ptr<JamClient>> mates;
    for (const auto* name : { "Drums", "Bass" })
    {
        mates.push_back(std::make_unique<JamClient>());
        mates.back()->connect(params(name));
    }

    MainComponent main(engine, e.settings);
    main.setSize(1700, 900);
    auto& mixer = main.mixerArea;
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(20);
            return mixer.allViews().size() == 17u + 4u + 2u + 2u;
        },
        10s))
        << mixer.allViews().size();
    play(engine, mates, 400);
    engine.getRemoteStrip(0).sends[0].routeTo(3); // the drummer into the fourth aux
    play(engine, mates, 200);
    test::pump(100);

    // the sends line up: the reference session uses two sends, a pre-fader third makes four rows
    for (auto* v : mixer.allViews())
    {
        EXPECT_EQ(v->getVisibleSends(), 4) << v->getComponentID();
        EXPECT_EQ(v->bandSendSlot.getY(), mixer.allViews()[0]->bandSendSlot.getY());
        EXPECT_EQ(v->outputSlot.getY(), mixer.allViews()[0]->outputSlot.getY());
    }
    auto* remote = viewOf(mixer, engine.getRemoteStrip(0).id);
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(remote->infoLabel.getText().startsWith("Jit ")) << remote->infoLabel.getText();
    EXPECT_TRUE(remote->inputSlot.caption.endsWith(" ms")) << remote->inputSlot.caption;
    EXPECT_TRUE(remote->inputSlot.getTooltip().startsWith("Network input\nBuffer "));
    EXPECT_TRUE(remote->inputSlot.getTooltip().contains("\nOpus mono\nClick for buffer options"))
        << remote->inputSlot.getTooltip();
    EXPECT_GT(remote->meter.level[0], 0.0f) << "the bandmate's meter moves";
    EXPECT_GT(viewOf(mixer, tracks[15]->id)->meter.level[0], 0.0f);
    EXPECT_EQ(viewOf(mixer, engine.getAuxStrip(0).id)->nameLabel.getText(), "Verb");
    EXPECT_EQ(viewOf(mixer, tracks[0]->id)->auxSendSlots[0].busText, "Verb");
    EXPECT_EQ(remote->auxSendSlots[0].busText, "Bus 4");

    test::snapshot(main, "mixer-full-window");
    auto* viewport =
        dynamic_cast<juce::Viewport*>(mixer.getContent().getParentComponent()->getParentComponent());
    ASSERT_NE(viewport, nullptr);
    viewport->setViewPosition(mixer.getContent().getWidth(), 0);
    test::snapshot(main, "mixer-full-window-band");
    for (const auto& [id, name] :
         { std::pair { tracks[11]->id, "strip-audio" }, std::pair { keys->id, "strip-instrument" },
           std::pair { engine.getAuxStrip(0).id, "strip-aux" },
           std::pair { engine.getRemoteStrip(0).id, "strip-bandmate" },
           std::pair { engine.getBandSendStrip().id, "strip-band-send" },
           std::pair { engine.getStereoOutStrip().id, "strip-stereo-out" } })
        test::snapshot(*viewOf(mixer, id), name);

    for (auto& m : mates)
        m->disconnect();
    engine.client.disconnect();
    server.stop();
}

// Eight inserts and four sends in the smallest window the program allows: the rows close up and
// every strip keeps a fader long enough to use.
TEST(MixerComponent, TheFaderStaysUsableInTheSmallestWindow)
{
    test::GuiEngine e;
    auto& engine = e.engine;
    auto* track = engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    const auto compressor = BuiltInPlugin::getDescriptions()[0];
    engine.loadPlugin(track->id, 7, compressor, [](bool, const juce::String&) {});
    for (int s = 0; s < 4; ++s)
        engine.setAuxSend(track->id, s, s);
    MainComponent main(engine, e.settings);
    main.setSize(MainWindow::minWidth, MainWindow::minHeight);
    test::pump(100);
    auto& mixer = main.mixerArea;
    ASSERT_EQ(mixer.getVisibleInserts(), 8);
    ASSERT_EQ(mixer.getVisibleSends(), 4);
    for (auto* v : mixer.allViews())
    {
        SCOPED_TRACE(v->getComponentID());
        EXPECT_GE(v->fader.getHeight(), 100);
        EXPECT_GE(v->outputSlot.getY(), v->auxSendSlots[3].getBottom()) << "nothing overlaps";
        EXPECT_GE(v->panKnob.getY(), v->outputSlot.getBottom());
        EXPECT_GE(v->muteButton.getY(), v->fader.getBottom());
    }
    test::snapshot(main, "mixer-smallest-window");

    // in a tall window the rows are as drawn normally
    main.setSize(1200, 1000);
    test::pump(50);
    EXPECT_EQ(mixer.allViews()[0]->insertSlots[0].getHeight(), 19);
}

} // namespace kt

namespace kt
{
// Bandmates keep their places while connected: one who leaves while the pointer is over the mixer
// leaves a gap (nothing moves under the pointer), the row closes up once the pointer has gone,
// and a newcomer goes to the end even when they take the slot of the one who left.
TEST(MixerComponent, BandmatesKeepTheirPlaces)
{
    test::GuiEngine e;
    MixerComponent mixer(e.engine);
    mixer.setSize(1600, 700);
    bool pointerOver = false;
    mixer.isPointerOver = [&] { return pointerOver; };

    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Garage", "pw", 0, 8 }, error)) << error;
    e.engine.client.connect(test::localJoin(server.getPort(), "Ann"));
    const auto waitForBand = [&](size_t present)
    {
        return test::waitUntil(
            [&]
            {
                test::pump(10);
                mixer.tick();
                return (size_t) std::count_if(mixer.getBandPlaces().begin(), mixer.getBandPlaces().end(),
                                              [](const auto& place) { return place.present; })
                       == present;
            },
            5s);
    };
    const auto xOfSlot = [&](int slot)
    {
        const auto* v = viewOf(mixer, e.engine.getRemoteStrip(slot).id);
        return v != nullptr ? v->getX() : -1;
    };

    test::ProtocolPeer bo(server.getPort()), cy(server.getPort()), di(server.getPort());
    std::map<int, test::ProtocolPeer*> peers;
    for (auto& [peer, name] : { std::pair { &bo, "Bo" }, std::pair { &cy, "Cy" }, std::pair { &di, "Di" } })
    {
        const int id = peer->join("pw", name, "Drums");
        ASSERT_GT(id, 0);
        peers[id] = peer;
    }
    ASSERT_TRUE(waitForBand(3));
    const auto places = mixer.getBandPlaces();
    const int firstX = xOfSlot(places[0].slot), lastX = xOfSlot(places[2].slot);
    ASSERT_EQ(lastX - firstX, 160);

    // the middle one leaves while the pointer is over the mixer: the last stays where it is
    pointerOver = true;
    ASSERT_EQ(peers.count(places[1].memberId), 1u);
    peers[places[1].memberId]->sendBye();
    ASSERT_TRUE(waitForBand(2));
    const auto held = mixer.getBandPlaces();
    ASSERT_EQ(held.size(), 3u);
    EXPECT_FALSE(held[1].present);
    EXPECT_EQ(xOfSlot(held[2].slot), lastX) << "nothing moves under the pointer";
    test::snapshot(mixer, "mixer-bandmate-left-gap");

    // the pointer goes: the row closes up
    pointerOver = false;
    mixer.tick();
    ASSERT_EQ(mixer.getBandPlaces().size(), 2u);
    EXPECT_EQ(xOfSlot(mixer.getBandPlaces()[1].slot), firstX + 80);

    // a newcomer goes to the end, whatever slot they get
    test::ProtocolPeer ed(server.getPort());
    ASSERT_GT(ed.join("pw", "Ed", "Horns"), 0);
    ASSERT_TRUE(waitForBand(3));
    const auto after = mixer.getBandPlaces();
    EXPECT_EQ(after[0].memberId, places[0].memberId);
    EXPECT_EQ(after[1].memberId, places[2].memberId);
    EXPECT_NE(after[2].memberId, places[1].memberId);
    EXPECT_EQ(xOfSlot(after[2].slot), firstX + 160);

    e.engine.client.disconnect();
    server.stop();
}
} // namespace kt
