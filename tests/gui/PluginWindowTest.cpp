#include "ui/plugins/PluginWindow.h"
#include "GuiFixtures.h"
#include "dsp/BuiltInPlugin.h"
#include "engine/AudioEngine.h"
#include "ui/mixer/ChannelStripComponent.h"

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

namespace kt
{
namespace
{
using namespace std::chrono_literals;

/** A plug-in installed from Debian's packages, described and added to the catalogue so that the
    strip menus offer it. */
juce::PluginDescription installed(AudioEngine& engine, const juce::String& format, const juce::String& id)
{
    const auto d = engine.pluginHost.describe(format, id);
    if (!d)
    {
        ADD_FAILURE() << id << " is not installed (scripts/bootstrap installs it)";
        return {};
    }
    engine.pluginHost.known.addType(*d);
    return *d;
}

/** The menu item that loads a plug-in of that name. */
int itemFor(const std::map<int, juce::PluginDescription>& ids, const juce::String& name)
{
    for (const auto& [id, d] : ids)
        if (d.name == name)
            return id;
    return 0;
}

juce::StringArray lines(const juce::PopupMenu& menu)
{
    juce::StringArray out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        out.add(it.getItem().text);
    return out;
}
} // namespace

// A real LV2 instrument and a real VST3 effect chosen from the strip's menus: they load, their
// windows open with the plug-in's own editor, "Controls" shows the generic controls, and the
// windows close when the plug-ins are removed from their menus.
TEST(PluginWindow, RealPluginsFromTheStripMenus)
{
    test::GuiEngine e;
    auto& engine = e.engine;
    ChannelStrip::onPluginWillBeDeleted = [](juce::AudioProcessor* p) { PluginWindow::closeFor(p); };
    const auto nekobi = installed(engine, "LV2", "http://distrho.sf.net/plugins/Nekobi");
    const auto zamComp = installed(engine, "VST3", "/usr/lib/vst3/ZamComp.vst3");
    auto* keys = engine.addStrip(StripKind::Instrument, "Inst 1", -1, true);
    ChannelStripComponent view(engine, keys->id);

    // the instrument, from the instrument menu: the track takes its name, its window opens
    std::map<int, juce::PluginDescription> ids;
    view.instrumentMenu(ids, {});
    const int nekobiItem = itemFor(ids, nekobi.name);
    ASSERT_GE(nekobiItem, 1000);
    view.instrumentChosen(nekobiItem, ids, {});
    EXPECT_EQ(keys->name, nekobi.name) << "\"Inst 1\" gives way to the instrument's name";
    ASSERT_TRUE(
        test::pumpUntil([&] { return keys->getSlot(-1) != nullptr && PluginWindow::numOpen() == 1; }, 20s));
    auto* instrument = keys->getSlot(-1)->processor.get();
    auto* window = PluginWindow::find(instrument);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getContent()->isShowingGeneric(), !instrument->hasEditor());
    test::pump(500);
    test::screenGrab(*window, "plugin-window-lv2-instrument");
    view.refresh();
    EXPECT_TRUE(view.inputSlot.filled);
    EXPECT_TRUE(view.inputSlot.windowOpen);
    EXPECT_EQ(view.inputSlot.pluginName, nekobi.name);

    // the effect, from an empty insert's menu
    ids.clear();
    view.insertChoiceMenu(ids);
    const int compItem = itemFor(ids, zamComp.name);
    ASSERT_GE(compItem, 1000);
    view.insertChoiceChosen(1, compItem, ids);
    ASSERT_TRUE(
        test::pumpUntil([&] { return keys->getSlot(1) != nullptr && PluginWindow::numOpen() == 2; }, 20s));
    auto* effect = keys->getSlot(1)->processor.get();
    auto* effectWindow = PluginWindow::find(effect);
    ASSERT_NE(effectWindow, nullptr);
    auto* content = effectWindow->getContent();
    EXPECT_TRUE(effect->hasEditor());
    EXPECT_FALSE(content->isShowingGeneric()) << "the plug-in's own editor";
    test::pump(300);
    test::screenGrab(*effectWindow, "plugin-window-vst3-effect");
    content->controlsButton.triggerClick();
    test::pump(50);
    EXPECT_TRUE(content->isShowingGeneric());
    test::snapshot(*content, "plugin-window-vst3-generic");
    view.refresh();
    EXPECT_TRUE(view.insertSlots[1].windowOpen);
    EXPECT_EQ(lines(view.insertMenu(1))[1], "Close Window");

    // removed from their menus: the windows go with them
    view.insertMenuChosen(1, 6);
    EXPECT_EQ(keys->getSlot(1), nullptr);
    EXPECT_EQ(PluginWindow::find(effect), nullptr);
    view.instrumentChosen(3, ids, {});
    EXPECT_EQ(keys->getSlot(-1), nullptr);
    EXPECT_EQ(PluginWindow::numOpen(), 0);
    view.refresh();
    EXPECT_FALSE(view.inputSlot.filled);

    PluginWindow::closeFor(nullptr);
    ChannelStrip::onPluginWillBeDeleted = nullptr;
}

// A plug-in that cannot be loaded: the slot stays empty and the player is told.
TEST(PluginWindow, AFailedLoadIsReported)
{
    test::GuiEngine e;
    auto* track = e.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    ChannelStripComponent view(e.engine, track->id);
    auto missing = installed(e.engine, "VST3", "/usr/lib/vst3/ZamComp.vst3");
    missing.fileOrIdentifier = "/nowhere/Missing.vst3";
    std::map<int, juce::PluginDescription> ids { { 1000, missing } };
    view.insertChoiceChosen(0, 1000, ids);
    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE(test::pumpUntil(
        [&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* a = dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)))
                    alert = a;
            return alert != nullptr;
        },
        20s));
    EXPECT_EQ(alert->getName(), "Couldn't load plug-in");
    EXPECT_EQ(track->getSlot(0), nullptr);
    alert->exitModalState(0);
    test::pump(50);
}

} // namespace kt
