#include "GuiFixtures.h"
#include "ProtocolPeer.h"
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
    JamClient::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = server.getPort();
    p.password = "pw";
    p.playerName = "Ann";
    e.engine.client.connect(p);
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
