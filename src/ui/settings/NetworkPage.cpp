/*
 * Builds the network settings page: name, instrument, audio format, Opus bitrate, mono or stereo,
 * frame size, jitter safety, previous-frame copies, direct connections, two upload estimates,
 * hosting port, UPnP and directory server. Each control writes its value to the settings store as
 * it changes. The format, bitrate, channels, frame, jitter, copies and direct controls then call
 * changed(). changed() has the engine re-read its network settings, puts the encoder settings the
 * engine took back into the boxes, greys out choices that would not fit one packet, and rewrites
 * both estimates.
 */
#include "ui/settings/NetworkPage.h"

#include "base/SettingKeys.h"
#include "engine/AudioEngine.h"
#include "ui/CodecNames.h"
#include "ui/connect/ConnectDialogs.h"
#include "ui/connect/PlayerNames.h"
#include "ui/look/Palette.h"
#include "ui/settings/UploadEstimate.h"

namespace kt
{

NetworkPage::NetworkPage(AudioEngine& e) : engine(e), settings(e.getSettingsStore())
{
    // Reads a key as text, with the fallback turned into text for a missing key.
    const auto stored = [this](const char* key, const juce::var& fallback)
    { return settings.getValue(key, fallback.toString()); };

    nameEditor.setComponentID("displayName");
    // The system's full name is used only when no name is stored at all; a stored empty name stays
    // empty. Each keystroke stores the trimmed text.
    nameEditor.setText(settings.containsKey(SettingKeys::displayName)
                           ? settings.getValue(SettingKeys::displayName)
                           : PlayerNames::systemFullName(),
                       false);
    nameEditor.onTextChange = [this]
    { settings.setValue(SettingKeys::displayName, nameEditor.getText().trim()); };
    addRow("Your name:", nameEditor, 260);

    instrumentBox.setComponentID("instrument");
    instrumentBox.addItemList(ConnectDialogs::instruments(), 1);
    instrumentBox.setText(stored(SettingKeys::instrument, "Guitar"), juce::dontSendNotification);
    instrumentBox.onChange = [this] { settings.setValue(SettingKeys::instrument, instrumentBox.getText()); };
    addRow("Instrument:", instrumentBox, 200, 6);

    formatBox.setComponentID("format");
    formatBox.addItem("Opus - great quality, low bandwidth (+2.5 ms)", 1);
    formatBox.addItem("PCM 16-bit - uncompressed, lowest latency", 2);
    formatBox.addItem("PCM 24-bit - studio quality, highest bandwidth", 3);
    addRow("Audio format:", formatBox, 380);

    bitrateBox.setComponentID("bitrate");
    // Item ids are bits per second: 64 kbit/s is id 64000, which matches the encoder's bitrate
    // when it is selected back.
    for (const int kbps : { 64, 96, 128, 160, 192, 256, 320 })
        bitrateBox.addItem(juce::String(kbps) + " kbit/s", kbps * 1000);
    addRow("Opus bitrate:", bitrateBox, 160);

    channelsBox.setComponentID("channels");
    channelsBox.addItem("Mono (recommended for a single instrument or mic)", 1);
    channelsBox.addItem("Stereo (keys, stereo FX, drum overheads)", 2);
    addRow("Send as:", channelsBox, 380);

    frameBox.setComponentID("frame");
    // Item ids are frame lengths in samples at 48 kHz: 120 is 2.5 ms, 240 is 5 ms and 480 is 10
    // ms.
    frameBox.addItem("2.5 ms - ultra low latency (wired connections)", 120);
    frameBox.addItem("5 ms - low latency (good Wi-Fi)", 240);
    frameBox.addItem("10 ms - stable (busy networks)", 480);
    addRow("Network frame:", frameBox, 380);

    jitterBox.setComponentID("jitter");
    jitterBox.addItem("None - tightest, may crackle", 1);
    jitterBox.addItem("Small (recommended)", 2);
    jitterBox.addItem("Medium", 3);
    jitterBox.addItem("Large - for Wi-Fi", 5);
    // The jitter ids 1, 2, 3 and 5 are stored minus one, as 0, 1, 2 and 4. A missing value reads
    // as 1, which is id 2, "Small".
    jitterBox.setSelectedId(settings.getIntValue(SettingKeys::netJitterSafety, 1) + 1,
                            juce::dontSendNotification);
    addRow("Jitter safety:", jitterBox, 260);

    // Each handler holds a reference to its box, a member of the page, so it lives as long as the
    // page does. Id 0 is ignored. The offset turns the id into the stored value, and only the
    // jitter box uses -1.
    const auto store = [this](juce::ComboBox& box, const char* key, int offset)
    {
        box.onChange = [this, &box, key, offset]
        {
            if (box.getSelectedId() == 0)
                return;
            settings.setValue(key, box.getSelectedId() + offset);
            changed();
        };
    };
    store(formatBox, SettingKeys::netCodec, 0);
    store(bitrateBox, SettingKeys::netOpusBitrate, 0);
    store(channelsBox, SettingKeys::netSendChannels, 0);
    store(frameBox, SettingKeys::netFrameSamples, 0);
    store(jitterBox, SettingKeys::netJitterSafety, -1);

    previousToggle.setComponentID("sendPrevious");
    previousToggle.setTooltip("Each packet also carries the frame before it, so a packet lost on the way is "
                              "filled in from the next one instead of being heard as a click. Only sent "
                              "while a bandmate's program reads these copies.");
    previousToggle.setToggleState(settings.getBoolValue(SettingKeys::netSendPrevious, true),
                                  juce::dontSendNotification);
    previousToggle.onClick = [this]
    {
        settings.setValue(SettingKeys::netSendPrevious, previousToggle.getToggleState());
        changed();
    };
    addRow({}, previousToggle, 520);

    directToggle.setComponentID("connectDirectly");
    directToggle.setTooltip(
        "Your stream goes straight to each bandmate whose router lets it through, and theirs to you: less "
        "delay, and much less upload for whoever hosts. Your bandmates (and only they) see your internet "
        "address and your address at home. Off, everything goes through the server.");
    directToggle.setToggleState(settings.getBoolValue(SettingKeys::netDirect, true),
                                juce::dontSendNotification);
    directToggle.onClick = [this]
    {
        settings.setValue(SettingKeys::netDirect, directToggle.getToggleState());
        changed();
    };
    addRow({}, directToggle, 520);

    estimate.setComponentID("estimate");
    styleHint(estimate);
    addRow({}, estimate, 520);

    bandUpload.setComponentID("bandUpload");
    styleHint(bandUpload);
    addRow({}, bandUpload, 520);

    portEditor.setComponentID("port");
    portEditor.setInputRestrictions(5, "0123456789");
    // Defaults to 47100. Up to five digits may be typed. The stored port is clamped to 1024..65535
    // on each keystroke, so typing "80" stores 1024 while the editor still shows 80, and an empty
    // editor stores 1024.
    portEditor.setText(juce::String(settings.getIntValue(SettingKeys::hostPort, 47100)), false);
    portEditor.onTextChange = [this] {
        settings.setValue(SettingKeys::hostPort,
                          juce::jlimit(1024, 65535, portEditor.getText().getIntValue()));
    };
    addRow("Hosting port:", portEditor, 90);

    upnpToggle.setComponentID("upnp");
    upnpToggle.setToggleState(settings.getBoolValue(SettingKeys::hostUPnP, true), juce::dontSendNotification);
    upnpToggle.onClick = [this] { settings.setValue(SettingKeys::hostUPnP, upnpToggle.getToggleState()); };
    addRow({}, upnpToggle, 400);

    directoryEditor.setComponentID("directory");
    directoryEditor.setText(settings.getValue(SettingKeys::directoryURL), false);
    directoryEditor.setTextToShowWhenEmpty("optional, e.g. https://directory.example.org",
                                           Colours_::textFaint);
    directoryEditor.onTextChange = [this]
    { settings.setValue(SettingKeys::directoryURL, directoryEditor.getText().trim()); };
    addRow("Directory server:", directoryEditor, 380);

    hint.setText(
        "Without a directory server, bandmates on your network find you by name automatically; bandmates "
        "elsewhere join with the invite code (the chain-link button in the toolbar). See README for running "
        "a directory server.",
        juce::dontSendNotification);
    styleHint(hint);
    addAndMakeVisible(hint);

    // The format, bitrate, channels and frame boxes get no selection above; this first call fills
    // them from the engine.
    changed();
    startTimer(500);
}

NetworkPage::~NetworkPage()
{
    // Stops the timer first, before the page's members are destroyed.
    stopTimer();
}

// An empty result means this stream does not fit one packet. Calls that leave out the last
// argument get its default.
std::optional<int> NetworkPage::uploadKbps(CodecType codec, int channels, int frameSamples, int opusBitrate,
                                           bool withPrevious)
{
    return UploadEstimate::streamKbps(codec, channels, frameSamples, opusBitrate, withPrevious);
}

// Each item is checked with the other two current choices held fixed, and Opus always counts as
// fitting. A frame of 480 samples is shown as "10.0 ms frames" in the reason. Repeated reasons are
// kept once, and all three boxes get the same tooltip, which is empty when everything fits.
void NetworkPage::disableFramesThatDoNotFit(const EncoderSettings& current)
{
    juce::StringArray reasons;
    const auto check = [&](juce::ComboBox& box, int id, CodecType codec, int channels, int frame)
    {
        const bool fits = Codec::frameFits(codec, channels, frame) || codec == CodecType::opus;
        box.setItemEnabled(id, fits);
        if (!fits)
            reasons.addIfNotAlreadyThere(codecDisplayName(codec) + (channels == 2 ? " stereo" : " mono")
                                         + " at " + juce::String(frame * 1000.0 / 48000.0, 1) + " ms frames");
    };
    for (const int c : { 1, 2, 3 })
        check(formatBox, c, codecFromNumber(c), current.channels, current.frameSamples);
    for (const int ch : { 1, 2 })
        check(channelsBox, ch, current.codec, ch, current.frameSamples);
    for (const int frame : { 120, 240, 480 })
        check(frameBox, frame, current.codec, current.channels, frame);
    const auto tip = reasons.isEmpty()
                         ? juce::String()
                         : "Greyed out: " + reasons.joinIntoString(", ")
                               + " would not fit in one network packet, so your bandmates would hear "
                                 "nothing.";
    for (auto* box : { &formatBox, &channelsBox, &frameBox })
        box->setTooltip(tip);
}

void NetworkPage::changed()
{
    // The engine applies the stored preferences first, and the boxes are then set from what it
    // actually uses, which may differ from what was picked.
    engine.applyNetworkSettingsFromPrefs();
    const auto current = engine.client.getEncoderSettings();
    formatBox.setSelectedId((int) current.codec, juce::dontSendNotification);
    bitrateBox.setSelectedId(current.bitrate, juce::dontSendNotification);
    channelsBox.setSelectedId(current.channels, juce::dontSendNotification);
    frameBox.setSelectedId(current.frameSamples, juce::dontSendNotification);
    // The bitrate box is enabled only for Opus, since only Opus uses it.
    bitrateBox.setEnabled(current.codec == CodecType::opus);
    disableFramesThatDoNotFit(current);

    const bool withPrevious = settings.getBoolValue(SettingKeys::netSendPrevious, true);
    // Both figures are worked out, with and without the copies. With plain 200 and k 400 the text
    // reads "Upload about 200 kbit/s a stream (400 to a bandmate ...)". Without a plain figure, k
    // is shown alone and no copies note is added.
    if (const auto k =
            uploadKbps(current.codec, current.channels, current.frameSamples, current.bitrate, withPrevious))
    {
        // Copies of the previous frame go only to bandmates that lost packets lately and ask.
        const auto plain = uploadKbps(current.codec, current.channels, current.frameSamples, current.bitrate);
        const auto kbps = juce::String(plain ? *plain : *k);
        const auto copies =
            withPrevious && plain && *plain < *k
                ? " (" + juce::String(*k)
                      + " to a bandmate that lost packets lately and asks for each frame twice)"
                : juce::String();
        estimate.setText("Upload about " + kbps + " kbit/s a stream" + copies + ". Download about " + kbps
                             + " kbit/s per bandmate.",
                         juce::dontSendNotification);
    }
    else
        estimate.setText(
            "This format does not fit in a network packet at this frame size: nothing would be sent. "
            "Choose a shorter frame or mono.",
            juce::dontSendNotification);
    showBandUpload();
}

void NetworkPage::showBandUpload()
{
    const auto current = engine.client.getEncoderSettings();
    // The band figure uses the stream without copies; a stream that does not fit leaves the label
    // empty.
    const auto k = uploadKbps(current.codec, current.channels, current.frameSamples, current.bitrate);
    if (!k)
    {
        bandUpload.setText({}, juce::dontSendNotification);
        return;
    }
    // Text about who is connected now wins. When it is empty, the need for a full band is shown,
    // sized by the host's member limit (6 when missing).
    auto text = UploadEstimate::connectedNow(engine, *k);
    if (text.isEmpty())
        text = UploadEstimate::bandNeeds(settings.getIntValue(SettingKeys::hostMaxMembers, 6), *k);
    // The label is set only when its text differs, sparing a repaint.
    if (text != bandUpload.getText())
        bandUpload.setText(text, juce::dontSendNotification);
}

void NetworkPage::resized()
{
    const int y = layoutRows();
    // the estimates' rows hold two lines
    estimate.setSize(estimate.getWidth(), 34);
    // Only the heights change: layoutRows' position and width are kept.
    bandUpload.setSize(bandUpload.getWidth(), 34);
    hint.setBounds(controlX, y, juce::jmax(0, getWidth() - controlX - 20), 48);
}

} // namespace kt
