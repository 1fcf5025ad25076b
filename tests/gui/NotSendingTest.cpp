/*
 * Tests what the engine reports when the band would hear nothing from this player, and how the
 * interface shows it. The first test runs a table of mixer states through notSendingReason on a
 * fresh engine each. The second drives the control bar's tick and the window title, first offline
 * and then connected to a local JamServer. It shows the warning appears only while connected and
 * clears once the Band Send is unmuted.
 */
#include "GuiFixtures.h"
#include "TestProcess.h"
#include "app/MainComponent.h"
#include "ui/controlbar/ControlBar.h"
#include "ui/look/Palette.h"

namespace kt
{
namespace
{
using namespace std::chrono_literals;
} // namespace

// Why the band hears nothing from this player, as a table of mixer states.
TEST(NotSending, TheReasonForEachState)
{
    // One mixer state to try. `set` changes the fresh engine or its one track, and `reason` is the
    // text expected back.
    struct Case
    {
        const char* what;
        std::function<void(AudioEngine&, ChannelStrip&)> set;
        const char* reason; // empty: the band hears this player
    };
    const std::vector<Case> cases {
        { "a track with its band send on", [](AudioEngine&, ChannelStrip&) {}, "" },
        { "the track muted", [](AudioEngine&, ChannelStrip& t) { t.mute = true; },
          "no track is sent to the band" },
        { "its band send off", [](AudioEngine&, ChannelStrip& t) { t.sendOn = false; },
          "no track is sent to the band" },
        { "post-fader with the fader down", [](AudioEngine&, ChannelStrip& t) { t.vol = -96.0f; },
          "no track is sent to the band" },
        { "pre-fader with the fader down",
          [](AudioEngine&, ChannelStrip& t)
          {
              t.vol = -96.0f;
              t.sendPre = true;
          },
          "" },
        { "through an aux that returns to the band",
          [](AudioEngine& e, ChannelStrip& t)
          {
              // With its own band send off, the track reaches the band only through aux strip 1,
              // and only when that aux is marked toBand.
              t.sendOn = false;
              e.setAuxSend(t.id, 0, 1);
              e.getAuxStrip(1).toBand = true;
          },
          "" },
        { "through an aux that returns only to me",
          [](AudioEngine& e, ChannelStrip& t)
          {
              // Here aux strip 1 is left without toBand, so the same routing sends nothing to the
              // band.
              t.sendOn = false;
              e.setAuxSend(t.id, 0, 1);
          },
          "no track is sent to the band" },
        { "the Band Send muted", [](AudioEngine& e, ChannelStrip&) { e.getBandSendStrip().mute = true; },
          "the Band Send is muted" },
        { "the Band Send at -inf", [](AudioEngine& e, ChannelStrip&) { e.getBandSendStrip().vol = -96.0f; },
          "the Band Send is at -inf" },
    };
    // Each case builds its own GuiEngine, so the state one case sets cannot leak into the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::GuiEngine g;
        auto* track = g.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
        c.set(g.engine, *track);
        EXPECT_EQ(g.engine.notSendingReason(), c.reason);
    }
    // An engine with no tracks at all reports the same reason as one whose tracks are all cut off.
    test::GuiEngine empty;
    EXPECT_EQ(empty.engine.notSendingReason(), "no track is sent to the band") << "no tracks at all";
}

// While connected, the status line and the window's title say it; offline nothing changes.
TEST(NotSending, StatusLineAndWindowTitle)
{
    test::GuiEngine g;
    auto* track = g.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    MainComponent main(g.engine, g.settings);
    main.setSize(1400, 800);
    g.engine.getBandSendStrip().mute = true;
    // tick refreshes the status line. While offline, even a muted Band Send changes neither the
    // status nor the title.
    main.controlBar.tick();
    EXPECT_EQ(main.windowTitle(), "Ensemblo") << "offline: nobody to send to";
    EXPECT_FALSE(main.controlBar.status.getText().contains("NOT SENDING"));

    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Garage", "pw", 0, 8 }, error)) << error;
    g.engine.client.connect(test::localJoin(server.getPort(), "Ann", "Garage"));
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(10);
            return g.engine.client.getState() == JamClient::State::Connected;
        },
        5s));
    // Only after the client reports Connected does tick put the reason, in the bad colour, at the
    // start of the status line and into the title.
    main.controlBar.tick();
    EXPECT_TRUE(
        main.controlBar.status.getText().startsWith("NOT SENDING - the Band Send is muted   In \"Garage\""))
        << main.controlBar.status.getText();
    EXPECT_EQ(main.controlBar.status.findColour(juce::Label::textColourId), Colours_::bad);
    EXPECT_EQ(main.windowTitle(), "Ensemblo - NOT SENDING to the band (the Band Send is muted)");
    test::snapshot(main.controlBar, "control-bar-not-sending");

    // Unmuting the Band Send and restoring the track's send must clear both warnings on the next
    // tick.
    g.engine.getBandSendStrip().mute = false;
    track->sendOn = true;
    main.controlBar.tick();
    EXPECT_FALSE(main.controlBar.status.getText().contains("NOT SENDING"));
    EXPECT_EQ(main.windowTitle(), "Ensemblo");
    g.engine.client.disconnect();
    server.stop();
}

} // namespace kt
