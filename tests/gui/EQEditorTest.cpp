#include "ui/eq/EQEditor.h"
#include "GuiFixtures.h"
#include "ui/mixer/ChannelStripComponent.h"

#include <cmath>

namespace kt
{
namespace
{
struct Editor
{
    ChannelEQ eq;
    std::unique_ptr<EQEditor> editor;

    explicit Editor(const std::function<void(ChannelEQ::Params&)>& setUp = {})
    {
        eq.prepare(48000.0);
        if (setUp)
        {
            auto p = eq.getParams();
            setUp(p);
            eq.setParams(p);
        }
        editor = std::make_unique<EQEditor>(eq, "Gtr");
        editor->setSize(920, 470);
    }

    juce::MouseEvent at(juce::Point<float> p, juce::Point<float> down, juce::ModifierKeys mods = {},
                        int clicks = 1)
    {
        return test::mouseAt(*editor, p, down, mods, clicks);
    }

    /** A press on a band's node, a drag to a point and the release. */
    void drag(int band, juce::Point<float> to, juce::ModifierKeys mods = {})
    {
        const auto from = editor->nodePosition(band);
        editor->mouseDown(at(from, from, mods));
        editor->mouseDrag(at(to, from, mods));
        editor->mouseUp(at(to, from, mods));
    }

    void doubleClick(int band)
    {
        const auto p = editor->nodePosition(band);
        editor->mouseDown(at(p, p, {}, 1));
        editor->mouseUp(at(p, p, {}, 1));
        editor->mouseDown(at(p, p, {}, 2));
        editor->mouseUp(at(p, p, {}, 2));
        editor->mouseDoubleClick(at(p, p, {}, 2));
    }

    void wheel(int band, float deltaY)
    {
        const auto p = editor->nodePosition(band);
        juce::MouseWheelDetails w {};
        w.deltaY = deltaY;
        editor->mouseWheelMove(at(p, p), w);
    }

    ChannelEQ::Band band(int b) const { return eq.getParams().bands[(size_t) b]; }
};
} // namespace

// Dragging nodes, as a table on the EQ's settings: the edges of the plot, the cut bands' gain,
// Ctrl for gain only and Shift for fine frequency.
TEST(EQEditor, DraggingNodes)
{
    struct Case
    {
        const char* what;
        int band;
        juce::Point<float> by; // from the node, in pixels
        juce::ModifierKeys mods;
        float frequency, gain; // expected; a negative frequency: unchanged
    };
    const std::vector<Case> cases {
        { "beyond the right edge", 3, { 2000.0f, 0.0f }, {}, 20000.0f, 0.0f },
        { "beyond the left edge", 3, { -2000.0f, 0.0f }, {}, 20.0f, 0.0f },
        { "above the plot", 2, { 0.0f, -1000.0f }, {}, -1.0f, 24.0f },
        { "below the plot", 5, { 0.0f, 1000.0f }, {}, -1.0f, -24.0f },
        { "a cut band keeps 0 dB", 0, { 0.0f, -100.0f }, {}, -1.0f, 0.0f },
        { "the high cut too", 7, { 0.0f, 80.0f }, {}, -1.0f, 0.0f },
        { "Ctrl: the gain only", 4, { 300.0f, -1000.0f }, juce::ModifierKeys::commandModifier, -1.0f, 24.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Editor e;
        const float before = e.band(c.band).frequency;
        const float centre = e.editor->nodePosition(0).y;
        e.drag(c.band, e.editor->nodePosition(c.band) + c.by, c.mods);
        EXPECT_TRUE(e.band(c.band).on) << "a press on a band that is off switches it on";
        EXPECT_TRUE(e.eq.getParams().enabled) << "and the EQ";
        EXPECT_NEAR(e.band(c.band).frequency, c.frequency < 0.0f ? before : c.frequency, 0.5f);
        EXPECT_NEAR(e.band(c.band).gain, c.gain, 0.01f);
        if (c.band == 0 || c.band == 7)
        {
            EXPECT_FLOAT_EQ(e.editor->nodePosition(c.band).y, centre) << "on the centre line";
        }
        EXPECT_NEAR(e.editor->freqKnobs[(size_t) c.band].getValue(), e.band(c.band).frequency, 1.0)
            << "the knobs follow the node";
    }

    // Shift: fine frequency, 0.05 % a pixel away from the press point, at every drag event
    Editor e;
    const auto from = e.editor->nodePosition(3);
    const float before = e.band(3).frequency;
    const auto shift = juce::ModifierKeys::shiftModifier;
    e.editor->mouseDown(e.at(from, from, shift));
    for (int i = 0; i < 2; ++i)
        e.editor->mouseDrag(e.at(from + juce::Point<float>(10.0f, 0.0f), from, shift));
    const float dx = from.x + 10.0f - (float) juce::roundToInt(from.x); // from the press point, rounded
    EXPECT_NEAR(e.band(3).frequency, before * std::pow(1.0005f, 2.0f * dx), 0.05f);
}

// The wheel sets Q within 0.1 … 12; double-clicks switch bands, and the double-click whose first
// press switched a band on leaves it on.
TEST(EQEditor, WheelAndDoubleClicks)
{
    Editor e(
        [](ChannelEQ::Params& p)
        {
            p.enabled = true;
            p.bands[3].on = true;
            p.bands[3].q = 11.0f;
        });
    e.wheel(3, 5.0f);
    EXPECT_FLOAT_EQ(e.band(3).q, 12.0f);
    e.wheel(3, -50.0f);
    EXPECT_FLOAT_EQ(e.band(3).q, 0.1f);
    e.wheel(0, 0.25f);
    EXPECT_NEAR(e.band(0).q, ChannelEQ::Params().bands[0].q * std::pow(1.15f, 2.0f), 0.001f) << "cuts too";

    e.doubleClick(3);
    EXPECT_FALSE(e.band(3).on) << "a band that was on goes off";
    e.doubleClick(5);
    EXPECT_TRUE(e.band(5).on) << "the first press switched it on; the double-click leaves it on";
    e.doubleClick(5);
    EXPECT_FALSE(e.band(5).on) << "and a later double-click switches it off";
}

// Changes made behind the editor's back (a reset, a pasted setting) show in it, and the next
// nudge in the editor keeps them rather than bringing back what it showed before.
TEST(EQEditor, FollowsChangesMadeElsewhere)
{
    Editor e(
        [](ChannelEQ::Params& p)
        {
            p.enabled = true;
            p.bands[2].on = true;
            p.bands[2].gain = 9.0f;
        });
    ChannelEQ::Params pasted;
    pasted.enabled = true;
    pasted.bands[6].on = true;
    pasted.bands[6].gain = -4.0f;
    e.eq.setParams(pasted);
    test::pump(250);
    EXPECT_FALSE(e.editor->bandButtons[2]->getToggleState());
    EXPECT_TRUE(e.editor->bandButtons[6]->getToggleState());
    EXPECT_DOUBLE_EQ(e.editor->gainKnobs[6].getValue(), -4.0);

    e.editor->qKnobs[6].setValue(2.0, juce::sendNotificationSync); // a nudge
    EXPECT_FALSE(e.band(2).on) << "the old band stays off";
    EXPECT_FLOAT_EQ(e.band(6).gain, -4.0f);
    EXPECT_FLOAT_EQ(e.band(6).q, 2.0f);

    e.editor->reset.triggerClick();
    test::pump(20);
    EXPECT_FALSE(e.eq.getParams().enabled);
    EXPECT_FALSE(e.band(6).on);
    EXPECT_FALSE(e.editor->power.getToggleState());
}

// The window: one per EQ, opened from the strip's picture, closed when its strip goes.
TEST(EQEditor, OneWindowPerStripClosedWithIt)
{
    test::GuiEngine g;
    auto& engine = g.engine;
    ChannelStrip::onStripWillBeDeleted = [](const ChannelStrip& s) { EQEditor::closeFor(&s.eq); };
    ChannelStripComponent::openEqWindow = [](AudioEngine& en, int id)
    {
        if (auto* s = en.findStrip(id))
            EQEditor::openWindow(s->eq, s->name);
    };
    auto* gtr = engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    auto p = gtr->eq.getParams();
    p.enabled = true;
    for (int b = 0; b < 8; ++b)
        p.bands[(size_t) b].on = true;
    p.bands[1].gain = 4.0f;
    p.bands[3].gain = -6.0f;
    p.bands[5].gain = 3.0f;
    gtr->eq.setParams(p);
    ChannelStripComponent view(engine, gtr->id);
    view.eqThumbnail->mouseDown(test::mouseAt(*view.eqThumbnail, {}, {}));
    view.eqThumbnail->mouseDown(test::mouseAt(*view.eqThumbnail, {}, {}));
    test::pump(100);
    EXPECT_EQ(EQEditor::numWindows(), 1) << "a second press fronts the open window";
    auto* window = EQEditor::findWindow(gtr->eq);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Channel EQ  -  Gtr");
    test::snapshot(*window->getContentComponent(), "eq-editor");
    test::snapshot(*view.eqThumbnail, "eq-thumbnail");

    engine.removeStrip(gtr->id);
    test::pump(100); // the strip is deleted once the change has been broadcast
    EXPECT_EQ(EQEditor::numWindows(), 0);

    EQEditor::closeFor(nullptr);
    ChannelStrip::onStripWillBeDeleted = nullptr;
    ChannelStripComponent::openEqWindow = nullptr;
}

} // namespace kt
