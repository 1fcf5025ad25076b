#include "ui/plugins/PluginWindow.h"
#include "GuiFixtures.h"
#include "dsp/BuiltInPlugin.h"

namespace kt
{

// A plug-in's window: its title, the generic controls for a plug-in without an editor of its
// own, the bar (power = not bypassed, latency), toggling, and closing before the plug-in goes.
TEST(PluginWindow, OpensTogglesAndClosesWithItsPlugin)
{
    test::GuiEngine e;
    ChannelStrip::onPluginWillBeDeleted = [](juce::AudioProcessor* p) { PluginWindow::closeFor(p); };
    auto* track = e.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    const auto compressor = BuiltInPlugin::getDescriptions()[0];
    bool loaded = false;
    e.engine.loadPlugin(track->id, 2, compressor, [&](bool ok, const juce::String&) { loaded = ok; });
    ASSERT_TRUE(loaded);
    auto* slot = track->getSlot(2);
    ASSERT_NE(slot, nullptr);

    PluginWindow::toggle(*slot, track->name);
    test::pump(100);
    auto* window = PluginWindow::find(slot->processor.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), compressor.name + "  -  Gtr");
    auto* content = window->getContent();
    ASSERT_NE(content, nullptr);
    const bool ownEditor = slot->processor->hasEditor();
    EXPECT_EQ(content->isShowingGeneric(), !ownEditor) << "its own editor when it has one";
    EXPECT_EQ(content->controlsButton.getToggleState(), !ownEditor);
    EXPECT_EQ(content->latencyText(), "Zero latency");
    EXPECT_TRUE(content->powerButton.getToggleState());
    test::snapshot(*content, "plugin-window");

    // "Controls": the generic editor and back
    content->controlsButton.triggerClick();
    test::pump(20);
    EXPECT_TRUE(content->isShowingGeneric());
    EXPECT_GE(content->getWidth(), 420);
    EXPECT_GE(content->getHeight(), 200 + 36);
    test::snapshot(*content, "plugin-window-generic");
    if (ownEditor)
    {
        content->controlsButton.triggerClick();
        test::pump(20);
        EXPECT_FALSE(content->isShowingGeneric());
    }

    content->powerButton.triggerClick();
    test::pump(20);
    EXPECT_TRUE(slot->bypass.load()) << "power off bypasses";
    content->powerButton.triggerClick();
    test::pump(20);
    EXPECT_FALSE(slot->bypass.load());

    // a second press while the window is in front closes it; a third opens it again
    PluginWindow::toggle(*slot, track->name);
    EXPECT_EQ(PluginWindow::find(slot->processor.get()), nullptr);
    PluginWindow::toggle(*slot, track->name);
    test::pump(50);
    EXPECT_EQ(PluginWindow::numOpen(), 1);

    // the plug-in removed: its window goes first
    e.engine.removePlugin(track->id, 2);
    EXPECT_EQ(PluginWindow::numOpen(), 0);

    // the close button closes it after the click has been handled
    e.engine.loadPlugin(track->id, 0, compressor, [](bool, const juce::String&) {});
    PluginWindow::toggle(*track->getSlot(0), track->name);
    ASSERT_EQ(PluginWindow::numOpen(), 1);
    PluginWindow::find(track->getSlot(0)->processor.get())->closeButtonPressed();
    EXPECT_EQ(PluginWindow::numOpen(), 1);
    test::pump(50);
    EXPECT_EQ(PluginWindow::numOpen(), 0);

    PluginWindow::closeFor(nullptr);
    ChannelStrip::onPluginWillBeDeleted = nullptr;
}

} // namespace kt
