#include "GuiFixtures.h"
#include "JackServer.h"
#include "app/DeviceStartup.h"
#include "app/MainComponent.h"
#include "ui/Commands.h"

namespace kt
{
using namespace std::chrono_literals;

// Hosting from the window on a real device (a JACK dummy server): the server runs, this player is
// in it, the bar says so, an invite code exists; leaving ends all of it.
TEST(MainComponent, HostingAndLeaving)
{
    test::JackServer jack;
    ASSERT_TRUE(jack.isRunning()) << jack.log();
    jack.makeDefaultForThisProcess();

    test::GuiEngine e;
    DeviceStartup::open(e.engine, {});
    ASSERT_NE(e.engine.deviceManager.getCurrentAudioDevice(), nullptr);
    e.settings.setValue("displayName", "Ann");
    e.engine.addStrip(StripKind::Audio, "Gtr", 0, false); // something the band hears
    MainComponent main(e.engine, e.settings);
    main.setSize(1500, 920);

    main.startHosting({ "Band Room", "pw", 0, 4, false });
    ASSERT_TRUE(main.isHosting());
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(20);
            return e.engine.client.getState() == JamClient::State::Connected;
        },
        10s))
        << e.engine.client.getStatusMessage();
    EXPECT_TRUE(main.inviteCode.startsWith("EN-"));
    const auto invited = ServerLocator::decodeInviteCode(main.inviteCode);
    ASSERT_TRUE(invited.has_value());
    EXPECT_EQ(invited->name, "Band Room");
    EXPECT_EQ(invited->port, e.engine.server.getPort());

    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(20);
            main.controlBar.updateButtons();
            return main.controlBar.status.getText() == "Hosting \"Band Room\"  -  1 player";
        },
        5s))
        << main.controlBar.status.getText();
    EXPECT_EQ(main.controlBar.hostButton.label, "Hosting");
    EXPECT_EQ(main.controlBar.joinButton.label, "Stop");
    EXPECT_TRUE(main.controlBar.inviteButton.isEnabled());
    test::snapshot(main, "main-window-hosting");

    juce::ApplicationCommandInfo info(CommandIds::stopHostingOrLeave);
    main.getCommandInfo(CommandIds::stopHostingOrLeave, info);
    EXPECT_EQ(info.shortName, "Stop Hosting");

    main.perform(juce::ApplicationCommandTarget::InvocationInfo(CommandIds::joinOrLeave));
    EXPECT_FALSE(main.isHosting());
    EXPECT_TRUE(main.inviteCode.isEmpty());
    main.controlBar.updateButtons();
    EXPECT_EQ(main.controlBar.status.getText(), "Offline - practising solo");
    EXPECT_FALSE(main.controlBar.inviteButton.isEnabled());

    // whatever alert the public-address look-up left open goes with the window
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    test::pump(50);
}

} // namespace kt
