/*
 * Tests the dialog that adds tracks, on an engine attached to a JACK dummy server. It checks which
 * inputs the dialog offers and which one it preselects, and what Create makes: audio tracks on
 * successive channels or pairs, empty instrument tracks, or a track whose instrument fails to
 * load. Each NewTrackContent reads the engine's inputs and strips when it is built, so every block
 * builds a fresh dialog after the earlier blocks have added their tracks.
 */
#include "ui/tracks/NewTrackDialog.h"
#include "GuiFixtures.h"
#include "JackServer.h"
#include "app/DeviceStartup.h"

namespace kt
{
namespace
{
using namespace std::chrono_literals;

// An engine on a JACK dummy server with that many inputs, already holding `tracks` audio tracks.
struct Studio
{
    // The server is made this process's default before DeviceStartup::open runs. The pre-existing
    // tracks take inputs 0, 1, 2 and so on, which is what the dialog's "next input" choice counts
    // from.
    Studio(int inputs, int tracks) : jack(48000, 128, inputs)
    {
        jack.makeDefaultForThisProcess();
        DeviceStartup::open(e.engine, {});
        for (int i = 0; i < tracks; ++i)
            e.engine.addStrip(StripKind::Audio, {}, i, false);
    }
    // Returns the strips created after the first `before` ones. This relies on getLocalStrips
    // listing strips in creation order; the later blocks pass the running totals 0, 4, 6 and 9.
    std::vector<ChannelStrip*> added(size_t before) const
    {
        auto strips = e.engine.getLocalStrips();
        return { strips.begin() + (long) before, strips.end() };
    }
    test::JackServer jack;
    test::GuiEngine e;
};

// Joins each item as "text=id", so one comparison checks the labels and the IDs together.
juce::StringArray items(const juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add(box.getItemText(i) + "=" + juce::String(box.getItemId(i)));
    return texts;
}
} // namespace

// The inputs offered: every channel, then every whole pair; the one after the existing tracks'.
TEST(NewTrackDialog, TheInputsOffered)
{
    {
        Studio s(8, 3);
        ASSERT_EQ(s.e.engine.deviceManager.getCurrentAudioDevice()->getInputChannelNames().size(), 8);
        NewTrackContent d(s.e.engine);
        // With three tracks on inputs 0-2, the next input is 0-based 3, which shows as ID 4.
        EXPECT_EQ(d.inputBox.getSelectedId(), 4) << "three tracks: input 4 next";
        // Twelve items are the 8 single channels plus 4 whole pairs. Pair IDs are 1000 plus the
        // pair's first 0-based channel, so 7-8 is 1006.
        EXPECT_EQ(d.inputBox.getNumItems(), 12);
        EXPECT_EQ(d.inputBox.getItemText(8), "Input 1-2 (stereo)");
        EXPECT_EQ(d.inputBox.getItemId(11), 1006);
        EXPECT_EQ(items(d.tracksBox).size(), 8);
        EXPECT_EQ(d.tracksBox.getSelectedId(), 1);
        EXPECT_TRUE(d.isAudioChosen());
        EXPECT_TRUE(d.inputBox.isVisible());
        EXPECT_FALSE(d.instrumentBox.isVisible());
        test::snapshot(d, "new-tracks-audio");
    }
    {
        Studio s(3, 5);
        NewTrackContent d(s.e.engine);
        // With 3 inputs only pair 1-2 is whole, so the odd third channel gets no pair.
        EXPECT_EQ(items(d.inputBox),
                  juce::StringArray({ "Input 1=1", "Input 2=2", "Input 3=3", "Input 1-2 (stereo)=1000" }));
        // Five tracks would make input 6 next, but the choice is capped at the last input, ID 3.
        EXPECT_EQ(d.inputBox.getSelectedId(), 3) << "at most the last input";
    }
}

// What Create makes: successive inputs or pairs, empty instrument tracks, or an instrument that
// cannot be loaded (the track stays, the player is told).
TEST(NewTrackDialog, CreatesTheTracks)
{
    Studio s(8, 0);
    {
        NewTrackContent d(s.e.engine);
        d.inputBox.setSelectedId(1002);
        d.tracksBox.setSelectedId(4);
        // triggerClick delivers the click through the message loop, so the loop is pumped before
        // the new strips are counted.
        d.create.triggerClick();
        test::pump(20);
        const auto made = s.added(0);
        ASSERT_EQ(made.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(made[i]->kind, StripKind::Audio);
            // ID 1002 is pair 3-4 (0-based channel 2). Each following track takes the next pair,
            // so the stored inputs run 2, 4, 6, 8.
            EXPECT_EQ(made[i]->input.load(), 2 + 2 * (int) i) << "pairs 3-4, 5-6, 7-8, 9-10";
            EXPECT_TRUE(made[i]->stereo.load());
        }
    }
    {
        NewTrackContent d(s.e.engine);
        d.inputBox.setSelectedId(2);
        d.tracksBox.setSelectedId(2);
        d.keyPressed(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0));
        EXPECT_EQ(s.added(4).size(), 0u) << "Shift-Return does nothing";
        // Return creates the tracks inside keyPressed itself, with no pump. Mono ID 2 is 0-based
        // channel 1, so two tracks get inputs 1 and 2.
        EXPECT_TRUE(d.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
        const auto made = s.added(4);
        ASSERT_EQ(made.size(), 2u);
        EXPECT_EQ(made[0]->input.load(), 1);
        EXPECT_EQ(made[1]->input.load(), 2);
        EXPECT_FALSE(made[1]->stereo.load());
    }
    {
        NewTrackContent d(s.e.engine);
        // The card's area depends on the layout, so the dialog needs a size before
        // getInstrumentCard is asked for a point.
        d.setSize(560, 380);
        // a double-click on the instrument card: chosen on the first release, then created
        const auto card = d.getInstrumentCard().getCentre().toFloat();
        d.mouseUp(test::mouseAt(d, card, card));
        EXPECT_FALSE(d.isAudioChosen());
        EXPECT_TRUE(d.instrumentBox.isVisible());
        EXPECT_EQ(items(d.instrumentBox), juce::StringArray({ "Choose later=1" }))
            << "no built-in is an instrument";
        test::snapshot(d, "new-tracks-instrument");
        d.tracksBox.setSelectedId(3);
        // The double-click's second click creates the tracks, using the instrument choice already
        // made and 3 tracks.
        d.mouseDoubleClick(test::mouseAt(d, card, card, {}, 2));
        const auto made = s.added(6);
        ASSERT_EQ(made.size(), 3u);
        for (auto* strip : made)
        {
            EXPECT_EQ(strip->kind, StripKind::Instrument);
            // A null slot -1 means no instrument was loaded, as "Choose later" asks.
            EXPECT_EQ(strip->getSlot(-1), nullptr);
        }
    }
    {
        juce::PluginDescription missing;
        missing.name = "Gone Synth";
        missing.manufacturerName = "Nobody";
        missing.pluginFormatName = "VST3";
        missing.fileOrIdentifier = "/nowhere/Gone Synth.vst3";
        missing.isInstrument = true;
        s.e.engine.pluginHost.known.addType(missing);
        NewTrackContent d(s.e.engine);
        d.select(false);
        ASSERT_EQ(d.instrumentBox.getNumItems(), 2);
        EXPECT_EQ(d.instrumentBox.getItemText(1), "Gone Synth  (Nobody, VST3)");
        // ID 100 is the second instrument item, the missing plug-in. go() creates the track at
        // once; the load failure only shows later.
        d.instrumentBox.setSelectedId(100);
        d.go();
        const auto made = s.added(9);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0]->name, "Gone Synth");
        // The alert comes up asynchronously, so the loop is pumped until a modal component exists.
        ASSERT_TRUE(test::waitUntil(
            [&]
            {
                test::pump(20);
                return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
            },
            10s))
            << "the \"Couldn't load instrument\" alert";
        auto* alert = dynamic_cast<juce::AlertWindow*>(
            juce::ModalComponentManager::getInstance()->getModalComponent(0));
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->getName(), "Couldn't load instrument");
        EXPECT_EQ(s.e.engine.getLocalStrips().size(), 10u) << "the track stays";
        // The alert is dismissed so no modal window is left over for later tests.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pump(50);
    }
}

} // namespace kt
