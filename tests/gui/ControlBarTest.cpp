/*
 * Tests for the control bar and its LCD display against the engine of a GuiEngine fixture.
 * setTransport publishes a transport state and moves the beat position. The LCD tests then read
 * what the display would show through computeShown, or edit the tempo through the same mouse,
 * wheel and text handlers a player reaches. The ControlBar tests check pixel layout across window
 * widths, the texts and toggles that updateButtons sets, and the component IDs.
 */
#include "ui/controlbar/ControlBar.h"
#include "GuiFixtures.h"
#include "ui/look/Palette.h"

namespace kt
{
namespace
{
using test::GuiEngine;

void setTransport(AudioEngine& e, bool running, double beat, int beatsPerBar = 4, float bpm = 120.0f)
{
    // Starting from the current state keeps every field this helper does not set, so one test's
    // earlier settings carry into the next call.
    TransportState s = e.transport.getState();
    s.running = running;
    s.beatsPerBar = beatsPerBar;
    s.bpm = bpm;
    e.transport.publish(s);
    // The beat position is a separate field from the published state, so it is written after
    // publish; the LCD reads both.
    e.transport.beatPosition = beat;
}
} // namespace

// The bar of the example: 1280 × 58.
TEST(ControlBar, LayoutOfAWideBar)
{
    GuiEngine e;
    ControlBar bar(e.engine);
    bar.setBounds(0, 0, 1280, 58);
    EXPECT_EQ(bar.status.getBounds(), juce::Rectangle<int>(10, 34, 300, 16));
    EXPECT_EQ(bar.lcd.getBounds(), juce::Rectangle<int>(446, 8, 482, 42));
    EXPECT_EQ(bar.lowLatencyButton.getX(), 1094);
    // The settings button sits 42 pixels in from the right edge, so its X follows the width.
    EXPECT_EQ(bar.settingsButton.getX(), 1280 - 42);
    EXPECT_EQ(bar.playButton.getX(), 326);
    EXPECT_EQ(bar.clickButton.getX(), 398);
}

// No control covers another at any width the window allows, and the LCD keeps at least 300
// pixels down to the narrowest window.
TEST(ControlBar, NothingOverlapsAtAnyWidth)
{
    GuiEngine e;
    ControlBar bar(e.engine);
    // A step of 3 pixels covers widths from 900 to 2400, so a layout that collides only at some
    // widths still shows up.
    for (int width = 900; width <= 2400; width += 3)
    {
        bar.setBounds(0, 0, width, 58);
        const auto children = bar.getChildren();
        for (int i = 0; i < children.size(); ++i)
        {
            // Every child must lie inside the bar, not just avoid its siblings.
            ASSERT_TRUE(bar.getLocalBounds().contains(children[i]->getBounds())) << width;
            for (int j = i + 1; j < children.size(); ++j)
                ASSERT_FALSE(children[i]->getBounds().intersects(children[j]->getBounds()))
                    << "at " << width << ": " << children[i]->getComponentID() << " and "
                    << children[j]->getComponentID();
        }
        ASSERT_GE(bar.lcd.getWidth(), 300) << width;
    }
    bar.setBounds(0, 0, 900, 58);
    test::snapshot(bar, "control-bar-900");
}

TEST(LCDDisplay, TheCounterAndTheTempo)
{
    GuiEngine e;
    LCDDisplay lcd(e.engine);
    lcd.setSize(482, 42);
    struct Case
    {
        bool running;
        double beat;
        int beatsPerBar;
        float bpm;
        const char* barBeat;
        const char* tempo;
        const char* signature;
    };
    // Bar and beat are counted from 1. A beat of 9.7 in 4/4 is bar 3 beat 2 (9.7 / 4 = 2.4). A
    // beat of 13 in 7/4 is bar 2 beat 7. A negative beat while running shows a count-in: -2.5
    // gives "count 3". A stopped transport shows dashes.
    const Case cases[] = {
        { false, 0.0, 4, 120.0f, "-  -", "120", "4/4" },   { true, -2.5, 4, 120.0f, "count 3", "120", "4/4" },
        { true, 9.7, 4, 120.5f, "3   2", "120.5", "4/4" }, { true, 0.0, 1, 95.0f, "1   1", "95", "1/4" },
        { true, 13.0, 7, 300.0f, "2   7", "300", "7/4" },
    };
    for (const auto& c : cases)
    {
        setTransport(e.engine, c.running, c.beat, c.beatsPerBar, c.bpm);
        const auto shown = lcd.computeShown();
        EXPECT_EQ(shown.barBeat, c.barBeat) << c.beat;
        EXPECT_EQ(shown.tempo, c.tempo);
        EXPECT_EQ(shown.signature, c.signature);
        EXPECT_EQ(shown.tempoLabel, "TEMPO") << "shared only while connected";
        EXPECT_EQ(shown.ping, "--");
        EXPECT_EQ(shown.latencyLabel, "ROUNDTRIP MS");
        // No case changes the device, so the rate text stays the same through every case.
        EXPECT_EQ(shown.rate, "48.0 kHz  /  128");
    }
}

// Every tempo edit: drags (coarse and with Shift), the wheel, typing (a text that is not a number
// leaves the tempo alone), the time-signature menu.
TEST(LCDDisplay, TempoEdits)
{
    GuiEngine e;
    LCDDisplay lcd(e.engine);
    lcd.setSize(482, 42);
    auto bpm = [&] { return e.engine.transport.getState().bpm; };
    const juce::Point<float> onTempo { 190.0f, 20.0f };

    struct Drag
    {
        float startBpm, dy;
        bool shift;
        float expected;
    };
    // A drag upward raises the tempo by 0.5 BPM per pixel, or 0.1 with Shift: -10 pixels gives 125
    // or 121. Drags of 1000 pixels show the tempo held between 30 and 300.
    for (const auto& d : { Drag { 120.0f, -10.0f, false, 125.0f }, Drag { 120.0f, -10.0f, true, 121.0f },
                           Drag { 120.0f, -1000.0f, false, 300.0f }, Drag { 120.0f, 1000.0f, false, 30.0f },
                           Drag { 120.0f, 3.0f, true, 119.7f } })
    {
        setTransport(e.engine, false, 0.0, 4, d.startBpm);
        // Zero means no modifier keys.
        const auto mods = d.shift ? juce::ModifierKeys::shiftModifier : 0;
        lcd.mouseDown(test::mouseAt(lcd, onTempo, onTempo, mods));
        lcd.mouseDrag(test::mouseAt(lcd, onTempo + juce::Point<float>(0.0f, d.dy), onTempo, mods));
        lcd.mouseUp(test::mouseAt(lcd, onTempo + juce::Point<float>(0.0f, d.dy), onTempo, mods));
        EXPECT_NEAR(bpm(), d.expected, 1e-4) << d.dy << (d.shift ? " with Shift" : "");
    }

    juce::MouseWheelDetails up {}, down {};
    up.deltaY = 0.1f;
    down.deltaY = -0.1f;
    // The wheel also clamps: 299.5 plus a step up stops at 300, and 30 minus a step down stays at
    // 30.
    setTransport(e.engine, false, 0.0, 4, 299.5f);
    lcd.mouseWheelMove(test::mouseAt(lcd, onTempo, onTempo), up);
    EXPECT_EQ(bpm(), 300.0f);
    setTransport(e.engine, false, 0.0, 4, 30.0f);
    lcd.mouseWheelMove(test::mouseAt(lcd, onTempo, onTempo), down);
    EXPECT_EQ(bpm(), 30.0f);
    // (20, 20) lies outside the tempo field, so the wheel there must leave 30 as it was.
    lcd.mouseWheelMove(test::mouseAt(lcd, { 20.0f, 20.0f }, { 20.0f, 20.0f }), up);
    EXPECT_EQ(bpm(), 30.0f) << "the wheel outside the tempo changes nothing";

    struct Typed
    {
        const char* text;
        float expected;
    };
    // "400" is clamped to 300. Leading spaces and a trailing word still parse (" 88 bpm" gives
    // 88). Text that is not a number, and "-5", leave the tempo at 100 instead of clamping it.
    for (const auto& t : { Typed { "95.25", 95.25f }, Typed { "400", 300.0f }, Typed { "abc", 100.0f },
                           Typed { "", 100.0f }, Typed { " 88 bpm", 88.0f }, Typed { "-5", 100.0f } })
    {
        setTransport(e.engine, false, 0.0, 4, 100.0f);
        lcd.commitTypedTempo(t.text);
        EXPECT_EQ(bpm(), t.expected) << "typed \"" << t.text << "\"";
    }

    // the real editor: a double-click opens it, leaving the field after typing a word cancels
    setTransport(e.engine, false, 0.0, 4, 100.0f);
    lcd.mouseDoubleClick(test::mouseAt(lcd, onTempo, onTempo, {}, 2));
    auto* editor = lcd.getTempoEditor();
    ASSERT_NE(editor, nullptr);
    // The editor opens with the current tempo written with one decimal.
    EXPECT_EQ(editor->getText(), "100.0");
    editor->setText("fast");
    editor->onFocusLost();
    EXPECT_EQ(bpm(), 100.0f);
    EXPECT_EQ(lcd.getTempoEditor(), nullptr);
    test::pump(50);

    const auto menu = lcd.createSignatureMenu();
    juce::Array<int> ids;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        ids.add(it.getItem().itemID);
        // Only 4/4 is ticked, because the last setTransport set 4 beats per bar.
        EXPECT_EQ(it.getItem().isTicked, it.getItem().itemID == 4);
        EXPECT_EQ(it.getItem().text, juce::String(it.getItem().itemID) + "/4");
    }
    // The menu offers these numerators only, in this order; 8, 10 and 11 are absent.
    EXPECT_EQ(ids, juce::Array<int>({ 2, 3, 4, 5, 6, 7, 9, 12 }));
}

TEST(LCDDisplay, OverloadShowsForFiftyNineTicks)
{
    GuiEngine e;
    LCDDisplay lcd(e.engine);
    lcd.setSize(482, 42);
    lcd.refresh();
    EXPECT_FALSE(lcd.computeShown().overload);
    // A rise in callbackGaps is what the next refresh takes as an overload.
    ++e.engine.callbackGaps;
    lcd.refresh();
    EXPECT_TRUE(lcd.computeShown().overload);
    // The refresh that saw the gap counts as tick 1, so 58 more make 59 and the warning is still
    // lit.
    for (int i = 0; i < 58; ++i)
        lcd.refresh();
    EXPECT_TRUE(lcd.computeShown().overload) << "59 ticks in all";
    // The new gap restarts the count, so the warning lasts 59 ticks from here, not from the first
    // gap.
    ++e.engine.callbackGaps; // a late callback meanwhile starts the count again
    lcd.refresh();
    for (int i = 0; i < 58; ++i)
        lcd.refresh();
    EXPECT_TRUE(lcd.computeShown().overload);
    // The 60th refresh since the last gap clears the warning.
    lcd.refresh();
    EXPECT_FALSE(lcd.computeShown().overload);
}

TEST(ControlBar, StatusAndButtonsOffline)
{
    GuiEngine e;
    ControlBar bar(e.engine);
    bar.setBounds(0, 0, 1280, 58);
    // A fresh engine is offline, so the status reads solo practice in the dim text colour and
    // invite stays disabled.
    bar.updateButtons();
    EXPECT_EQ(bar.status.getText(), "Offline - practising solo");
    EXPECT_EQ(bar.status.findColour(juce::Label::textColourId), Colours_::textDim);
    EXPECT_EQ(bar.hostButton.label, "Host");
    EXPECT_EQ(bar.joinButton.label, "Join");
    EXPECT_FALSE(bar.inviteButton.isEnabled());

    setTransport(e.engine, true, 0.0);
    e.engine.metronome.on = true;
    // updateButtons reads transport and metronome state only when called, so it must run again
    // after they change.
    bar.updateButtons();
    EXPECT_EQ(bar.playButton.label, "stop");
    EXPECT_TRUE(bar.playButton.getToggleState());
    EXPECT_TRUE(bar.clickButton.getToggleState());

    for (auto* id : { "host", "join", "invite", "play", "record", "click", "lowLatency", "tuner",
                      "musicalTyping", "bandPanel", "settings", "lcd", "status" })
        EXPECT_NE(test::findById(bar, id), nullptr) << id;
    EXPECT_EQ(bar.lowLatencyButton.getTooltip(),
              "Low Latency Mode - bypasses plug-ins that add latency (Alt-L)");
    test::snapshot(bar, "control-bar-1280");
}

} // namespace kt
