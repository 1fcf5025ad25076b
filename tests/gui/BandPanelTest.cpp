/*
 * Tests the band panel against a real JamServer on a loopback port, with bandmates that are either
 * raw protocol peers or full JamClients. BandRoom starts the server with port 0, reads the port it
 * got, and connects the engine's own client as "Ann"; its destructor disconnects before stopping
 * the server. Member changes reach the panel's log and cards only through poll, so every wait loop
 * pumps the message loop, calls poll and checks again, giving up after a few seconds. Audio is
 * driven by calling the engine's audio callback by hand with small output buffers and no inputs.
 */
#include "ui/band/BandPanel.h"
#include "GuiFixtures.h"
#include "ProtocolPeer.h"
#include "net/JamServer.h"
#include "ui/controlbar/ControlBar.h"

namespace kt
{
namespace
{
using namespace std::chrono_literals;
using State = JamClient::State;

// trimEnd drops the log's final newline, so fromLines yields no empty last entry and size() counts
// only real lines.
juce::StringArray logLines(const BandPanel& panel)
{
    return juce::StringArray::fromLines(panel.log.getText().trimEnd());
}

// A server on a free loopback port, and this engine's player in it.
struct BandRoom
{
    // Port 0 in the start parameters lets the server pick a free port, which getPort reports after
    // start; maxPlayers must cover the player plus every bandmate a test adds.
    explicit BandRoom(test::GuiEngine& e, int maxPlayers = 8) : engine(e.engine)
    {
        juce::String error;
        EXPECT_TRUE(server.start({ "Band Practice", "pw", 0, maxPlayers }, error)) << error;
        JamClient::ConnectParams p;
        p.host = "127.0.0.1";
        p.port = server.getPort();
        p.password = "pw";
        p.playerName = "Ann";
        p.instrument = "Bass";
        engine.client.connect(p);
    }
    // Disconnecting first lets the client leave on its own before the server goes away under it.
    ~BandRoom()
    {
        engine.client.disconnect();
        server.stop();
    }

    // Polls the panel until the client's member list has `count` members.
    bool waitForMembers(BandPanel& panel, size_t count)
    {
        // Each round pumps 10 ms of messages, then polls. It needs both the Connected state and an
        // exact member count, so a list that overshoots also keeps waiting. It returns false after
        // 5 s.
        return test::waitUntil(
            [&]
            {
                test::pump(10);
                panel.poll();
                return engine.client.getState() == State::Connected
                       && engine.client.getAllMembers().size() == count;
            },
            5s);
    }

    AudioEngine& engine;
    JamServer server;
};

// A join result of zero or less is recorded as a failure, but the peer is still returned so the
// test can go on and report the later waits.
std::unique_ptr<test::ProtocolPeer> bandmate(const BandRoom& room, const std::string& name)
{
    auto peer = std::make_unique<test::ProtocolPeer>(room.server.getPort());
    EXPECT_GT(peer->join("pw", name, "Drums"), 0);
    return peer;
}
} // namespace

TEST(BandPanel, ChatLinesAndSendingWhileOffline)
{
    test::GuiEngine e;
    BandPanel panel(e.engine);
    panel.setSize(270, 700);

    // The third argument marks the player's own line, shown as "You"; the fourth gives a line with
    // no name prefix, as the expected log shows.
    panel.appendChat({}, "Joined \"Garage\"", false, true);
    panel.appendChat("Bo", "ready?", false, false);
    panel.appendChat("Ann", "yes", true, false);
    EXPECT_EQ(logLines(panel), juce::StringArray({ "Joined \"Garage\"", "Bo:  ready?", "You:  yes" }));

    // A blank message is neither sent nor cleared, and the log keeps its three lines.
    panel.input.setText("   ");
    panel.send();
    EXPECT_EQ(panel.input.getText(), "   ") << "blank text is not sent and stays";
    EXPECT_EQ(logLines(panel).size(), 3);

    // When offline, send still clears the input but adds a notice line in place of the message.
    panel.input.setText(" hello ");
    panel.send();
    EXPECT_EQ(logLines(panel)[3], "You're not connected to a server.");
    EXPECT_TRUE(panel.input.getText().isEmpty());

    // Return in the input is "Send", posted
    panel.input.setText("again");
    // Return posts the send rather than running it at once, so the 50 ms pump must come first; the
    // fifth line is a second offline notice.
    panel.input.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    test::pump(50);
    EXPECT_EQ(logLines(panel).size(), 5);
}

// What the log says as the band changes: joined, who came and went (by name, so one of two
// bandmates with the same name leaving says nothing), and the end of the connection once.
TEST(BandPanel, FollowsTheJam)
{
    test::GuiEngine e;
    BandPanel panel(e.engine);
    panel.setSize(270, 700);
    BandRoom room(e);
    ASSERT_TRUE(room.waitForMembers(panel, 1)) << e.engine.client.getStatusMessage();
    EXPECT_EQ(logLines(panel), juce::StringArray({ "Joined \"Band Practice\"" }));

    // Two bandmates are both named Bo. Going by name, the second Bo's join and later leave add no
    // line, which is why the expected log has one "Bo joined" and no "Bo left".
    auto bo = bandmate(room, "Bo");
    ASSERT_TRUE(room.waitForMembers(panel, 2));
    auto otherBo = bandmate(room, "Bo");
    ASSERT_TRUE(room.waitForMembers(panel, 3));
    auto cy = bandmate(room, "Cy");
    ASSERT_TRUE(room.waitForMembers(panel, 4));
    otherBo->sendBye();
    ASSERT_TRUE(room.waitForMembers(panel, 3));
    cy->sendBye();
    ASSERT_TRUE(room.waitForMembers(panel, 2));
    EXPECT_EQ(logLines(panel),
              juce::StringArray({ "Joined \"Band Practice\"", "Bo joined", "Cy joined", "Cy left" }));

    // the cards: the player's own says "you"
    const auto cards = panel.currentCards();
    // After otherBo and Cy leave, only Ann and the first Bo remain.
    ASSERT_EQ(cards.size(), 2u);
    const auto mine = std::find_if(cards.begin(), cards.end(), [](const auto& c) { return c.mine; });
    ASSERT_NE(mine, cards.end());
    EXPECT_EQ(mine->name, "Ann");
    EXPECT_EQ(mine->delay, "you");
    EXPECT_EQ(mine->detail, "Bass  -  Opus mono");
    test::snapshot(panel, "band-panel");

    // a chat message of the player's own shows once, when the server echoes it
    panel.input.setText("one more time");
    // The log stays unchanged on send; the line appears only when the server's echo is picked up
    // by a later poll.
    panel.send();
    EXPECT_FALSE(panel.log.getText().contains("one more time")) << "not before the echo";
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(10);
            panel.poll();
            return panel.log.getText().contains("You:  one more time");
        },
        5s));

    // Stopping the server from under the client drives it to Failed, and the panel must log that
    // end.
    room.server.stop(); // "The host closed the server."
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(10);
            panel.poll();
            return e.engine.client.getState() == State::Failed;
        },
        5s));
    for (int i = 0; i < 4; ++i)
        panel.poll();
    const auto lines = logLines(panel);
    EXPECT_EQ(lines[lines.size() - 1], "Disconnected");
    EXPECT_EQ(lines.joinIntoString("\n").indexOf("Disconnected"),
              lines.joinIntoString("\n").lastIndexOf("Disconnected"));
    // A connection that ends does not report each remaining bandmate as leaving.
    EXPECT_FALSE(lines.contains("Bo left"));
}

// Sixteen bandmates fill the sixteen jitter buffers; a seventeenth is not heard, and says so.
TEST(BandPanel, ASeventeenthBandmateIsNotHeard)
{
    test::GuiEngine e;
    BandPanel panel(e.engine);
    panel.setSize(270, 200);
    // Eighteen seats are needed: the player plus seventeen bandmates.
    BandRoom room(e, 18);
    ASSERT_TRUE(room.waitForMembers(panel, 1));
    std::vector<std::unique_ptr<test::ProtocolPeer>> band;
    for (int i = 0; i < 17; ++i)
    {
        band.push_back(bandmate(room, "Player " + std::to_string(i + 1)));
        // Waiting after each join keeps the member count exact. With i = 0 the panel must show two
        // members: Ann and Player 1.
        ASSERT_TRUE(room.waitForMembers(panel, (size_t) i + 2));
    }
    const auto cards = panel.currentCards();
    ASSERT_EQ(cards.size(), 18u);
    int notHeard = 0, measured = 0;
    for (const auto& c : cards)
    {
        notHeard += c.delay == "not heard" ? 1 : 0;
        measured += c.delay.endsWith(" ms") ? 1 : 0;
    }
    // Of eighteen cards, one reads "not heard", sixteen show a delay in ms, and the player's own
    // card, which reads "you", is the eighteenth.
    EXPECT_EQ(notHeard, 1);
    EXPECT_EQ(measured, 16);

    // 200 px high: the cards that fit in min(342, 188 / 2) = 94 px below the heading
    EXPECT_EQ(panel.getMembersArea().getHeight(), 94);
    test::snapshot(panel, "band-panel-200px");
    // The bandmates say goodbye before the room is torn down.
    for (auto& p : band)
        p->sendBye();
}

} // namespace kt

#include "app/MainComponent.h"
#include "base/SettingKeys.h"

namespace kt
{
// With the band panel hidden, the band button counts the bandmates' messages that arrived
// meanwhile; showing the panel clears the count.
TEST(BandPanel, UnreadMessagesOnTheBandButton)
{
    test::GuiEngine e;
    e.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    MainComponent main(e.engine, e.settings);
    main.setSize(1500, 900);
    // The panel must be hidden before any message arrives, or the messages would count as read.
    if (main.isBandPanelOpen())
        main.toggleBandPanel();
    BandRoom room(e);
    ASSERT_TRUE(room.waitForMembers(main.bandArea, 1));
    auto bo = bandmate(room, "Bo");
    ASSERT_TRUE(room.waitForMembers(main.bandArea, 2));
    // The last member in the client's list is taken as Bo, and Bo's chat packets carry that id.
    const auto id = (uint16_t) e.engine.client.getAllMembers().back().id;
    for (uint32_t n = 1; n <= 3; ++n)
        bo->send(PacketType::Chat, ChatPacket { id, n, "message " + std::to_string(n) });
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(20);
            main.bandArea.poll();
            // tick is what brings the band button's badge up to date with the panel's unread
            // count.
            main.tick();
            return main.controlBar.bandButton.badge == "3";
        },
        5s))
        << main.controlBar.bandButton.badge;
    EXPECT_TRUE(main.controlBar.bandButton.getTooltip().endsWith("3 unread messages"));
    // With the chat sound setting unset, no chime is heard even for three messages.
    EXPECT_FALSE(e.engine.notificationCue.isSounding()) << "no chime unless the player asked for one";

    // with the chime chosen, a bandmate's message sounds it in the player's own mix
    e.settings.setValue(SettingKeys::chatSound, true);
    bo->send(PacketType::Chat, ChatPacket { id, 4, "and again" });
    std::vector<float> outL(128), outR(128);
    float* outputs[2] = { outL.data(), outR.data() };
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(20);
            main.bandArea.poll();
            // The audio callback is called by hand, so the notification cue is actually mixed and
            // can be seen sounding.
            e.engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 128, {});
            return e.engine.notificationCue.isSounding();
        },
        5s));
    test::snapshot(main.controlBar, "control-bar-unread-chat");

    // Showing the panel clears the count; tick then updates the badge to empty.
    main.toggleBandPanel();
    main.tick();
    EXPECT_EQ(main.controlBar.bandButton.badge, "");
    EXPECT_EQ(main.bandArea.unreadMessages(), 0);
    // The messages that arrived while hidden are still in the log once it is shown.
    EXPECT_TRUE(main.bandArea.log.getText().contains("message 3"));
    test::snapshot(main, "band-panel-after-unread");
}
} // namespace kt

namespace kt
{
// A bandmate's stream quality in words as well as colour, and the delay broken into its parts.
TEST(BandPanel, QualityInWordsAndTheDelayInParts)
{
    struct Case
    {
        float jitter, concealed, restored;
        const char* word;
    };
    // The table fixes the word for each mix of jitter, concealed and restored values. For example
    // (1.9, 0.9, 0.4) still reads "steady", while (0.5, 0.1, 2.0), with more restored, reads
    // "mended".
    for (const auto& c : { Case { 0.5f, 0.0f, 0.0f, "steady" }, Case { 1.9f, 0.9f, 0.4f, "steady" },
                           Case { 0.5f, 0.1f, 2.0f, "mended" }, Case { 1.0f, 1.5f, 2.0f, "jittery" },
                           Case { 4.0f, 0.0f, 0.0f, "jittery" }, Case { 7.0f, 0.0f, 3.0f, "dropping" },
                           Case { 1.0f, 8.0f, 0.0f, "dropping" } })
        EXPECT_EQ(BandPanel::qualityWord(c.jitter, c.concealed, c.restored), c.word)
            << c.jitter << " " << c.concealed << " " << c.restored;

    test::GuiEngine e;
    BandPanel panel(e.engine);
    panel.setSize(270, 700);
    BandRoom room(e);
    ASSERT_TRUE(room.waitForMembers(panel, 1));
    // Bo is a full JamClient here, because only a client that sends audio gives the card a quality
    // and a delay.
    JamClient mate;
    mate.connect(test::localJoin(room.server.getPort(), "Bo", {}, "Drums"));
    ASSERT_TRUE(room.waitForMembers(panel, 2));
    // Bo plays: frames every 2.5 ms until the buffer plays
    std::vector<float> frame(120, 0.1f), outL(120), outR(120);
    float* outputs[2] = { outL.data(), outR.data() };
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            // Each round sends eight 120-sample frames, each followed by one 120-frame engine
            // callback and a 2.5 ms sleep. It stops once any card has a quality word.
            for (int i = 0; i < 8; ++i)
            {
                mate.pushOutgoingAudio(frame.data(), frame.data(), 120);
                e.engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 120, {});
                std::this_thread::sleep_for(std::chrono::microseconds(2500));
            }
            test::pump(5);
            const auto cards = panel.currentCards();
            return std::any_of(cards.begin(), cards.end(),
                               [](const auto& c) { return c.quality.isNotEmpty(); });
        },
        5s));
    const auto cards = panel.currentCards();
    const auto bo = std::find_if(cards.begin(), cards.end(), [](const auto& c) { return c.name == "Bo"; });
    ASSERT_NE(bo, cards.end());
    // Live timing varies from run to run, so any of the four words passes.
    EXPECT_TRUE(bo->quality == "steady" || bo->quality == "mended" || bo->quality == "jittery"
                || bo->quality == "dropping")
        << bo->quality;
    EXPECT_TRUE(bo->breakdown.contains("% filled in from copies")) << bo->breakdown;
    EXPECT_TRUE(bo->breakdown.contains("Copies of the previous frame: they ")) << bo->breakdown;
    for (const auto* part :
         { "their device", "the network", "the jitter buffer", "the codec", "the resampler", "your device" })
        EXPECT_TRUE(bo->breakdown.contains(part)) << bo->breakdown;
    EXPECT_TRUE(bo->breakdown.startsWith("Bo reaches you in about " + bo->delay + ":"));
    // The front peer is Bo, the only bandmate, and its slot names Bo's stream in the engine.
    const int slot = e.engine.client.getPeers().front().slot;
    EXPECT_NEAR(e.engine.latencyPartsFromPeer(slot).total(), e.engine.estimateLatencyFromPeerMs(slot), 1e-9)
        << "the parts add up to the estimate";
    EXPECT_GT(e.engine.latencyPartsFromPeer(slot).resampler, 0.3) << "the resampler's half millisecond";
    panel.repaint();
    test::snapshot(panel, "band-panel-quality");
    // the breakdown as the card's tooltip shows it
    juce::TooltipWindow tip(nullptr, 0);
    tip.displayTip({ 200, 200 }, bo->breakdown);
    test::snapshot(tip, "band-panel-delay-breakdown");
    tip.hideTip();
    mate.disconnect();
}
// While every player is recorded on a file of their own, a bandmate from whom nothing comes is
// flagged on their card; the control bar says how many tracks are recording.
TEST(BandPanel, FlagsABandmateWhoseTrackGetsNothingWhileRecording)
{
    test::GuiEngine e;
    BandPanel panel(e.engine);
    panel.setSize(270, 400);
    ControlBar bar(e.engine);
    bar.setSize(1280, 58);
    BandRoom room(e);
    ASSERT_TRUE(room.waitForMembers(panel, 1));
    JamClient bo, cy;
    bo.connect(test::localJoin(room.server.getPort(), "Bo", {}, "Drums"));
    cy.connect(test::localJoin(room.server.getPort(), "Cy", {}, "Keys"));
    ASSERT_TRUE(room.waitForMembers(panel, 3));
    // The strips for the remote players are synced once both bandmates are in, before recording
    // starts.
    e.engine.syncRemoteStrips();

    e.engine.recordEachPlayer = true;
    ASSERT_TRUE(e.engine.startRecording());
    std::vector<float> tone(480, 0.1f);
    // The lambda reads fresh cards on every call and returns a default Card for an unknown name,
    // which has an empty notRecorded.
    auto cardOf = [&](const juce::String& name)
    {
        for (const auto& c : panel.currentCards())
            if (c.name == name)
                return c;
        return BandPanel::Card {};
    };
    // Bo plays all along; nothing ever comes from Cy
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            // Bo sends 480 samples each round while Cy never sends anything, so after up to 6 s
            // only Cy's card is flagged.
            bo.pushOutgoingAudio(tone.data(), tone.data(), (int) tone.size());
            test::pump(10);
            return cardOf("Cy").notRecorded.isNotEmpty();
        },
        6s));
    EXPECT_TRUE(cardOf("Cy").notRecorded.startsWith("NOT RECORDED ")) << cardOf("Cy").notRecorded;
    EXPECT_TRUE(cardOf("Bo").notRecorded.isEmpty());
    bar.updateButtons();
    EXPECT_TRUE(bar.status.getText().startsWith("REC 0:0")) << bar.status.getText();
    EXPECT_TRUE(bar.status.getText().startsWith("REC 0:0")) << bar.status.getText();
    // Three tracks, one for each of the three players.
    EXPECT_TRUE(bar.status.getText().contains(" - 3 tracks   ")) << bar.status.getText();
    panel.repaint();
    test::snapshot(panel, "band-panel-recording");
    test::snapshot(bar, "control-bar-recording");

    e.engine.stopRecording();
    // The flag is cleared as soon as recording stops.
    EXPECT_TRUE(cardOf("Cy").notRecorded.isEmpty()) << "only while recording";
    bo.disconnect();
    cy.disconnect();
}

} // namespace kt

namespace kt
{
// Each bandmate's card says how their stream comes: "direct" for a bandmate whose audio reaches
// the player directly, "via server" for one whose program has no direct paths; the tooltip says
// it in words, and the delay's network part is the direct path's.
TEST(BandPanel, SaysWhetherEachBandmateComesDirectOrViaTheServer)
{
    test::GuiEngine e;
    BandPanel panel(e.engine);
    panel.setSize(270, 700);
    BandRoom room(e);
    ASSERT_TRUE(room.waitForMembers(panel, 1));
    JamClient mate;
    mate.connect(test::localJoin(room.server.getPort(), "Bo", {}, "Drums"));
    // "Old" is a raw protocol peer, not a JamClient. It stands for a program with no direct paths,
    // so its stream must come through the server.
    const auto old = bandmate(room, "Old");
    ASSERT_TRUE(room.waitForMembers(panel, 3));
    std::vector<float> frame(120, 0.1f), outL(120), outR(120);
    float* outputs[2] = { outL.data(), outR.data() };
    const auto card = [&](const juce::String& name)
    {
        const auto cards = panel.currentCards();
        const auto c =
            std::find_if(cards.begin(), cards.end(), [&](const auto& x) { return x.name == name; });
        return c != cards.end() ? *c : BandPanel::Card {};
    };
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            for (int i = 0; i < 8; ++i)
            {
                mate.pushOutgoingAudio(frame.data(), frame.data(), 120);
                e.engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 120, {});
                std::this_thread::sleep_for(std::chrono::microseconds(2500));
            }
            test::pump(5);
            // The wait goes on until Bo's path has changed to "direct".
            return card("Bo").path == "direct";
        },
        5s))
        << card("Bo").path;
    EXPECT_EQ(card("Old").path, "via server");
    EXPECT_EQ(card("Ann").path, "") << "the player's own card";
    EXPECT_TRUE(card("Bo").breakdown.contains("Their stream comes directly")) << card("Bo").breakdown;
    EXPECT_TRUE(card("Old").breakdown.contains("Their stream comes through the server"));
    // The slot of whichever peer has Bo's member id is used, since the order of the two peers is
    // not fixed.
    const int slot = e.engine.client.getPeers().front().id == mate.getMemberId()
                         ? e.engine.client.getPeers().front().slot
                         : e.engine.client.getPeers().back().slot;
    // A negative round trip means none has been measured yet; the test waits until one has.
    ASSERT_TRUE(test::waitUntil([&] { return e.engine.client.slotDirectRoundTripMs(slot) >= 0.0f; }, 3s));
    // The delay's network part is half the direct round trip, the one-way time.
    EXPECT_NEAR(e.engine.latencyPartsFromPeer(slot).network,
                0.5 * e.engine.client.slotDirectRoundTripMs(slot), 1e-6);
    panel.poll();
    panel.repaint();
    test::snapshot(panel, "band-panel-paths");
    mate.disconnect();
}
} // namespace kt
