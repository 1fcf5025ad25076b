// The real program as a blind player's screen reader meets it: a session bus of the test's own, the
// desktop's accessibility bus (started by the bus, as on a desktop), a real X server, JACK's dummy
// driver, and a client written with the library screen readers use (pyatspi, in
// screen_reader_client.py), which drives the program through the accessibility bus only.

#include "FreeUdpPort.h"
#include "JackServer.h"
#include "ProgramLaunch.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "XvfbServer.h"
#include "net/JamClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

// (after the others: it defines None and Bool)
#include <X11/keysym.h>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

/** A desktop session for one test: an X server, JACK, a session bus, the desktop's accessibility
    switched on or off, and the program started in it. */
class ScreenReaderSession
{
public:
    explicit ScreenReaderSession(bool accessibilityOn)
    {
        const auto runtime = home.path() + "/run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const auto bus = home.path() + "/bus";
        env = { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus },
                { "XDG_RUNTIME_DIR", runtime },
                { "DISPLAY", x.getDisplay() },
                { "HOME", home.path() } };
        // the services the bus starts (the accessibility bus launcher) live in this session too,
        // and keep their settings in its HOME
        test::TestProcess::Options o;
        o.args = { "dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus };
        o.env = env;
        o.unsetEnv = { "XDG_CONFIG_HOME" };
        o.outputFile = home.path() + "/dbus.txt";
        dbus = std::make_unique<test::TestProcess>(o);
        ready = x.isRunning() && jack.isRunning() && dbus->started()
                && test::waitUntil([&] { return std::filesystem::exists(bus); }, 10s);
        if (ready && accessibilityOn)
            ready = client({ "enable" }) == 0;
        if (!ready)
            return;
        auto launch = test::launchOptions(home, x.getDisplay(), jack.getName());
        for (const auto& [k, v] : env)
            launch.env[k] = v;
        program = std::make_unique<test::TestProcess>(launch);
        ready = program->started();
    }

    ~ScreenReaderSession()
    {
        if (program != nullptr && program->isRunning())
        {
            program->signal(SIGTERM);
            program->waitForExit(20s);
        }
    }

    /** Runs a command of the screen reader's client to its end; its exit code (0: all held). */
    int client(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s)
    {
        auto c = startClient(std::move(args));
        const auto code = c->waitForExit(timeout);
        lastOutput = c->output();
        std::cout << lastOutput;
        return code.value_or(-1);
    }

    /** A command of the client started in the background (one that waits for events). */
    std::unique_ptr<test::TestProcess> startClient(std::vector<std::string> args)
    {
        test::TestProcess::Options o;
        // Debian's Python, where the screen reader's library is
        o.args = { "/usr/bin/python3", ENSEMBLO_SCREEN_READER_CLIENT };
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.env = env;
        o.unsetEnv = { "PYTHONPATH", "PYTHONHOME" };
        o.outputFile = home.path() + "/client-" + std::to_string(++clients) + ".txt";
        return std::make_unique<test::TestProcess>(o);
    }

    /** Ends the program as the desktop does at log-out; true when it ended cleanly. */
    bool quit()
    {
        program->signal(SIGTERM);
        const auto code = program->waitForExit(20s);
        return code.has_value() && *code == 0;
    }

    /** The session file the program saved when it ended. */
    std::string savedSession() const
    {
        std::ifstream in(home.path() + "/.config/Ensemblo/Session.xml");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    test::XvfbServer x;
    test::JackServer jack;
    test::TempDir home;
    std::unique_ptr<test::TestProcess> dbus, program;
    std::map<std::string, std::string> env;
    std::string lastOutput;
    bool ready = false;
    int clients = 0;
};

/** The first audio strip of a fresh start is named after the player's instrument, or this. */
constexpr const char* firstStrip = "Audio 1";
} // namespace

TEST(ScreenReader, ListsTheMainWindowWithNamedControls)
{
    ScreenReaderSession s(true);
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(s.client({ "wait-app" }), 0) << s.program->output();
    EXPECT_EQ(s.client({ "tree", firstStrip, "Band Send", "Stereo Out" }), 0);
}

TEST(ScreenReader, StaysOffWhenTheDesktopsAccessibilityIsOff)
{
    ScreenReaderSession s(false);
    ASSERT_TRUE(s.ready);
    // the program has started the bridge, or not, before its window shows
    ASSERT_TRUE(test::waitUntil([&] { return s.x.hasWindowNamed("Ensemblo"); }, 30s)) << s.program->output();
    EXPECT_EQ(s.client({ "absent" }), 0);
}

TEST(ScreenReader, StartsWhenAScreenReaderTurnsAccessibilityOnLater)
{
    ScreenReaderSession s(false);
    ASSERT_TRUE(s.ready);
    ASSERT_TRUE(test::waitUntil([&] { return s.x.hasWindowNamed("Ensemblo"); }, 30s)) << s.program->output();
    ASSERT_EQ(s.client({ "absent" }), 0);
    // as Orca does when it starts
    ASSERT_EQ(s.client({ "enable" }), 0);
    ASSERT_EQ(s.client({ "wait-app" }), 0) << s.program->output();
    EXPECT_EQ(s.client({ "tree", firstStrip }), 0);
}

TEST(ScreenReader, JoinDialogThroughActionsAndEditableText)
{
    ScreenReaderSession s(true);
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(s.client({ "wait-app" }), 0) << s.program->output();
    EXPECT_EQ(s.client({ "join-dialog" }), 0);
}

TEST(ScreenReader, FaderValueAndMuteActionReachTheStrip)
{
    ScreenReaderSession s(true);
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(s.client({ "wait-app" }), 0) << s.program->output();
    EXPECT_EQ(s.client({ "fader-and-mute", firstStrip }), 0);
    // the engine's strip followed: the session the program saves as it ends says so
    ASSERT_TRUE(s.quit()) << s.program->output();
    const auto session = s.savedSession();
    const auto strip = session.find("name=\"" + std::string(firstStrip) + "\"");
    ASSERT_NE(strip, std::string::npos) << session;
    const auto attributes = session.substr(strip, session.find('>', strip) - strip);
    EXPECT_NE(attributes.find("vol=\"-12.0\""), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("mute=\"1\""), std::string::npos) << attributes;
}

TEST(ScreenReader, TabSendsAFocusEventNamingTheControl)
{
    ScreenReaderSession s(true);
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(s.client({ "wait-app" }), 0) << s.program->output();
    juce::Rectangle<int> window;
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            window = s.x.windowBounds("Ensemblo");
            return !window.isEmpty();
        },
        30s));
    // a click on the mixer's background leaves the keys with the window
    s.x.click(window.getX() + 200, window.getY() + 300);

    auto listener = s.startClient({ "wait-focus" });
    ASSERT_TRUE(
        test::waitUntil([&] { return listener->output().find("listening") != std::string::npos; }, 30s))
        << listener->output();
    // the first control in the window's order is the Host button
    s.x.pressKeys({ XK_Tab });
    const auto code = listener->waitForExit(30s);
    std::cout << listener->output();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_NE(listener->output().find("FOCUS push button 'Host a jam server"), std::string::npos);
}

TEST(ScreenReader, OtherWindowsAreListedWithNamedControls)
{
    ScreenReaderSession s(true);
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(s.client({ "wait-app" }), 0) << s.program->output();
    struct Case
    {
        const char* opener;
        const char* title;
        std::vector<std::string> roles;
    };
    for (const auto& c : { Case { "settings", "Preferences", { "combo box", "push button" } },
                           Case { "eq", "Channel EQ", { "slider", "toggle button", "combo box" } },
                           Case { "tuner", "Tuner", { "static" } } })
    {
        std::vector<std::string> args { "window", c.opener, c.title };
        args.insert(args.end(), c.roles.begin(), c.roles.end());
        EXPECT_EQ(s.client(args), 0) << c.title;
    }
}

TEST(ScreenReader, MenuAppearsWithItsItemsAndTakesTheFocus)
{
    ScreenReaderSession s(true);
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(s.client({ "wait-app" }), 0) << s.program->output();
    // the options of an insert slot, opened as its right-click opens them
    EXPECT_EQ(s.client({ "menu", "Audio FX 1 - Audio 1", "showMenu" }), 0);
}

TEST(ScreenReader, HostingThenABandmatesChatMessageIsAnnounced)
{
    ScreenReaderSession s(true);
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(s.client({ "wait-app" }), 0) << s.program->output();
    const int port = test::freeUdpPort();
    ASSERT_EQ(s.client({ "host", std::to_string(port), "band-secret" }), 0) << s.program->output();

    // a bandmate joins the server the player started through the screen reader
    JamClient drummer;
    JamClient::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.serverName = "Screen Reader Jam";
    p.password = "band-secret";
    p.playerName = "Drummer";
    drummer.connect(p);
    ASSERT_TRUE(test::waitUntil([&] { return drummer.getState() == JamClient::State::Connected; }, 20s))
        << drummer.getStatusMessage();

    auto listener = s.startClient({ "wait-text", "Ready when you are" });
    ASSERT_TRUE(
        test::waitUntil([&] { return listener->output().find("listening") != std::string::npos; }, 30s))
        << listener->output();
    drummer.sendChat("Ready when you are");
    const auto code = listener->waitForExit(30s);
    std::cout << listener->output();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_NE(listener->output().find("id=chatLog"), std::string::npos);
    drummer.disconnect();
}

} // namespace kt
