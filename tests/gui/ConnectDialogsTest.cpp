/*
 * Tests the host, join, invite and welcome sheets, built straight on a juce::PropertySet so each
 * test can check what a dialog reads from settings, what it hands to its callback, what it stores,
 * and what it refuses. Shown puts a sheet on the desktop as a temporary window, so keyboard focus
 * and key presses behave as in a real dialog. openModals and closeModals count and dismiss alerts,
 * so one case's alert does not leak into the next. The last tests go through MainComponent with a
 * real JamServer, the first-run check, and a JACK server for the audio device a join needs.
 */
#include "ui/connect/ConnectDialogs.h"
#include "GuiFixtures.h"
#include "JackServer.h"
#include "TestProcess.h"
#include "app/DeviceStartup.h"
#include "app/MainComponent.h"
#include "base/SettingKeys.h"
#include "discovery/ServerLocator.h"

#include <optional>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

// A sheet on the desktop, as a dialog window would show it (so that focus can move in it).
template <typename Sheet> struct Shown
{
    // Constructor arguments go straight to the sheet's own constructor. The 50 ms pump lets the
    // window appear before the test types or clicks.
    template <typename... Args> explicit Shown(Args&&... args) : sheet(std::forward<Args>(args)...)
    {
        sheet.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        sheet.setVisible(true);
        test::pump(50);
    }
    // Removing the sheet from the desktop before it is destroyed.
    ~Shown() { sheet.removeFromDesktop(); }
    Sheet sheet;
};

// Alerts such as "Password needed" are modal components, so their number shows whether one was
// raised.
int openModals()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents();
}

// Cancelling alone does not close the alerts at once; the pump lets them close before the next
// case counts again.
void closeModals()
{
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    test::pump(50);
}
} // namespace

// What the host dialog proposes before anything was typed.
TEST(HostDialog, ProposesFromTheSettings)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> displayName, storedPlayers;
        juce::String serverName;
        int players;
    };
    // A name gives "<first word>'s Jam", and an empty or blank name falls back to "Band Practice".
    // Stored player counts end up between 2 and 12: "1" gives 2, "40" gives 12, and "many" gives
    // 2.
    const Case cases[] = {
        { "a full name", juce::String("Rev Ozo"), {}, "Rev's Jam", 6 },
        { "an empty name", juce::String(""), {}, "Band Practice", 6 },
        { "blanks for a name", juce::String("   "), {}, "Band Practice", 6 },
        { "players stored below the range", juce::String("Sam"), juce::String("1"), "Sam's Jam", 2 },
        { "players stored above the range", juce::String("Sam"), juce::String("40"), "Sam's Jam", 12 },
        { "players stored as nonsense", juce::String("Sam"), juce::String("many"), "Sam's Jam", 2 },
        { "players stored in range", juce::String("Sam"), juce::String("9"), "Sam's Jam", 9 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::PropertySet settings;
        if (c.displayName)
            settings.setValue(SettingKeys::displayName, *c.displayName);
        if (c.storedPlayers)
            settings.setValue(SettingKeys::hostMaxMembers, *c.storedPlayers);
        // An empty callback is enough here, since nothing is submitted. The port defaults to 47100
        // and UPnP starts on.
        HostDialog d(settings, {});
        EXPECT_EQ(d.serverName.getText(), c.serverName);
        EXPECT_EQ(d.maxPlayers.getSelectedId(), c.players);
        EXPECT_EQ(d.port.getText(), "47100");
        EXPECT_TRUE(d.upnp.getToggleState());
    }
}

// The dialog says what the band will take of this computer's upload, for the number of players
// chosen and the stream the settings make: the host's own stream to each bandmate when everybody
// connects directly, every stream to every player when all go through the server.
TEST(HostDialog, SaysWhatTheBandTakesOfTheUpload)
{
    struct Case
    {
        int players;
        const char* codec; // netCodec
        const char* text;
    };
    // The expected texts fit n−1 streams sent directly and (n−1)² through the server. At about 269
    // kbit/s a stream with codec "1", four players give 3 × 269 ≈ 807 kbit/s direct and 9 × 269 ≈
    // 2.4 Mbit/s through the server; two players send one stream either way.
    for (const auto& c :
         { Case { 6, "1",
                  "Hosting a band of 6 takes about 1.3 Mbit/s of your upload when everybody connects "
                  "directly, up to 6.7 Mbit/s when all go through your server." },
           Case { 4, "1",
                  "Hosting a band of 4 takes about 807 kbit/s of your upload when everybody connects "
                  "directly, up to 2.4 Mbit/s when all go through your server." },
           Case { 2, "2",
                  "Hosting a band of 2 takes about 909 kbit/s of your upload when everybody connects "
                  "directly, up to 909 kbit/s when all go through your server." } })
    {
        SCOPED_TRACE(c.players);
        juce::PropertySet settings;
        settings.setValue(SettingKeys::netCodec, c.codec);
        HostDialog d(settings, {});
        d.setSize(480, 360);
        // A synchronous notification makes the dialog update the upload text before the next line
        // reads it.
        d.maxPlayers.setSelectedId(c.players, juce::sendNotificationSync);
        EXPECT_EQ(d.upload->getText(), c.text);
        // The text must fit inside the dialog and end above the Cancel button.
        EXPECT_TRUE(d.getLocalBounds().contains(d.upload->getBounds()));
        EXPECT_LE(d.upload->getBottom(), d.cancel.getY());
        if (c.players == 6)
            test::snapshot(d, "host-dialog-upload");
    }
}

// What Start Hosting hands over and stores, and what it refuses.
TEST(HostDialog, StartHosting)
{
    struct Case
    {
        const char* name;
        juce::String serverName, password, typedPort;
        bool handedOver;
        int port;
        bool alert;
    };
    // The port is clamped to 1024–65535, and empty counts as 1024. The server name is trimmed,
    // while a password of blanks is passed on as typed. A blank name is refused without an alert,
    // and an empty password is refused with one.
    const Case cases[] = {
        { "a good request", " Garage ", "pw", "47200", true, 47200, false },
        { "a port below the range", "Garage", "pw", "80", true, 1024, false },
        { "a port above the range", "Garage", "pw", "99999", true, 65535, false },
        { "no port at all", "Garage", "pw", "", true, 1024, false },
        { "a password of blanks, as typed", "Garage", "   ", "47100", true, 47100, false },
        { "a server name of blanks", "   ", "pw", "47100", false, 0, false },
        { "no password", "Garage", "", "47100", false, 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::PropertySet settings;
        std::optional<HostRequest> request;
        Shown<HostDialog> shown(settings, [&](const HostRequest& r) { request = r; });
        auto& d = shown.sheet;
        d.serverName.setText(c.serverName);
        d.password.setText(c.password);
        d.port.setText(c.typedPort);
        d.maxPlayers.setSelectedId(4);
        // UPnP is switched off quietly, so the request and the stored setting must both carry
        // false.
        d.upnp.setToggleState(false, juce::dontSendNotification);
        // The button is found by its component ID, not by its label.
        test::findById<juce::Button>(d, "startHosting")->triggerClick();
        test::pump(30);

        EXPECT_EQ(request.has_value(), c.handedOver);
        EXPECT_EQ(openModals(), c.alert ? 1 : 0) << "the \"Password needed\" alert";
        // Dismissing the alert here keeps the next case's count at zero.
        closeModals();
        if (!c.handedOver)
        {
            // A refused request stores nothing, not even the server name.
            EXPECT_FALSE(settings.containsKey(SettingKeys::hostServerName)) << "nothing stored";
            continue;
        }
        EXPECT_EQ(request->name, c.serverName.trim());
        EXPECT_EQ(request->password, c.password);
        EXPECT_EQ(request->port, c.port);
        EXPECT_EQ(request->maxPlayers, 4);
        EXPECT_FALSE(request->upnp);
        EXPECT_EQ(settings.getValue(SettingKeys::hostServerName), c.serverName.trim());
        EXPECT_EQ(settings.getValue(SettingKeys::lastHostPassword), c.password);
        EXPECT_EQ(settings.getIntValue(SettingKeys::hostPort), c.port);
        EXPECT_EQ(settings.getIntValue(SettingKeys::hostMaxMembers), 4);
        // The stored UPnP value is read with a default of true, so only a stored false passes.
        EXPECT_FALSE(settings.getBoolValue(SettingKeys::hostUPnP, true));
    }
}

// The port field takes five digits and nothing else; "Show" shows the password.
TEST(HostDialog, PortAndPasswordFields)
{
    juce::PropertySet settings;
    Shown<HostDialog> shown(settings, std::function<void(const HostRequest&)> {});
    auto& d = shown.sheet;
    d.port.setText({});
    d.port.grabKeyboardFocus();
    // Typing "12a3456" key by key gives "12345": the letter is dropped, and so is a sixth digit.
    for (const auto ch : juce::String("12a3456"))
        d.port.keyPressed(juce::KeyPress((int) ch, {}, ch));
    EXPECT_EQ(d.port.getText(), "12345") << "no letters, no sixth digit";

    EXPECT_EQ(d.password.getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    d.showPassword.triggerClick();
    test::pump(20);
    // A password character of 0 means the text is shown in plain.
    EXPECT_EQ(d.password.getPasswordCharacter(), 0);
    d.showPassword.triggerClick();
    test::pump(20);
    EXPECT_EQ(d.password.getPasswordCharacter(), (juce::juce_wchar) 0x2022);

    // Return without a modifier is Start Hosting; with one it is not
    std::optional<HostRequest> request;
    Shown<HostDialog> other(settings, [&](const HostRequest& r) { request = r; });
    other.sheet.password.setText("pw");
    // Shift+Return is not handled: keyPressed returns false, and no request follows.
    EXPECT_TRUE(other.sheet.keyPressed(
                    juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0))
                == false);
    test::pump(20);
    EXPECT_FALSE(request.has_value());
    other.sheet.password.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    test::pump(20);
    EXPECT_TRUE(request.has_value()) << "Return in a field";
    request.reset();
    other.sheet.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    test::pump(20);
    EXPECT_TRUE(request.has_value()) << "Return in the sheet";
}

TEST(JoinDialog, FieldsTheirDefaultsAndJoin)
{
    juce::PropertySet settings;
    settings.setValue(SettingKeys::lastJoinName, "Garage");
    settings.setValue(SettingKeys::lastJoinPassword, "old");
    settings.setValue(SettingKeys::displayName, "Ann");
    settings.setValue(SettingKeys::instrument, "Bass");

    {
        // A link's code, the fourth argument, fills the server field over the last name joined.
        JoinDialog fromLink(settings, {}, {}, "EN-abc");
        EXPECT_EQ(fromLink.server.getText(), "EN-abc") << "a link's code over the last name";
    }

    std::optional<JoinRequest> request;
    Shown<JoinDialog> shown(
        settings, JoinDialog::ServerList {}, [&](const JoinRequest& r) { request = r; }, juce::String());
    auto& d = shown.sheet;
    EXPECT_EQ(d.server.getText(), "Garage");
    EXPECT_EQ(d.password.getText(), "old");
    EXPECT_EQ(d.playerName.getText(), "Ann");
    EXPECT_EQ(d.instrument.getText(), "Bass");
    // The instrument box offers eight choices while still showing the stored "Bass".
    EXPECT_EQ(d.instrument.getNumItems(), 8);

    struct Case
    {
        const char* name;
        juce::String server, player;
        const char* focused; // the field that gets the focus when refused
    };
    // Each refusal moves the focus to the field at fault, found by its component ID.
    for (const auto& c :
         { Case { "no server", "  ", "Ann", "server" }, Case { "no name", "Garage", " ", "playerName" } })
    {
        SCOPED_TRACE(c.name);
        d.server.setText(c.server);
        d.playerName.setText(c.player);
        test::findById<juce::Button>(d, "join")->triggerClick();
        test::pump(50);
        EXPECT_FALSE(request.has_value());
        EXPECT_TRUE(test::findById(d, c.focused)->hasKeyboardFocus(true));
    }

    // The server, name and instrument are trimmed. The password keeps its spaces, both in the
    // request and in settings.
    d.server.setText(" EN-xyz ");
    d.password.setText(" secret ");
    d.playerName.setText(" Bo ");
    d.instrument.setText(" Drums ");
    test::findById<juce::Button>(d, "join")->triggerClick();
    test::pump(20);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->text, "EN-xyz");
    EXPECT_EQ(request->password, " secret ");
    EXPECT_EQ(request->playerName, "Bo");
    EXPECT_EQ(request->instrument, "Drums");
    EXPECT_EQ(settings.getValue(SettingKeys::lastJoinName), "EN-xyz");
    EXPECT_EQ(settings.getValue(SettingKeys::lastJoinPassword), " secret ");
    EXPECT_EQ(settings.getValue(SettingKeys::displayName), "Bo");
    EXPECT_EQ(settings.getValue(SettingKeys::instrument), "Drums");
}

// The list of servers on the local network: refreshed only when the names change, and a click
// fills in the name without joining.
TEST(JoinDialog, TheLocalNetworkList)
{
    juce::PropertySet settings;
    std::vector<ServerAddress> lan = { { "Attic", "192.168.1.20", 47100 },
                                       { "Garage", "192.168.1.30", 47100 } };
    bool joined = false;
    // The list lambda captures lan by reference, so each refreshServers sees the test's latest
    // edits.
    Shown<JoinDialog> shown(
        settings, [&] { return lan; }, [&](const JoinRequest&) { joined = true; }, juce::String());
    auto& d = shown.sheet;
    ASSERT_EQ(d.shownServers().size(), 2u);
    const int first = d.listRefreshes();

    lan[0].address = "192.168.1.21";
    lan[1].port = 47200;
    d.refreshServers();
    // Only a change in the servers' names rebuilds the list; the count of rebuilds shows whether
    // it happened.
    EXPECT_EQ(d.listRefreshes(), first) << "an address or port change alone does not refresh";

    lan.push_back({ "Basement", "192.168.1.40", 47100 });
    d.refreshServers();
    EXPECT_EQ(d.listRefreshes(), first + 1);
    lan[2].name = "Cellar";
    d.refreshServers();
    EXPECT_EQ(d.listRefreshes(), first + 2);
    EXPECT_EQ(d.shownServers()[2].name, "Cellar");

    test::snapshot(d, "join-dialog");
    d.server.grabKeyboardFocus();
    // A pick fills in the name and moves the focus on to the password, without joining.
    d.pickServer(1);
    test::pump(50);
    EXPECT_EQ(d.server.getText(), "Garage");
    EXPECT_TRUE(d.password.hasKeyboardFocus(true));
    EXPECT_FALSE(joined);
    // A row past the end of the list is ignored, and the field keeps "Garage".
    d.pickServer(7); // a row that is gone
    EXPECT_EQ(d.server.getText(), "Garage");

    lan.clear();
    d.refreshServers();
    EXPECT_TRUE(d.shownServers().empty());
}

TEST(InviteSheet, WithAndWithoutAPublicAddress)
{
    {
        // The last argument is false, so the code field and the Copy button are shown.
        Shown<InviteSheet> shown("Band Room", "EN-Q29kZQ", "Port 47100 is open on your router.", false);
        auto& s = shown.sheet;
        EXPECT_TRUE(s.codeField.isVisible());
        EXPECT_EQ(s.codeField.getText(), "EN-Q29kZQ");
        EXPECT_TRUE(s.codeField.isReadOnly());
        test::snapshot(s, "invite-sheet");
        // Copy puts the code on the system clipboard and relabels the button.
        s.copy.triggerClick();
        test::pump(20);
        EXPECT_EQ(s.copy.getButtonText(), "Copied!");
        EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "EN-Q29kZQ");
    }
    {
        // a real code, longer than the field: its start shows, to be read out over the phone
        const auto code =
            ServerLocator::makeInviteCode({ "The Saturday Night Rehearsal Band", "203.0.113.77", 47100 });
        Shown<InviteSheet> shown("The Saturday Night Rehearsal Band", code, "Port 47100 is open.", false);
        auto& field = shown.sheet.codeField;
        ASSERT_GT(field.getTextWidth(), field.getWidth()) << "the code should not fit";
        // The character at the left edge is index 0, so the field shows the start of the code, not
        // its end.
        EXPECT_EQ(field.getTextIndexAt(field.getLeftIndent() + 2, field.getHeight() / 2), 0);
        test::snapshot(shown.sheet, "invite-sheet-long-code");
    }
    {
        // With true as the last argument, neither the code nor Copy is shown.
        Shown<InviteSheet> shown("Band Room", "EN-Q29kZQ", "No router answered.", true);
        EXPECT_FALSE(shown.sheet.codeField.isVisible());
        EXPECT_FALSE(shown.sheet.copy.isVisible());
        test::snapshot(shown.sheet, "invite-sheet-no-public-address");
    }
}

// A first start shows the welcome sheet; "Let's Jam" stores the player and is not asked again.
TEST(WelcomeSheet, FirstRun)
{
    test::GuiEngine e;
    MainComponent main(e.engine, e.settings);
    int scans = 0;
    // The plugin scan is swapped for a counter, so the test can see that Let's Jam starts exactly
    // one.
    main.scanPlugins = [&] { ++scans; };

    main.firstRunIfNeeded();
    test::pump(100);
    // The first run opens exactly one modal window, whose content is the welcome sheet.
    ASSERT_EQ(openModals(), 1);
    auto* window =
        dynamic_cast<juce::DialogWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Ensemblo");
    auto* sheet = dynamic_cast<WelcomeSheet*>(window->getContentComponent());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->instrument.getText(), "Guitar");
    EXPECT_TRUE(sheet->playerName.getText().isNotEmpty()) << "the user's name from the system";
    test::snapshot(*sheet, "welcome-sheet");

    sheet->playerName.setText(" Rev Ozo ");
    sheet->instrument.setText("Keys");
    test::findById<juce::Button>(*sheet, "letsJam")->triggerClick();
    test::pump(100);
    EXPECT_EQ(openModals(), 0);
    // The name is stored trimmed, and firstRunDone is set so the sheet is not shown again.
    EXPECT_EQ(e.settings.getValue(SettingKeys::displayName), "Rev Ozo");
    EXPECT_EQ(e.settings.getValue(SettingKeys::instrument), "Keys");
    EXPECT_TRUE(e.settings.getBoolValue(SettingKeys::firstRunDone, false));
    EXPECT_EQ(scans, 1);

    // With firstRunDone stored, a second call opens nothing.
    main.firstRunIfNeeded();
    test::pump(50);
    EXPECT_EQ(openModals(), 0) << "not again";
}

} // namespace kt

namespace kt
{
// The servers joined last: newest first, no repeats, five at most; the join dialog lists them
// above the local network's and a click puts one into the server field.
TEST(JoinDialog, RecentServers)
{
    juce::PropertySet settings;
    {
        JoinDialog none(settings, {}, [](const JoinRequest&) {}, {});
        EXPECT_FALSE(none.recentList.isVisible()) << "nothing joined yet: no list";
        // With no list shown, the dialog is 470 px high.
        EXPECT_EQ(none.getHeight(), 470);
    }
    // Traced newest first: the second "Garage" moves back to the top, so the list holds [Loft,
    // Studio B, Band Room, Garage, EN-abc123]. Then the trimmed "Cellar" pushes the oldest,
    // EN-abc123, out of the five. The blank entry that follows is ignored.
    for (const auto* joined :
         { "Garage", "EN-abc123", "Garage", "Band Room", "Studio B", "Loft", "  Cellar \n" })
        JoinDialog::rememberServer(settings, joined);
    JoinDialog::rememberServer(settings, "   ");
    EXPECT_EQ(JoinDialog::recentServers(settings),
              juce::StringArray({ "Cellar", "Loft", "Studio B", "Band Room", "Garage" }));
    // Reading cleans the stored text: the empty line is skipped, the second "a" is dropped, and
    // the list is cut to five.
    settings.setValue(SettingKeys::recentServers,
                      "a\n\nb\na\nc\nd\ne\nf\ng"); // as a hand-edited file may hold
    EXPECT_EQ(JoinDialog::recentServers(settings), juce::StringArray({ "a", "b", "c", "d", "e" }));

    // Joining EN-abc123 again puts it first: [EN-abc123, a, b, c, d], so row 2 is "b".
    JoinDialog::rememberServer(settings, "EN-abc123");
    JoinDialog dialog(settings, {}, [](const JoinRequest&) {}, {});
    ASSERT_TRUE(dialog.recentList.isVisible());
    EXPECT_EQ(dialog.recentList.getModel()->getNumRows(), 5);
    EXPECT_LT(dialog.recentList.getBottom(), dialog.list.getY()) << "above the local network's list";
    dialog.pickRecent(0);
    EXPECT_EQ(dialog.server.getText(), "EN-abc123");
    dialog.pickRecent(2);
    EXPECT_EQ(dialog.server.getText(), "b");
    test::snapshot(dialog, "join-dialog-recent");
}

// A join that worked puts the server at the top of the recent ones; a failed one does not.
TEST(JoinDialog, AJoinThatWorkedIsRemembered)
{
    // A running JACK server is made the process's default device before the engine opens it.
    test::JackServer jack; // joining needs a device at the jam rate
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    jack.makeDefaultForThisProcess();
    test::GuiEngine e;
    DeviceStartup::open(e.engine, {});
    MainComponent main(e.engine, e.settings);
    JamServer server;
    juce::String error;
    ASSERT_TRUE(server.start({ "Garage", "pw", 0, 8 }, error)) << error;
    JoinRequest request;
    // A join request names the server as host:port text.
    request.text = "127.0.0.1:" + juce::String(server.getPort());
    request.password = "pw";
    request.playerName = "Ann";
    main.doJoin(request);
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(20);
            return e.engine.client.getState() == JamClient::State::Connected;
        },
        std::chrono::seconds(5)))
        << e.engine.client.getStatusMessage() << " " << (int) e.engine.client.getState();
    // This wait's result is not asserted; the EXPECT after it reports a list that never filled.
    test::waitUntil(
        [&]
        {
            test::pump(20);
            return JoinDialog::recentServers(e.settings).size() == 1;
        },
        std::chrono::seconds(2));
    EXPECT_EQ(JoinDialog::recentServers(e.settings), juce::StringArray({ request.text }));
    // The client disconnects before the server stops, and the engine shuts down last.
    e.engine.client.disconnect();
    server.stop();
    e.engine.shutdown();
}
} // namespace kt
