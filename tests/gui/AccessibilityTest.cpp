#include "GuiFixtures.h"
#include "app/MainComponent.h"

namespace kt
{
namespace
{
bool interactive(juce::AccessibilityRole role)
{
    using R = juce::AccessibilityRole;
    return role == R::button || role == R::toggleButton || role == R::radioButton || role == R::slider
           || role == R::comboBox || role == R::editableText;
}

void unnamed(juce::Component& c, const juce::String& path, juce::StringArray& out)
{
    if (!c.isVisible())
        return;
    const auto here = path + "/" + (c.getComponentID().isNotEmpty() ? c.getComponentID() : c.getName());
    if (auto* handler = c.getAccessibilityHandler())
    {
        if (interactive(handler->getRole()) && handler->getTitle().trim().isEmpty())
            out.add(here + " (" + juce::String((int) handler->getRole()) + ")");
    }
    for (auto* child : c.getChildren())
        unnamed(*child, here, out);
}
} // namespace

// Every interactive control of the main window has a name a screen reader can say.
TEST(Accessibility, NoUnnamedControls)
{
    test::GuiEngine g;
    g.engine.addStrip(StripKind::Audio, "Lead Vox", 0, false);
    g.engine.addStrip(StripKind::Instrument, "Keys", -1, false);
    MainComponent main(g.engine, g.settings);
    juce::DocumentWindow window("Ensemblo", juce::Colours::black, 0);
    window.setContentNonOwned(&main, false);
    window.setSize(1500, 900);
    window.setVisible(true); // handlers exist for components on the desktop only
    test::pump(200);
    juce::StringArray out;
    unnamed(main, {}, out);
    EXPECT_TRUE(out.isEmpty()) << out.size() << " unnamed:\n" << out.joinIntoString("\n");

    // names say whose a control is
    const auto* vox = test::findById(main, "strip" + juce::String(g.engine.getLocalStrips()[0]->id));
    ASSERT_NE(vox, nullptr);
    struct Case
    {
        const char* id;
        const char* title;
    };
    for (const auto& c :
         { Case { "mute", "Mute - Lead Vox" }, Case { "fader", "Fader - Lead Vox" },
           Case { "pan", "Pan - Lead Vox" }, Case { "insert2", "Audio FX 3 - Lead Vox" },
           Case { "send0", "Aux send 1 - Lead Vox" }, Case { "eq", "Channel EQ - Lead Vox" } })
    {
        auto* control = test::findById(*const_cast<juce::Component*>(vox), c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(control->getTitle(), c.title);
    }
    auto* record = test::findById(main, "record");
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->getAccessibilityHandler(), nullptr);
    EXPECT_EQ(record->getAccessibilityHandler()->getTitle(),
              "Record the jam (what you hear) to ~/Music/Ensemblo/Recordings");
    window.clearContentComponent();
}
} // namespace kt

namespace kt
{
namespace
{
/** A window with the main component that leaves the keyboard with it, as the program's does. */
struct KeyboardWindow
{
    struct Window : juce::DocumentWindow
    {
        Window() : juce::DocumentWindow("Ensemblo", juce::Colours::black, 0) { setWantsKeyboardFocus(false); }
    };

    test::GuiEngine g;
    std::unique_ptr<MainComponent> main;
    Window window;

    explicit KeyboardWindow(int tracks = 0, juce::Point<int> size = { 1500, 900 })
    {
        g.engine.addStrip(StripKind::Audio, "Lead Vox", 0, false);
        g.engine.addStrip(StripKind::Instrument, "Keys", -1, false);
        for (int i = 0; i < tracks; ++i)
            g.engine.addStrip(StripKind::Audio, "Track " + juce::String(i + 3), 0, false);
        main = std::make_unique<MainComponent>(g.engine, g.settings);
        window.setContentNonOwned(main.get(), false);
        window.setSize(size.x, size.y);
        window.setVisible(true);
        // the X server gives the window the keyboard once it has mapped it (later on a busy machine)
        for (int i = 0; i < 200 && !window.getPeer()->isFocused(); ++i)
        {
            test::pump(25);
            window.getPeer()->grabFocus();
        }
        main->grabKeyboardFocus();
        EXPECT_TRUE(main->hasKeyboardFocus(false)) << "the window never got the keyboard";
    }
    ~KeyboardWindow() { window.clearContentComponent(); }

    int stripId(int index) const { return g.engine.getLocalStrips()[(size_t) index]->id; }

    /** A key as the window's peer gets it from the X server. */
    juce::Component* press(const juce::KeyPress& key)
    {
        window.getPeer()->handleKeyPress(key);
        test::pump(20); // a button's click and a command's key arrive as messages
        return juce::Component::getCurrentlyFocusedComponent();
    }
    juce::Component* tab(bool forwards = true)
    {
        return press(juce::KeyPress(juce::KeyPress::tabKey,
                                    forwards ? juce::ModifierKeys() : juce::ModifierKeys::shiftModifier, 0));
    }

    /** "bar/play", "strip/fader", "strip/bandSend/knob", "band/chatInput": where a control is. */
    juce::String where(juce::Component* c) const
    {
        juce::StringArray path;
        for (; c != nullptr && c != main.get(); c = c->getParentComponent())
        {
            if (c == &main->controlBar)
                return "bar/" + path.joinIntoString("/");
            if (c == &main->bandArea)
                return "band/" + path.joinIntoString("/");
            if (dynamic_cast<ChannelStripComponent*>(c) != nullptr)
                return c->getComponentID() + "/" + path.joinIntoString("/");
            path.insert(0, c->getComponentID());
        }
        return c == main.get() ? "main:" + path.joinIntoString("/") : "?";
    }
};

juce::StringArray prefixed(const juce::String& prefix, const juce::StringArray& ids)
{
    juce::StringArray out;
    for (const auto& id : ids)
        out.add(prefix + id);
    return out;
}
} // namespace

// Tab walks the control bar left to right, then the selected strip top to bottom, then the band
// panel, and round again; Shift-Tab walks back the same way. Other strips are never visited.
TEST(Accessibility, TabOrderThroughBarSelectedStripAndBandPanel)
{
    KeyboardWindow w;
    const auto bar = prefixed("bar/", { "host", "join", "play", "record", "click", "lcd", "lowLatency",
                                        "tuner", "musicalTyping", "bandPanel", "settings" });
    const auto band = prefixed("band/", { "chatLog", "chatInput", "chatSend" });
    const auto stripOf = [&](int index, const juce::StringArray& ids)
    { return prefixed("strip" + juce::String(w.stripId(index)) + "/", ids); };
    // top to bottom as the strip shows them: the input monitor button sits above mute and solo
    const juce::StringArray trackStrip { "setting", "eq",       "input",         "insert0", "insert1",
                                         "insert2", "bandSend", "bandSend/knob", "send0",   "output",
                                         "pan",     "level",    "peak",          "fader",   "monitor",
                                         "mute",    "solo",     "name" };

    struct Case
    {
        const char* what;
        int selected; ///< index among the tracks, -1 for none
        bool bandPanel;
        juce::StringArray strip;
    };
    for (const auto& c : { Case { "audio track, band panel open", 0, true, stripOf(0, trackStrip) },
                           Case { "instrument track, band panel hidden", 1, false, stripOf(1, trackStrip) },
                           Case { "nothing selected", -1, true, {} } })
    {
        SCOPED_TRACE(c.what);
        w.g.engine.selectedStripId = c.selected < 0 ? -1 : w.stripId(c.selected);
        if (w.main->isBandPanelOpen() != c.bandPanel)
            w.main->toggleBandPanel();
        test::pump(50);
        w.main->grabKeyboardFocus();

        juce::StringArray expected = bar;
        expected.addArray(c.strip);
        if (c.bandPanel)
            expected.addArray(band);

        juce::StringArray forwards, backwards;
        for (int i = 0; i < expected.size() + 1; ++i)
            forwards.add(w.where(w.tab()));
        for (int i = 0; i < expected.size() + 1; ++i)
            backwards.insert(0, w.where(w.tab(false)));

        auto round = expected;
        round.add(expected[0]); // and round again
        EXPECT_EQ(forwards, round);
        // back from the first stop: the last, … down to the first, then the last again
        juce::StringArray back = expected;
        back.insert(0, expected[expected.size() - 1]);
        EXPECT_EQ(backwards, back);
    }
}

// The focused control answers its keys, the program's keys still work through it, the arrows take
// the keyboard to the same control of the next strip, the ring shows where the keyboard is, and
// the mixer scrolls to the strip Tab goes to.
TEST(Accessibility, KeysOnTheFocusedControl)
{
    KeyboardWindow w(14, { 1100, 760 });
    auto& engine = w.g.engine;
    const auto focusOn = [&](const juce::String& place)
    {
        w.main->grabKeyboardFocus();
        juce::StringArray seen;
        for (int i = 0; i < 60; ++i)
            if (seen.add(w.where(w.tab())), seen[i] == place)
                return true;
        ADD_FAILURE() << "Tab never reached " << place << ": " << seen.joinIntoString(" ");
        return false;
    };
    auto* vox = engine.getLocalStrips()[0];
    engine.selectedStripId = vox->id;
    const auto voxStrip = "strip" + juce::String(vox->id) + "/";

    // Return presses a focused button; Space still starts the click through it
    ASSERT_TRUE(focusOn(voxStrip + "mute"));
    EXPECT_FALSE(vox->mute.load());
    w.press(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_TRUE(vox->mute.load());
    w.press(juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_TRUE(engine.transport.getState().running);
    engine.setTransportRunning(false);

    // the ring is round the control that has the keyboard
    auto* mute = juce::Component::getCurrentlyFocusedComponent();
    EXPECT_TRUE(w.main->focusRing.isVisible());
    EXPECT_TRUE(w.main->focusRing.getBounds().contains(w.main->getLocalArea(mute, mute->getLocalBounds())));
    test::snapshot(*w.main, "keyboard-focus-ring");

    // Right selects the next track, and the keyboard goes to its mute button
    auto* keys = engine.getLocalStrips()[1];
    EXPECT_EQ(w.where(w.press(juce::KeyPress(juce::KeyPress::rightKey))),
              "strip" + juce::String(keys->id) + "/mute");
    EXPECT_EQ(engine.selectedStripId.load(), keys->id);
    EXPECT_EQ(w.main->focusRing.getTarget(), juce::Component::getCurrentlyFocusedComponent());

    // Up on a focused fader raises the level; on the tempo display, the tempo
    engine.selectedStripId = vox->id;
    ASSERT_TRUE(focusOn(voxStrip + "fader"));
    const float before = vox->vol.load();
    w.press(juce::KeyPress(juce::KeyPress::upKey));
    EXPECT_GT(vox->vol.load(), before);
    ASSERT_TRUE(focusOn("bar/lcd"));
    const float bpm = engine.transport.getState().bpm;
    w.press(juce::KeyPress(juce::KeyPress::upKey));
    EXPECT_FLOAT_EQ(engine.transport.getState().bpm, bpm + 1.0f);
    w.press(juce::KeyPress(juce::KeyPress::downKey));
    EXPECT_FLOAT_EQ(engine.transport.getState().bpm, bpm);

    // Return on the level opens the field to type one; Tab from the field goes on to the peak
    ASSERT_TRUE(focusOn(voxStrip + "level"));
    auto* level = dynamic_cast<juce::Label*>(juce::Component::getCurrentlyFocusedComponent());
    ASSERT_NE(level, nullptr);
    w.press(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_TRUE(level->isBeingEdited());
    EXPECT_EQ(w.where(w.tab()), voxStrip + "peak");

    // Return on the peak readout clears a clip
    vox->clip = true;
    ASSERT_TRUE(focusOn(voxStrip + "peak"));
    w.press(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_FALSE(vox->clip.load());

    // a track scrolled out of the mixer comes into view when Tab reaches it
    auto* last = engine.getLocalStrips().back();
    engine.selectedStripId = last->id;
    auto* lastView = w.main->mixerArea.viewOf(last->id);
    ASSERT_NE(lastView, nullptr);
    const auto shown = [&]
    {
        const auto area = w.main->mixerArea.viewport.getLocalArea(lastView, lastView->getLocalBounds());
        return w.main->mixerArea.viewport.getLocalBounds().contains(area.withHeight(1));
    };
    EXPECT_FALSE(shown());
    ASSERT_TRUE(focusOn("strip" + juce::String(last->id) + "/setting"));
    EXPECT_TRUE(shown());
    w.main->tick();
    EXPECT_TRUE(w.main->focusRing.isVisible());

    // a click elsewhere takes the keyboard, and the ring goes
    w.main->grabKeyboardFocus();
    w.main->tick();
    EXPECT_FALSE(w.main->focusRing.isVisible());
}
} // namespace kt
