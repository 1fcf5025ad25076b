#include "ui/settings/SettingsWindow.h"
#include "GuiFixtures.h"
#include "JackServer.h"
#include "TestProcess.h"
#include "VstBundle.h"
#include "app/DeviceStartup.h"
#include "base/SettingKeys.h"
#include "dsp/BuiltInPlugin.h"

namespace kt
{
namespace
{
using namespace std::chrono_literals;

juce::StringArray items(const juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add(box.getItemText(i) + (box.isItemEnabled(box.getItemId(i)) ? "" : " (off)"));
    return texts;
}

void choose(juce::ComboBox& box, int id)
{
    box.setSelectedId(id, juce::sendNotificationSync);
}

} // namespace

// What one stream costs, as the Network page tells it; a frame no packet can carry costs nothing
// because nothing is sent, and the page says so instead of giving a figure.
TEST(SettingsWindow, UploadEstimates)
{
    struct Case
    {
        CodecType codec;
        int channels, frame, bitrate;
        std::optional<int> kbps;
    };
    const std::vector<Case> cases {
        { CodecType::opus, 1, 120, 128000, 269 },      { CodecType::opus, 2, 480, 64000, 99 },
        { CodecType::pcm16, 1, 120, 0, 909 },          { CodecType::pcm16, 2, 240, 0, 1606 },
        { CodecType::pcm24, 2, 120, 0, 2445 },         { CodecType::pcm24, 2, 240, 0, std::nullopt },
        { CodecType::pcm16, 2, 480, 0, std::nullopt }, { CodecType::pcm24, 1, 480, 0, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetworkPage::uploadKbps(c.codec, c.channels, c.frame, c.bitrate), c.kbps)
            << (int) c.codec << " " << c.channels << " " << c.frame;

    // sending each frame twice: the copy, its count and (Opus) the padding's bookkeeping; a PCM
    // copy that does not fit beside its frame is not sent and costs nothing
    const std::vector<Case> twice {
        { CodecType::opus, 1, 120, 128000, 413 },
        { CodecType::pcm16, 1, 120, 0, 1683 },
        { CodecType::pcm24, 2, 120, 0, 2445 },
    };
    for (const auto& c : twice)
        EXPECT_EQ(NetworkPage::uploadKbps(c.codec, c.channels, c.frame, c.bitrate, true), c.kbps)
            << (int) c.codec << " " << c.channels << " " << c.frame;

    struct Rate
    {
        double hz;
        const char* text;
    };
    for (const auto& r :
         { Rate { 48000.0, "48 kHz  (jam rate)" }, Rate { 44100.0, "44.1 kHz" }, Rate { 88200.0, "88.2 kHz" },
           Rate { 96000.0, "96 kHz" }, Rate { 22050.0, "22.1 kHz" } })
        EXPECT_EQ(AudioPage::rateText(r.hz), r.text);
}

// The Network page stores every choice at once and hands it to the stream; choices whose frames
// would not fit a packet are greyed out with the reason.
TEST(SettingsWindow, NetworkPage)
{
    test::GuiEngine g;
    auto& settings = g.engine.getSettingsStore();
    NetworkPage page(g.engine);
    page.setSize(780, 580);
    EXPECT_EQ(page.jitterBox.getText(), "Small (recommended)");
    EXPECT_EQ(page.estimate.getText().upToFirstOccurrenceOf(" kbit/s", false, false), "Upload about 269");
    EXPECT_TRUE(
        page.estimate.getText().contains("(413 to a bandmate that lost packets lately and asks for each "
                                         "frame twice)"))
        << page.estimate.getText();
    EXPECT_TRUE(page.previousToggle.getToggleState()) << "on unless the player turned it off";
    page.previousToggle.setToggleState(false, juce::sendNotificationSync);
    EXPECT_FALSE(settings.getBoolValue(SettingKeys::netSendPrevious, true));
    EXPECT_FALSE(g.engine.client.sendPrevious.load());
    EXPECT_EQ(page.estimate.getText().upToFirstOccurrenceOf(" kbit/s", false, false), "Upload about 269");
    EXPECT_FALSE(page.estimate.getText().contains("413")) << page.estimate.getText();
    page.previousToggle.setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(g.engine.client.sendPrevious.load());
    EXPECT_FALSE(page.bitrateBox.isEnabled() == false) << "Opus: the bit rate can be chosen";

    choose(page.formatBox, 2);
    EXPECT_EQ(settings.getIntValue(SettingKeys::netCodec), 2);
    EXPECT_EQ(g.engine.client.getEncoderSettings().codec, CodecType::pcm16);
    EXPECT_FALSE(page.bitrateBox.isEnabled());
    EXPECT_TRUE(page.estimate.getText().startsWith("Upload about 909 kbit/s a stream (1683 to a bandmate"))
        << page.estimate.getText();

    choose(page.channelsBox, 2);
    choose(page.frameBox, 240);
    EXPECT_EQ(g.engine.client.getEncoderSettings().frameSamples, 240);
    EXPECT_EQ(items(page.formatBox)[2], "PCM 24-bit - studio quality, highest bandwidth (off)");
    EXPECT_TRUE(page.formatBox.getTooltip().contains("PCM 24-bit stereo at 5.0 ms frames"));
    EXPECT_EQ(items(page.frameBox)[2], "10 ms - stable (busy networks) (off)") << "PCM 16-bit stereo at 480";

    choose(page.jitterBox, 5);
    EXPECT_EQ(settings.getIntValue(SettingKeys::netJitterSafety), 4);

    page.portEditor.setText("80", true);
    test::pump(20);
    EXPECT_EQ(settings.getIntValue(SettingKeys::hostPort), 1024);
    page.portEditor.setText("", true);
    test::pump(20);
    EXPECT_EQ(settings.getIntValue(SettingKeys::hostPort), 1024);
    page.portEditor.setText("47200", true);
    test::pump(20);
    EXPECT_EQ(settings.getIntValue(SettingKeys::hostPort), 47200);
    page.nameEditor.setText("  Ann  ", true);
    test::pump(20);
    EXPECT_EQ(settings.getValue(SettingKeys::displayName), "Ann");
    choose(page.instrumentBox, 3);
    EXPECT_EQ(settings.getValue(SettingKeys::instrument), "Drums");
    page.upnpToggle.triggerClick();
    test::pump(20);
    EXPECT_FALSE(settings.getBoolValue(SettingKeys::hostUPnP, true));
}

// "Connect directly to bandmates" is on unless the player turned it off, and goes to the client at
// once; below the stream's rate the page says what the band takes of the upload: what hosting
// takes while not in a jam, how the player's stream leaves (and what the hosted server sends on)
// while in one.
TEST(SettingsWindow, NetworkPageConnectsDirectlyAndShowsTheUploadAsConnectedNow)
{
    test::GuiEngine g;
    auto& settings = g.engine.getSettingsStore();
    NetworkPage page(g.engine);
    page.setSize(780, 580);
    EXPECT_TRUE(page.directToggle.getToggleState());
    EXPECT_TRUE(g.engine.client.connectDirectly.load());
    page.directToggle.setToggleState(false, juce::sendNotificationSync);
    EXPECT_FALSE(settings.getBoolValue(SettingKeys::netDirect, true));
    EXPECT_FALSE(g.engine.client.connectDirectly.load());
    page.directToggle.setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(g.engine.client.connectDirectly.load());

    EXPECT_EQ(page.bandUpload.getText(),
              "Hosting a band of 6 takes about 1.3 Mbit/s of your upload when "
              "everybody connects directly, up to 6.7 Mbit/s when all go through your "
              "server.");

    // hosting, with two bandmates on this computer that go direct, and one that keeps to the server
    juce::String error;
    ASSERT_TRUE(g.engine.server.start({ "Jam", "pw", 0, 8 }, error)) << error;
    g.engine.client.connect(test::localJoin(g.engine.server.getPort(), "Ann"));
    JamClient bo, cy, di;
    di.connectDirectly = false;
    for (auto [mate, name] : { std::pair { &bo, "Bo" }, { &cy, "Cy" }, { &di, "Di" } })
        mate->connect(test::localJoin(g.engine.server.getPort(), name));
    std::vector<float> frame(120, 0.1f);
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            for (int i = 0; i < 8; ++i)
            {
                for (auto* c : { &g.engine.client, &bo, &cy, &di })
                    c->pushOutgoingAudio(frame.data(), frame.data(), 120);
                std::this_thread::sleep_for(std::chrono::microseconds(2500));
            }
            page.showBandUpload();
            return page.bandUpload.getText().startsWith("Now: your stream goes directly to 2 bandmates and "
                                                        "through the server to 1. About 538 kbit/s of "
                                                        "upload, and your server sends on ");
        },
        5s))
        << page.bandUpload.getText();
    page.resized();
    EXPECT_TRUE(page.getLocalBounds().contains(page.bandUpload.getBounds()));
    EXPECT_LE(page.bandUpload.getBottom(), page.portEditor.getY());
    test::snapshot(page, "settings-network-connected");
    for (auto* c : { &bo, &cy, &di, &g.engine.client })
        c->disconnect();
    g.engine.server.stop();
}

// One window: showing it at another tab switches the tab; the General and MIDI pages.
TEST(SettingsWindow, TabsGeneralAndMidi)
{
    test::GuiEngine g;
    bool saved = false;
    SettingsWindow::services = { [&] { saved = true; }, juce::File() };
    auto& window = SettingsWindow::show(g.engine, SettingsWindow::audioTab);
    auto& again = SettingsWindow::show(g.engine, SettingsWindow::pluginsTab);
    EXPECT_EQ(&window, &again);
    EXPECT_EQ(window.getContent().getCurrentTabIndex(), 3);
    EXPECT_EQ(window.getName(), "Preferences");

    auto& general = window.getContent().general;
    general.latencyLimit.setValue(12.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(g.engine.lowLatencyLimitMs.load(), 12.5f);
    EXPECT_DOUBLE_EQ(g.engine.getSettingsStore().getDoubleValue(SettingKeys::lowLatencyLimitMs), 12.5);
    choose(general.metronomeSound, 2);
    EXPECT_EQ(g.engine.metronome.sound.load(), 1);
    general.metronomeLevel.setValue(-12.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(g.engine.metronome.level.load(), -12.0f);

    auto& midi = window.getContent().midi;
    ASSERT_EQ(midi.toggles.size(), juce::jmax(1, juce::MidiInput::getAvailableDevices().size()));
    if (juce::MidiInput::getAvailableDevices().isEmpty())
    {
        EXPECT_EQ(midi.toggles[0]->getButtonText(),
                  "No MIDI devices found - plug one in, it will appear here");
        EXPECT_FALSE(midi.toggles[0]->isEnabled());
    }

    for (int tab = 0; tab < 5; ++tab)
    {
        window.getContent().setCurrentTabIndex(tab);
        test::pump(50);
        test::snapshot(window.getContent(),
                       "settings-" + window.getContent().getTabNames()[tab].toLowerCase().toStdString());
    }
    window.closeButtonPressed();
    test::pump(50);
    EXPECT_TRUE(saved) << "closing saves the settings";
    EXPECT_EQ(SettingsWindow::getOpen(), nullptr);
    SettingsWindow::services = {};
}

// The Audio page on a running JACK server: the device, the jam rate, the block and the latency;
// another audio system and back reopen the device at 48 kHz.
TEST(SettingsWindow, AudioPageOnJack)
{
    test::JackServer jack(48000, 128, 4);
    jack.makeDefaultForThisProcess();
    test::GuiEngine g;
    DeviceStartup::open(g.engine, {});
    ASSERT_NE(g.engine.deviceManager.getCurrentAudioDevice(), nullptr);
    AudioPage page(g.engine);
    page.setSize(780, 580);
    EXPECT_EQ(page.typeBox.getText(), "JACK");
    EXPECT_EQ(page.rateBox.getText(), "48 kHz  (jam rate)");
    EXPECT_EQ(page.bufferBox.getText(), "128 Samples");
    EXPECT_TRUE(page.latencyLabel.getText().startsWith("Roundtrip ")) << page.latencyLabel.getText();
    EXPECT_TRUE(page.latencyLabel.getText().contains("   /   Output "));
    EXPECT_EQ(page.inputBox.getItemText(0), "None");

    // the meters light with the inputs
    g.engine.inputPeaks[1] = 0.5f;
    test::pump(120);
    ASSERT_GE(page.levels.size(), 2u);
    EXPECT_GT(page.levels[1], 0.3f);
    test::snapshot(page, "settings-audio-jack");

    // no input device: the device keeps its outputs
    choose(page.inputBox, 1000);
    EXPECT_TRUE(g.engine.deviceManager.getAudioDeviceSetup().inputDeviceName.isEmpty());
    EXPECT_EQ(g.engine.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);

    // another audio system and back: the engine's device follows, reopened at the jam rate
    int alsa = 0;
    for (int i = 0; i < page.typeBox.getNumItems(); ++i)
        if (page.typeBox.getItemText(i) == "ALSA")
            alsa = page.typeBox.getItemId(i);
    ASSERT_NE(alsa, 0) << "the ALSA type is offered";
    choose(page.typeBox, alsa);
    EXPECT_EQ(g.engine.deviceManager.getCurrentAudioDeviceType(), "ALSA");
    test::pump(100);
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)))
            alert->exitModalState(0); // the test namespace has no sound card for ALSA
    for (int i = 0; i < page.typeBox.getNumItems(); ++i)
        if (page.typeBox.getItemText(i) == "JACK")
            choose(page.typeBox, page.typeBox.getItemId(i));
    ASSERT_NE(g.engine.deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(g.engine.deviceManager.getCurrentAudioDeviceType(), "JACK");
    EXPECT_EQ(g.engine.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ(page.typeBox.getText(), "JACK");
    test::pump(100);
    g.engine.shutdown();
}

/** Scans with the real scanner program and a short time-out; returns the player's own VST3 folder,
    which the scan searches with the installed ones. */
static juce::File scanningFromHome(PluginHost& host)
{
    host.scannerProgram = juce::File(ENSEMBLO_APP_PATH);
    host.scanTimeoutMs = 3000;
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".vst3");
    home.createDirectory();
    return home;
}

// Scanning from the page: the installed VST3 plug-ins and two that crash and hang; the scan runs
// off the message thread with its progress, can be cancelled, and lists what failed and why.
TEST(SettingsWindow, ScanningFromThePluginsPage)
{
    test::GuiEngine g;
    auto& host = g.engine.pluginHost;
    const auto home = scanningFromHome(host);
    test::makeBundle(home, "AaaCrash", juce::File(MISBEHAVING_VST3_CRASH));
    test::makeBundle(home, "AabHang", juce::File(MISBEHAVING_VST3_HANG));

    PluginsPage page(g.engine);
    page.setSize(780, 580);
    EXPECT_EQ(page.scanLv2.getButtonText(), "Scan LV2 plug-ins");
    EXPECT_EQ(page.scanVst3.getButtonText(), "Scan VST3 plug-ins");

    // cancelled part-way
    page.startScan("VST3");
    EXPECT_TRUE(page.isScanning());
    EXPECT_TRUE(page.cancel.isVisible());
    ASSERT_TRUE(test::pumpUntil([&] { return page.current.getText().startsWith("Examining "); }, 10s));
    test::snapshot(page, "settings-plugins-scanning");
    page.cancel.triggerClick();
    ASSERT_TRUE(test::pumpUntil([&] { return !page.isScanning(); }, 10s)) << "Cancel stops the scan";
    EXPECT_TRUE(page.report.getText().startsWith("Scan cancelled after ")) << page.report.getText();
    EXPECT_TRUE(page.report.getText().contains("None failed."))
        << "the plug-in being examined is not held against it";

    // the whole scan
    page.scanVst3.triggerClick();
    ASSERT_TRUE(test::pumpUntil([&] { return page.isScanning(); }, 5s));
    EXPECT_FALSE(page.report.isVisible()) << "the last report goes while a scan runs";
    ASSERT_TRUE(test::pumpUntil([&] { return !page.isScanning() && page.report.isVisible(); }, 180s));
    const auto report = page.report.getText();
    // (a sanitizer build's child reports its crash and exits with the sanitizer's code instead)
    EXPECT_TRUE(report.contains("AaaCrash.vst3  -  crashed while being examined")
                || report.contains("AaaCrash.vst3  -  could not be loaded (exit code"))
        << report;
    EXPECT_TRUE(report.contains("AabHang.vst3  -  did not answer within 3 s (hangs)")) << report;
    EXPECT_TRUE(page.summary.getText().contains(" effects and ")) << page.summary.getText();
    EXPECT_GT(page.list.getModel()->getNumRows(), 10) << "the installed Zam plug-ins";
    test::snapshot(page, "settings-plugins-scanned");
}

// Managing the list: what failed a scan is said with its reason, selected plug-ins can be
// removed and the list cleared (the built-ins stay), and a plug-in that crashed the scanner is
// scanned again by "Retry Failed" once the player has updated it.
TEST(SettingsWindow, ManagingThePluginList)
{
    test::GuiEngine g;
    auto& host = g.engine.pluginHost;
    const auto home = scanningFromHome(host);
    const auto crash = test::makeBundle(home, "AaaCrash", juce::File(MISBEHAVING_VST3_CRASH));

    PluginsPage page(g.engine);
    page.setSize(780, 580);
    EXPECT_FALSE(page.failedHeading.isVisible()) << "nothing failed yet";
    EXPECT_FALSE(page.clearButton.isEnabled()) << "nothing to clear";
    page.startScan("VST3");
    ASSERT_TRUE(test::pumpUntil([&] { return !page.isScanning(); }, 180s));

    // how many failed and why
    ASSERT_TRUE(page.failedHeading.isVisible());
    EXPECT_EQ(page.failedHeading.getText(), "1 plug-in failed a scan and is skipped until you retry:");
    const auto failed = page.failedList.getText();
    EXPECT_TRUE(failed.startsWith("AaaCrash  -  crashed while being examined")
                || failed.startsWith("AaaCrash  -  could not be loaded"))
        << failed;
    EXPECT_TRUE(failed.contains(crash.getFullPathName()));
    test::snapshot(page, "settings-plugins-failed");

    // the list's menu, and removing the selected entries
    const int listed = page.listed().size();
    ASSERT_GT(listed, 3);
    const auto items = [&]
    {
        juce::StringArray lines;
        const auto menu = page.listMenu();
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (!it.getItem().isSeparator)
                lines.add(it.getItem().text + (it.getItem().isEnabled ? "" : " [disabled]"));
        return lines;
    };
    EXPECT_EQ(items(),
              juce::StringArray({ "Remove from the List [disabled]", "Clear the List",
                                  "Retry the Plug-ins That Failed", "Clear the List of Failed Plug-ins" }));
    EXPECT_FALSE(page.removeButton.isEnabled());
    const auto removed = page.listed()[1].name;
    page.list.selectRow(1);
    page.list.selectRow(2, false, false);
    EXPECT_EQ(items()[0], "Remove 2 Plug-ins from the List");
    page.removeButton.triggerClick();
    test::pump(50);
    EXPECT_EQ(page.listed().size(), listed - 2);
    for (const auto& d : page.listed())
        EXPECT_NE(d.name, removed);
    EXPECT_EQ(host.getNumPlugins(false) + host.getNumPlugins(true), listed - 2);

    // clearing keeps the built-in processors
    page.menuItemChosen(PluginsPage::clearListItem);
    EXPECT_TRUE(page.listed().isEmpty());
    EXPECT_TRUE(page.emptyNote.isVisible());
    EXPECT_EQ(host.known.getNumTypes(), (int) BuiltInPlugin::getDescriptions().size());

    // the player updates the plug-in that crashed (here: a working one in its place) and retries
    const juce::File working("/usr/lib/vst3/ZamCompX2.vst3/Contents/x86_64-linux/ZamCompX2.so");
    ASSERT_TRUE(working.copyFileTo(crash.getChildFile("Contents/x86_64-linux/AaaCrash.so")));
    page.retryButton.triggerClick();
    test::pump(50);
    EXPECT_TRUE(page.isScanning());
    EXPECT_FALSE(page.retryButton.isEnabled());
    ASSERT_TRUE(test::pumpUntil([&] { return !page.isScanning(); }, 180s));
    EXPECT_FALSE(page.failedHeading.isVisible()) << page.failedList.getText();
    EXPECT_TRUE(host.getFailed().isEmpty());
    bool updated = false;
    for (const auto& d : page.listed())
        updated |= d.fileOrIdentifier == crash.getFullPathName();
    EXPECT_TRUE(updated) << "the updated plug-in is listed";

    // and "Clear Failed List" forgets without scanning
    host.known.addToBlacklist("/nowhere/Gone.vst3");
    page.updateSummary();
    ASSERT_TRUE(page.failedHeading.isVisible());
    EXPECT_TRUE(page.failedList.getText().startsWith("Gone  -  failed an earlier scan"))
        << page.failedList.getText();
    page.clearFailedButton.triggerClick();
    test::pump(50);
    EXPECT_FALSE(page.isScanning());
    EXPECT_FALSE(page.failedHeading.isVisible());
    EXPECT_TRUE(host.getFailed().isEmpty());
}

} // namespace kt

#include "app/MainComponent.h"
#include "ui/look/Palette.h"

namespace kt
{
// The interface size: stored, applied at once to every window, and read back safely.
TEST(SettingsWindow, InterfaceSize)
{
    juce::PropertySet stored;
    for (const auto& [text, percent] :
         { std::pair { "", 100 }, std::pair { "150", 150 }, std::pair { "40", 75 }, std::pair { "900", 200 },
           std::pair { "big", 100 }, std::pair { "-5", 100 } })
    {
        stored.setValue(SettingKeys::interfaceScale, text);
        EXPECT_EQ(GeneralPage::storedInterfaceSize(stored), percent) << text;
    }

    test::GuiEngine g;
    g.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    GeneralPage page(g.engine);
    page.setSize(780, 580);
    EXPECT_EQ(page.interfaceSize.getText(), "100 %");
    page.interfaceSize.setSelectedId(150, juce::sendNotificationSync);
    EXPECT_EQ(g.engine.getSettingsStore().getIntValue(SettingKeys::interfaceScale), 150);
    EXPECT_FLOAT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5f);

    // the main window at 150 %: a 1000 x 640 window takes 1500 x 960 pixels
    MainComponent main(g.engine, g.settings);
    juce::DocumentWindow window("Ensemblo", Colours_::window, 0);
    window.setContentNonOwned(&main, false);
    window.setSize(1000, 640);
    window.setTopLeftPosition(0, 0);
    window.setVisible(true);
    test::pump(400);
    const auto image = test::screenGrab(main, "main-window-150-percent");
    EXPECT_NEAR(image.getWidth(), main.getWidth() * 1.5, 2.0) << "the window in pixels: its size times 1.5";
    EXPECT_GT(image.getWidth(), 1400);
    window.clearContentComponent();
    window.setVisible(false);

    page.interfaceSize.setSelectedId(100, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
}
} // namespace kt

namespace kt
{
// The welcome sheet's scan: Preferences at the Plug-ins page, scanning LV2 at once.
TEST(SettingsWindow, TheWelcomeSheetsScanOpensThePluginsPage)
{
    test::GuiEngine g;
    g.engine.pluginHost.scannerProgram = juce::File(ENSEMBLO_APP_PATH);
    MainComponent main(g.engine, g.settings);
    ASSERT_TRUE(main.scanPlugins);
    main.scanPlugins();
    auto* window = SettingsWindow::getOpen();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getContent().getCurrentTabIndex(), (int) SettingsWindow::pluginsTab);
    auto& page = window->getContent().plugins;
    EXPECT_TRUE(page.isScanning());
    page.cancelScan();
    EXPECT_TRUE(test::waitUntil(
        [&]
        {
            test::pump(20);
            return !page.isScanning();
        },
        std::chrono::seconds(10)));
    SettingsWindow::closeIfOpen();
}
} // namespace kt
