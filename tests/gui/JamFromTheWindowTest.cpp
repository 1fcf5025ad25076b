#include "DirectoryServer.h"
#include "FreeUdpPort.h"
#include "GuiFixtures.h"
#include "JackServer.h"
#include "app/DeviceStartup.h"
#include "app/MainComponent.h"
#include "base/SettingKeys.h"
#include "ui/Commands.h"
#include "ui/connect/ConnectDialogs.h"

namespace kt
{
namespace
{
using namespace std::chrono_literals;
using test::openSheet;
using State = JamClient::State;

template <typename Sheet> Sheet* waitForSheet()
{
    Sheet* sheet = nullptr;
    test::waitUntil(
        [&]
        {
            test::pump(20);
            return (sheet = openSheet<Sheet>()) != nullptr;
        },
        10s);
    return sheet;
}

juce::AlertWindow* openAlert(const juce::String& title)
{
    auto* modals = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modals->getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(modals->getModalComponent(i)))
            if (alert->getName() == title)
                return alert;
    return nullptr;
}

// One player's program: an engine on the JACK server and its main window's content.
struct Player
{
    explicit Player(const juce::String& name)
    {
        e.settings.setValue(SettingKeys::displayName, name);
        e.settings.setValue(SettingKeys::firstRunDone, true);
        DeviceStartup::open(e.engine, {});
        main = std::make_unique<MainComponent>(e.engine, e.settings);
        main->setSize(1500, 920);
    }
    ~Player()
    {
        main.reset();
        e.engine.client.disconnect();
        e.engine.server.stop();
    }
    void command(juce::CommandID id) { main->perform(juce::ApplicationCommandTarget::InvocationInfo(id)); }
    bool connected() const { return e.engine.client.getState() == State::Connected; }
    juce::String chat() const { return main->bandArea.log.getText(); }

    test::GuiEngine e;
    std::unique_ptr<MainComponent> main;
};
} // namespace

// A whole jam from two windows: one hosts through the host dialog and gets the invite sheet, the
// other joins through the join dialog with the invite code; both band panels list both players,
// chat and tempo go across, and when the host stops the member is told why.
TEST(JamFromTheWindow, HostJoinChatTempoAndTheHostLeaving)
{
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    jack.makeDefaultForThisProcess();

    Player ann("Ann"), bo("Bo");
    ASSERT_NE(ann.e.engine.deviceManager.getCurrentAudioDevice(), nullptr);
    ASSERT_NE(bo.e.engine.deviceManager.getCurrentAudioDevice(), nullptr);

    // Ann hosts
    ann.command(CommandIds::hostServer);
    auto* host = waitForSheet<HostDialog>();
    ASSERT_NE(host, nullptr);
    test::snapshot(*host, "host-dialog");
    test::findById<juce::TextEditor>(*host, "serverName")->setText("Band Room");
    test::findById<juce::TextEditor>(*host, "password")->setText("pw");
    test::findById<juce::TextEditor>(*host, "port")->setText(juce::String(test::freeUdpPort()));
    test::findById<juce::ToggleButton>(*host, "upnp")->setToggleState(false, juce::dontSendNotification);
    test::findById<juce::Button>(*host, "startHosting")->triggerClick();
    ASSERT_TRUE(test::pumpUntil([&] { return ann.connected(); })) << ann.e.engine.client.getStatusMessage();
    EXPECT_TRUE(ann.main->isHosting());

    // the invite sheet, once the public-address look-up has given up (no network here)
    auto* invite = waitForSheet<InviteSheet>();
    ASSERT_NE(invite, nullptr);
    const auto code = invite->codeField.getText();
    EXPECT_EQ(code, ann.main->inviteCode);
    EXPECT_FALSE(invite->codeField.isVisible()) << "no public address: only the local network";
    test::findById<juce::Button>(*invite, "done")->triggerClick();
    ASSERT_TRUE(test::pumpUntil([&] { return openSheet<InviteSheet>() == nullptr; }));

    // Bo joins with the code
    bo.command(CommandIds::joinOrLeave);
    auto* join = waitForSheet<JoinDialog>();
    ASSERT_NE(join, nullptr);
    join->server.setText(code);
    join->password.setText("pw");
    test::findById<juce::Button>(*join, "join")->triggerClick();
    ASSERT_TRUE(test::pumpUntil([&] { return bo.connected(); })) << bo.e.engine.client.getStatusMessage();

    const auto names = [](Player& p)
    {
        juce::StringArray n;
        for (const auto& c : p.main->bandArea.currentCards())
            n.add(c.name);
        n.sort(false);
        return n;
    };
    ASSERT_TRUE(test::pumpUntil(
        [&] {
            return names(ann) == juce::StringArray { "Ann", "Bo" } && names(bo) == names(ann);
        }))
        << names(ann).joinIntoString(",") << " / " << names(bo).joinIntoString(",");
    EXPECT_TRUE(test::pumpUntil([&] { return bo.chat().contains("Joined \"Band Room\""); }, 2s)) << bo.chat();

    // chat, both ways round
    bo.main->bandArea.input.setText("ready when you are");
    bo.main->bandArea.sendButton.triggerClick();
    ASSERT_TRUE(test::pumpUntil([&] { return ann.chat().contains("Bo:  ready when you are"); }))
        << ann.chat();
    ASSERT_TRUE(test::pumpUntil([&] { return bo.chat().contains("You:  ready when you are"); })) << bo.chat();
    test::pump(300);
    EXPECT_EQ(bo.chat().indexOf("ready when you are"), bo.chat().lastIndexOf("ready when you are")) << "once";
    test::snapshot(*bo.main, "jam-member-window");

    // a tempo change on one reaches the other
    const float before = bo.e.engine.client.getTempo().bpm;
    ann.command(CommandIds::tempoUp);
    ASSERT_TRUE(test::pumpUntil(
        [&] { return std::abs(bo.e.engine.client.getTempo().bpm - (before + 1.0f)) < 0.01f; }))
        << bo.e.engine.client.getTempo().bpm;

    // the host stops: the member is told why
    ann.command(CommandIds::stopHostingOrLeave);
    EXPECT_FALSE(ann.main->isHosting());
    ASSERT_TRUE(test::pumpUntil([&] { return openAlert("Connection") != nullptr; }));
    EXPECT_EQ(bo.e.engine.client.getStatusMessage(), "The host closed the server.");
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    test::pump(50);
}

// Hosting again: the answer of the earlier hosting's address look-up is dropped (it would replace
// the new server's invite code and open a sheet for it), and the new server registers with the
// directory at once, not a minute after the earlier one did.
TEST(JamFromTheWindow, HostingAgainBelongsToTheNewServer)
{
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    jack.makeDefaultForThisProcess();
    DirectoryServer directory(0, "127.0.0.1", 60s);
    ASSERT_TRUE(directory.isRunning());
    const juce::String url = "http://127.0.0.1:" + juce::String(directory.port());

    Player ann("Ann");
    ann.e.settings.setValue(SettingKeys::directoryURL, url);
    struct Sheet
    {
        juce::String name, code;
    };
    std::vector<Sheet> sheets;
    ann.main->openInviteSheet = [&](const juce::String& name, const juce::String& code, const juce::String&,
                                    bool) {
        sheets.push_back({ name, code });
    };

    ann.main->startHosting({ "First Room", "pw", 0, 4, false });
    ann.main->tick();
    ASSERT_TRUE(test::pumpUntil([&] { return ServerLocator::lookupDirectory(url, "First Room").port > 0; }));

    // no message is handled between these: the first hosting's answer comes after the second began
    ann.command(CommandIds::stopHostingOrLeave);
    ann.main->startHosting({ "Second Room", "pw", 0, 4, false });
    const int port = ann.e.engine.server.getPort();
    ann.main->tick();
    ASSERT_TRUE(test::pumpUntil([&] { return !sheets.empty(); }));
    test::pump(500);
    ASSERT_EQ(sheets.size(), 1u) << "one sheet, for the hosting that runs";
    EXPECT_EQ(sheets[0].name, "Second Room");
    EXPECT_EQ(sheets[0].code, ann.main->inviteCode);
    const auto invited = ServerLocator::decodeInviteCode(ann.main->inviteCode);
    ASSERT_TRUE(invited.has_value());
    EXPECT_EQ(invited->name, "Second Room");
    EXPECT_EQ(invited->port, port);

    EXPECT_TRUE(
        test::pumpUntil([&] { return ServerLocator::lookupDirectory(url, "Second Room").port == port; }, 5s))
        << "registered at once";
}

} // namespace kt
