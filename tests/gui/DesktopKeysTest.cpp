// The program's windows on a desktop with a window manager, driven as a player drives them: keys
// and clicks go through the X server (XTest), never straight into components. The window manager
// decides which window is active; these tests check that the keyboard inside follows it.

#include "FreeUdpPort.h"
#include "GuiFixtures.h"
#include "JackServer.h"
#include "app/AppSettings.h"
#include "app/DeviceStartup.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "base/SettingKeys.h"
#include "dsp/BuiltInPlugin.h"
#include "net/JamServer.h"
#include "ui/connect/ConnectDialogs.h"
#include "ui/eq/EQEditor.h"
#include "ui/plugins/PluginWindow.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/tracks/NewTrackDialog.h"
#include "ui/tuner/TunerComponent.h"

// (after the others: it defines None and Bool)
#include <X11/keysym.h>

namespace kt
{
namespace
{
using namespace std::chrono_literals;
using test::openSheet;
using Keys = std::vector<unsigned long>;

/** The program's main window on the test desktop, with one track, as a player sees it after the
    start: active, the keys with it. */
struct Desktop
{
    test::GuiEngine e;
    std::unique_ptr<MainWindow> window;
    test::XvfbServer& x = test::desktop();

    Desktop()
    {
        auto& settings = *AppSettings::get();
        settings.setValue(SettingKeys::firstRunDone, true);
        // a player at the keyboard: the pointer rests in a corner no window covers, so only the
        // keys tell the program what happens
        x.movePointer(1915, 1075);
        e.engine.addStrip(StripKind::Audio, "Guitar", 0, false);
        window = std::make_unique<MainWindow>(e.engine);
        window->setVisible(true);
        window->toFront(true);
        EXPECT_TRUE(becomesActive("Ensemblo")) << "the main window never got the keyboard";
    }

    ~Desktop()
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        PluginWindow::closeFor(nullptr);
        EQEditor::closeFor(nullptr);
        SettingsWindow::closeIfOpen();
        test::pump(100);
        window.reset();
        test::pump(50);
        e.engine.client.disconnect();
        e.engine.server.stop();
    }

    MainComponent& main() { return window->getMainComponent(); }

    /** Waits until the window of that title has the keyboard and the window manager holds it
        active too (so a key of the window manager's, Alt-F4, acts on it), and the program has
        heard of it. */
    ::testing::AssertionResult becomesActive(const std::string& title)
    {
        const bool active = test::pumpUntil(
            [&] { return x.focusedWindowTitle() == title && x.activeWindowTitle() == title; }, 10s);
        test::pump(150);
        if (active)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the keyboard is on \"" << x.focusedWindowTitle()
                                             << "\", the window manager holds \"" << x.activeWindowTitle()
                                             << "\" active";
    }

    /** Real key presses, then time for the program to handle them. */
    void press(const Keys& keys)
    {
        x.pressKeys(keys);
        test::pump(150);
    }

    void type(const std::string& text)
    {
        x.typeText(text);
        test::pump(150);
    }

    bool running() const { return e.engine.transport.getState().running; }
    bool clickOn() const { return e.engine.metronome.on.load(); }
};
} // namespace

// Host a Jam by key: the dialog's first empty field takes the typing at once, Return starts
// hosting, and the invite sheet that follows closes with Escape; the program's keys then work again
// in the main window.
TEST(DesktopKeys, HostDialogTypingReturnAndEscape)
{
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    jack.makeDefaultForThisProcess();

    Desktop d;
    DeviceStartup::open(d.e.engine, {});
    auto& settings = *AppSettings::get();
    settings.setValue(SettingKeys::hostServerName, "Garage");
    settings.setValue(SettingKeys::lastHostPassword, "");
    settings.setValue(SettingKeys::hostPort, test::freeUdpPort());
    settings.setValue(SettingKeys::hostUPnP, false);

    d.press({ XK_Control_L, XK_Shift_L, XK_h });
    ASSERT_TRUE(d.becomesActive("Host"));
    auto* host = openSheet<HostDialog>();
    ASSERT_NE(host, nullptr);
    auto* password = test::findById<juce::TextEditor>(*host, "password");
    EXPECT_TRUE(password->hasKeyboardFocus(false)) << "the first empty field takes the typing";
    d.type("pw");
    EXPECT_EQ(password->getText(), "pw");
    test::screenGrab(*host->getTopLevelComponent(), "desktop-host-dialog-typed");

    d.press({ XK_Return });
    ASSERT_TRUE(test::pumpUntil([&] { return d.main().isHosting(); }, 10s)) << "Return starts hosting";
    EXPECT_EQ(d.main().hostedServerName, "Garage");

    // the invite sheet, once the address look-up has given up (no network here)
    ASSERT_TRUE(d.becomesActive("Invite your band"));
    ASSERT_NE(openSheet<InviteSheet>(), nullptr);
    d.press({ XK_Escape });
    EXPECT_TRUE(test::pumpUntil([&] { return openSheet<InviteSheet>() == nullptr; }, 5s))
        << "Escape closes it";

    ASSERT_TRUE(d.becomesActive("Ensemblo"));
    const bool before = d.clickOn();
    d.press({ XK_k });
    EXPECT_NE(d.clickOn(), before) << "K works in the main window once the sheet is gone";
}

// Join a Jam by key: the server field takes the typing, Return joins, Escape closes an untouched
// dialog without joining.
TEST(DesktopKeys, JoinDialogTypingReturnAndEscape)
{
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    jack.makeDefaultForThisProcess();

    JamServer server;
    JamServer::Config config;
    config.name = "Rehearsal";
    config.password = "pw";
    config.port = test::freeUdpPort();
    juce::String error;
    ASSERT_TRUE(server.start(config, error)) << error;

    Desktop d;
    DeviceStartup::open(d.e.engine, {});
    auto& settings = *AppSettings::get();
    settings.setValue(SettingKeys::lastJoinName, "");
    settings.setValue(SettingKeys::lastJoinPassword, "pw");
    settings.setValue(SettingKeys::displayName, "Bo");

    // Escape closes it, and nothing was stored
    d.press({ XK_Control_L, XK_j });
    ASSERT_TRUE(d.becomesActive("Join"));
    ASSERT_NE(openSheet<JoinDialog>(), nullptr);
    d.press({ XK_Escape });
    EXPECT_TRUE(test::pumpUntil([&] { return openSheet<JoinDialog>() == nullptr; }, 5s));
    ASSERT_TRUE(d.becomesActive("Ensemblo"));

    // typed into the server field at once, Return joins
    d.press({ XK_Control_L, XK_j });
    ASSERT_TRUE(d.becomesActive("Join"));
    auto* join = openSheet<JoinDialog>();
    ASSERT_NE(join, nullptr);
    EXPECT_TRUE(join->server.hasKeyboardFocus(false));
    d.type("127.0.0.1:" + std::to_string(config.port));
    EXPECT_EQ(join->server.getText(), "127.0.0.1:" + juce::String(config.port));
    test::screenGrab(*join->getTopLevelComponent(), "desktop-join-dialog-typed");
    d.press({ XK_Return });
    EXPECT_TRUE(
        test::pumpUntil([&] { return d.e.engine.client.getState() == JamClient::State::Connected; }, 10s))
        << d.e.engine.client.getStatusMessage();
    ASSERT_TRUE(d.becomesActive("Ensemblo"));
}

// A key of the program works at once after a window of ours closes: Preferences closed by the
// desktop (Alt-F4), New Tracks closed with Escape, an alert answered with Return. The keyboard is
// back on the control that had it before.
TEST(DesktopKeys, KeysWorkRightAfterAWindowCloses)
{
    Desktop d;
    auto& play = d.main().controlBar.playButton;
    for (int i = 0; i < 3; ++i) // Host, Join, play
        d.press({ XK_Tab });
    ASSERT_TRUE(play.hasKeyboardFocus(false));
    struct Case
    {
        const char* what;
        std::function<void()> open;
        std::string title;
        Keys close;
    };
    const Case cases[] = {
        { "Preferences",
          [&] {
              d.press({ XK_Control_L, XK_comma });
          },
          "Preferences",
          { XK_Alt_L, XK_F4 } },
        { "New Tracks",
          [&] {
              d.press({ XK_Control_L, XK_Alt_L, XK_n });
          },
          "New Tracks",
          { XK_Escape } },
        { "an alert",
          []
          {
              juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Audio device",
                                                     "The device went away.");
          },
          "Audio device",
          { XK_Return } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.open();
        ASSERT_TRUE(d.becomesActive(c.title));
        d.press(c.close);
        ASSERT_TRUE(d.becomesActive("Ensemblo"));
        EXPECT_TRUE(test::pumpUntil([&] { return play.hasKeyboardFocus(false); }, 3s)) << "back where it was";
        for (int i = 0; i < 2; ++i)
        {
            const bool before = d.clickOn();
            d.press({ XK_k });
            EXPECT_NE(d.clickOn(), before) << "K after " << c.what << " closed";
        }
    }
    EXPECT_EQ(SettingsWindow::getOpen(), nullptr);

    // Alt held down in our window and let go in another program's (as with Alt-F4, whose Alt is
    // often let go after the window manager closed the window): it does not stick to later keys
    d.x.holdKey(XK_Alt_L, true);
    test::pump(150);
    {
        test::XvfbServer::ForeignWindow terminal(d.x, "Terminal");
        ASSERT_TRUE(d.becomesActive("Terminal"));
        d.x.holdKey(XK_Alt_L, false);
    }
    ASSERT_TRUE(d.becomesActive("Ensemblo"));
    const bool before = d.clickOn();
    d.press({ XK_k });
    EXPECT_NE(d.clickOn(), before) << "K, not Alt-K, after Alt was let go elsewhere";
}

// Space starts and stops the transport while a plug-in window, the EQ editor or the tuner is in
// front, as do the other keys of the program; a text field that has the keyboard keeps its keys.
TEST(DesktopKeys, TheProgramsKeysFromToolWindows)
{
    Desktop d;
    ChannelStrip::onPluginWillBeDeleted = [](juce::AudioProcessor* p) { PluginWindow::closeFor(p); };
    auto* track = d.e.engine.getLocalStrips().front();
    bool loaded = false;
    d.e.engine.loadPlugin(track->id, 0, BuiltInPlugin::getDescriptions()[0],
                          [&](bool ok, const juce::String&) { loaded = ok; });
    ASSERT_TRUE(loaded);

    // and a real VST3 effect with an editor of its own (a window of the plug-in's inside ours)
    const auto zamComp = d.e.engine.pluginHost.describe("VST3", "/usr/lib/vst3/ZamComp.vst3");
    ASSERT_TRUE(zamComp.has_value());
    d.e.engine.loadPlugin(track->id, 1, *zamComp, [](bool, const juce::String&) {});
    ASSERT_TRUE(test::pumpUntil([&] { return track->getSlot(1) != nullptr; }, 20s));

    struct Case
    {
        const char* what;
        std::function<juce::Component*()> open;
    };
    const auto pluginWindow = [&](int slot) -> juce::Component*
    {
        PluginWindow::toggle(*track->getSlot(slot), track->name);
        return PluginWindow::find(track->getSlot(slot)->processor.get());
    };
    const Case cases[] = {
        { "plug-in window", [&] { return pluginWindow(0); } },
        { "plug-in's own editor", [&] { return pluginWindow(1); } },
        { "EQ editor",
          [&]() -> juce::Component*
          {
              EQEditor::openWindow(track->eq, track->name);
              return EQEditor::findWindow(track->eq);
          } },
        { "tuner",
          [&]() -> juce::Component*
          {
              d.press({ XK_Control_L, XK_u });
              return d.main().getTunerWindow();
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto* window = c.open();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(d.becomesActive(window->getName().toStdString()));
        test::screenGrab(*window, "desktop-keys-from-"
                                      + juce::String(c.what)
                                            .retainCharacters("abcdefghijklmnopqrstuvwxyzEQ -")
                                            .replaceCharacter(' ', '-')
                                            .toStdString());

        ASSERT_FALSE(d.running());
        d.press({ XK_space });
        EXPECT_TRUE(d.running()) << "Space starts from the " << c.what;
        d.press({ XK_space });
        EXPECT_FALSE(d.running()) << "Space stops from the " << c.what;
        const bool before = d.clickOn();
        d.press({ XK_k });
        EXPECT_NE(d.clickOn(), before) << "K from the " << c.what;
        EXPECT_EQ(d.x.focusedWindowTitle(), window->getName().toStdString()) << "it stays in front";
    }

    // Ctrl-, from the tuner opens Preferences; a text field there keeps Space and K to itself
    d.press({ XK_Control_L, XK_comma });
    ASSERT_TRUE(d.becomesActive("Preferences"));
    auto* prefs = SettingsWindow::getOpen();
    ASSERT_NE(prefs, nullptr);
    prefs->getContent().setCurrentTabIndex(SettingsWindow::networkTab);
    auto& name = prefs->getContent().network.nameEditor;
    name.setText("Ann", juce::dontSendNotification);
    const auto field = name.getScreenBounds().getCentre();
    d.x.click(field.x, field.y);
    test::pump(150);
    ASSERT_TRUE(name.hasKeyboardFocus(false));
    const bool clickBefore = d.clickOn();
    d.press({ XK_End });
    d.type(" k");
    EXPECT_EQ(name.getText(), "Ann k");
    EXPECT_FALSE(d.running());
    EXPECT_EQ(d.clickOn(), clickBefore);

    PluginWindow::closeFor(nullptr);
    ChannelStrip::onPluginWillBeDeleted = nullptr;
}

} // namespace kt
