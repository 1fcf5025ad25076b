#include "ui/settings/SettingsWindow.h"

#include "base/SettingKeys.h"
#include "engine/AudioEngine.h"
#include "ui/CodecNames.h"
#include "ui/connect/ConnectDialogs.h"
#include "ui/connect/PlayerNames.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Palette.h"
#include "ui/settings/UploadEstimate.h"

#include <cmath>

namespace kt
{
namespace
{
constexpr int rowTop = 20, captionX = 24, captionWidth = 190, controlX = 214, rowHeight = 26, rowGap = 8;

void heading(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    g.setColour(Colours_::text);
    g.setFont(EnsembloLookAndFeel::font(13.0f, true));
    g.drawText(text, area, juce::Justification::centredLeft, false);
}

// A read-only text of several lines in the page's sunken look, added hidden: the page shows it when
// it has something in it.
void addReadOnlyText(juce::Component& page, juce::TextEditor& text, const juce::String& id)
{
    text.setComponentID(id);
    text.setMultiLine(true);
    text.setReadOnly(true);
    text.setScrollbarsShown(true);
    text.setColour(juce::TextEditor::backgroundColourId, Colours_::slot);
    text.setColour(juce::TextEditor::outlineColourId, Colours_::slotEdge);
    page.addChildComponent(text);
}

std::unique_ptr<SettingsWindow>& openWindow()
{
    static std::unique_ptr<SettingsWindow> window;
    return window;
}
} // namespace

SettingsServices SettingsWindow::services;

//==============================================================================

void SettingsPage::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::panel);
}

void SettingsPage::addRow(const juce::String& caption, juce::Component& control, int maxWidth,
                          int extraGapAfter)
{
    Row row { nullptr, &control, maxWidth, extraGapAfter };
    if (caption.isNotEmpty())
    {
        row.caption = std::make_unique<juce::Label>(juce::String(), caption);
        row.caption->setFont(EnsembloLookAndFeel::font(12.5f, false));
        row.caption->setColour(juce::Label::textColourId, Colours_::text);
        row.caption->setJustificationType(juce::Justification::centredLeft);
        addAndMakeVisible(*row.caption);
    }
    addAndMakeVisible(control);
    rows.push_back(std::move(row));
}

int SettingsPage::layoutRows()
{
    int y = rowTop;
    for (auto& row : rows)
    {
        if (row.caption != nullptr)
            row.caption->setBounds(captionX, y, captionWidth, rowHeight);
        row.control->setBounds(controlX, y + 1,
                               juce::jmax(0, juce::jmin(row.maxWidth, getWidth() - controlX - 20)),
                               rowHeight - 2);
        y += rowHeight + rowGap + row.extraGap;
    }
    return y;
}

void SettingsPage::styleHint(juce::Label& hint)
{
    hint.setFont(EnsembloLookAndFeel::font(11.5f, false));
    hint.setColour(juce::Label::textColourId, Colours_::textDim);
    hint.setJustificationType(juce::Justification::topLeft);
    hint.setMinimumHorizontalScale(1.0f);
}

//==============================================================================
// Audio

AudioPage::AudioPage(AudioEngine& e) : engine(e)
{
    auto& dm = engine.deviceManager;
    typeBox.setComponentID("deviceType");
    outputBox.setComponentID("outputDevice");
    inputBox.setComponentID("inputDevice");
    rateBox.setComponentID("sampleRate");
    bufferBox.setComponentID("bufferSize");
    addRow("Audio System:", typeBox, 220);
    addRow("Output Device:", outputBox, 320);
    addRow("Input Device:", inputBox, 320);
    addRow("Sample Rate:", rateBox, 180);
    addRow("I/O Buffer Size:", bufferBox, 180);
    addRow("Resulting Latency:", latencyLabel, 360);
    latencyLabel.setFont(EnsembloLookAndFeel::font(12.5f, false));

    typeBox.onChange = [this]
    {
        if (refreshing || typeBox.getSelectedId() == 0)
            return;
        // a new audio system opens its default devices; the jam rate is forced on them
        engine.deviceManager.setCurrentAudioDeviceType(typeBox.getText(), true);
        apply(true);
    };
    outputBox.onChange = [this] { apply(true); };
    inputBox.onChange = [this] { apply(true); };
    rateBox.onChange = [this] { apply(false); };
    bufferBox.onChange = [this] { apply(false); };

    hint.setText(
        "For jamming, use 48 kHz and a buffer of 64 or 128 samples. Smaller buffers = less delay but more "
        "CPU.\nTip: the meters below light up when you play - use them to find which input your mic or "
        "guitar is on.",
        juce::dontSendNotification);
    styleHint(hint);
    addAndMakeVisible(hint);

    dm.addChangeListener(this);
    refresh();
    startTimer(50);
}

AudioPage::~AudioPage()
{
    engine.deviceManager.removeChangeListener(this);
}

juce::String AudioPage::rateText(double rate)
{
    // one decimal whenever the rate is not a whole number of kHz (44.1, 88.2)
    const double khz = rate / 1000.0;
    const bool whole = std::abs(khz - std::round(khz)) < 1e-6;
    return juce::String(khz, whole ? 0 : 1) + " kHz" + (std::abs(rate - 48000.0) < 0.5 ? "  (jam rate)" : "");
}

void AudioPage::refresh()
{
    const juce::ScopedValueSetter<bool> guard(refreshing, true);
    auto& dm = engine.deviceManager;
    const auto setup = dm.getAudioDeviceSetup();

    typeBox.clear(juce::dontSendNotification);
    const auto& types = dm.getAvailableDeviceTypes();
    for (int i = 0; i < types.size(); ++i)
        typeBox.addItem(types[i]->getTypeName(), i + 1);
    typeBox.setText(dm.getCurrentAudioDeviceType(), juce::dontSendNotification);

    outputBox.clear(juce::dontSendNotification);
    inputBox.clear(juce::dontSendNotification);
    inputBox.addItem("None", 1000);
    if (auto* type = dm.getCurrentDeviceTypeObject())
    {
        type->scanForDevices();
        const auto outs = type->getDeviceNames(false), ins = type->getDeviceNames(true);
        for (int i = 0; i < outs.size(); ++i)
            outputBox.addItem(outs[i], i + 1);
        for (int i = 0; i < ins.size(); ++i)
            inputBox.addItem(ins[i], i + 1);
    }
    outputBox.setText(setup.outputDeviceName, juce::dontSendNotification);
    if (setup.inputDeviceName.isEmpty())
        inputBox.setSelectedId(1000, juce::dontSendNotification);
    else
        inputBox.setText(setup.inputDeviceName, juce::dontSendNotification);

    rateBox.clear(juce::dontSendNotification);
    bufferBox.clear(juce::dontSendNotification);
    latencyLabel.setText({}, juce::dontSendNotification);
    auto* device = dm.getCurrentAudioDevice();
    // a meter for each input the device has open (at most 32)
    const int inputs =
        device != nullptr ? juce::jmin(32, device->getActiveInputChannels().countNumberOfSetBits()) : 0;
    if ((int) levels.size() != inputs)
    {
        levels.assign((size_t) inputs, 0.0f);
        repaint();
    }
    if (device == nullptr)
        return;
    for (const double rate : device->getAvailableSampleRates())
        rateBox.addItem(rateText(rate), juce::roundToInt(rate));
    rateBox.setSelectedId(juce::roundToInt(device->getCurrentSampleRate()), juce::dontSendNotification);
    for (const int size : device->getAvailableBufferSizes())
        bufferBox.addItem(juce::String(size) + " Samples", size);
    bufferBox.setSelectedId(device->getCurrentBufferSizeSamples(), juce::dontSendNotification);

    const double rate = juce::jmax(1.0, device->getCurrentSampleRate());
    const int block = device->getCurrentBufferSizeSamples();
    const double out = (device->getOutputLatencyInSamples() + block) * 1000.0 / rate;
    const double in = (device->getInputLatencyInSamples() + block) * 1000.0 / rate;
    const double roundTrip = in + out;
    latencyLabel.setText("Roundtrip " + juce::String(roundTrip, 1) + " ms   /   Output "
                             + juce::String(out, 1) + " ms",
                         juce::dontSendNotification);
    latencyLabel.setColour(juce::Label::textColourId, roundTrip < 12.0 ? Colours_::good : Colours_::warn);
}

void AudioPage::apply(bool force48k)
{
    if (refreshing)
        return;
    auto& dm = engine.deviceManager;
    auto setup = dm.getAudioDeviceSetup();
    if (outputBox.getSelectedId() != 0)
        setup.outputDeviceName = outputBox.getText();
    setup.inputDeviceName = inputBox.getSelectedId() == 1000 ? juce::String() : inputBox.getText();
    if (force48k)
        setup.sampleRate = 48000.0;
    else
    {
        if (rateBox.getSelectedId() != 0)
            setup.sampleRate = rateBox.getSelectedId();
        if (bufferBox.getSelectedId() != 0)
            setup.bufferSize = bufferBox.getSelectedId();
    }
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange(0, 64, true);
    setup.outputChannels.setRange(0, 64, true);
    const auto error = dm.setAudioDeviceSetup(setup, true);
    if (error.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Audio device", error);
    engine.saveSession();
    refresh();
}

void AudioPage::changeListenerCallback(juce::ChangeBroadcaster*)
{
    refresh();
}

void AudioPage::timerCallback()
{
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    const int channels =
        device != nullptr ? juce::jmin(32, device->getActiveInputChannels().countNumberOfSetBits()) : 0;
    bool changed = (int) levels.size() != channels;
    levels.resize((size_t) channels, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        const float peak = engine.inputPeaks[(size_t) c].exchange(0.0f);
        const float level = juce::jmax(levels[(size_t) c] * 0.8f, peak);
        if (level < 0.001f && levels[(size_t) c] < 0.001f)
            continue;
        changed = changed || level != levels[(size_t) c];
        levels[(size_t) c] = level < 1.0e-4f ? 0.0f : level;
    }
    if (changed)
        repaint(meterArea);
}

void AudioPage::resized()
{
    const int y = layoutRows();
    hint.setBounds(controlX, y, juce::jmax(0, getWidth() - controlX - 20), 60);
    meterArea = getLocalBounds().withTop(y + 60 + 22 + 12).reduced(captionX, 0).withTrimmedBottom(12);
}

void AudioPage::paint(juce::Graphics& g)
{
    SettingsPage::paint(g);
    heading(g, "Input levels", { captionX, meterArea.getY() - 30, 200, 22 });
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    if (device == nullptr || levels.empty())
    {
        g.setColour(Colours_::textFaint);
        g.setFont(EnsembloLookAndFeel::font(12.0f, false));
        g.drawText("No input device selected", meterArea, juce::Justification::centred, false);
        return;
    }
    const auto names = device->getInputChannelNames();
    const int columnWidth = meterArea.getWidth() / 2;
    const int captionColumn = juce::jmin(150, columnWidth / 2);
    const int perColumn = (int) (levels.size() + 1) / 2;
    for (int c = 0; c < (int) levels.size(); ++c)
    {
        const int x = meterArea.getX() + (c / perColumn) * columnWidth,
                  y = meterArea.getY() + (c % perColumn) * 20;
        auto caption = "Input " + juce::String(c + 1);
        if (names[c].isNotEmpty())
            caption << "  " << names[c];
        g.setColour(Colours_::textDim);
        g.setFont(EnsembloLookAndFeel::font(11.0f, false));
        g.drawFittedText(caption, x, y, captionColumn - 6, 16, juce::Justification::centredLeft, 1, 0.8f);
        const juce::Rectangle<float> bar((float) (x + captionColumn), (float) y + 4.0f,
                                         (float) juce::jmax(0, columnWidth - captionColumn - 16), 8.0f);
        g.setColour(juce::Colour(0xff111113));
        g.fillRoundedRectangle(bar, 2.0f);
        const float level = levels[(size_t) c];
        const float db = level > 0.0f ? juce::jmax(20.0f * std::log10(level), -60.0f) : -60.0f;
        g.setColour(db > -1.0f    ? Colours_::meterRed
                    : db > -12.0f ? Colours_::meterYellow
                                  : Colours_::meterGreen);
        g.fillRoundedRectangle(bar.withWidth(bar.getWidth() * (db + 60.0f) / 60.0f), 2.0f);
    }
}

//==============================================================================
// MIDI

MidiPage::MidiPage(AudioEngine& e) : engine(e)
{
    hint.setText(
        "MIDI goes to the selected Software Instrument track. Each instrument track can also be locked to a "
        "specific controller or channel from its Instrument slot menu.",
        juce::dontSendNotification);
    hint.setFont(EnsembloLookAndFeel::font(11.5f, false));
    hint.setColour(juce::Label::textColourId, Colours_::textDim);
    hint.setJustificationType(juce::Justification::topLeft);
    addAndMakeVisible(hint);
    panic.setComponentID("panic");
    panic.onClick = [this] { engine.allNotesOff(); };
    addAndMakeVisible(panic);
    rebuild();
    startTimer(2000);
}

void MidiPage::rebuild()
{
    const auto devices = juce::MidiInput::getAvailableDevices();
    shownDevices = devices.size();
    toggles.clear();
    for (const auto& device : devices)
    {
        auto* toggle = toggles.add(new juce::ToggleButton(device.name));
        toggle->setToggleState(engine.deviceManager.isMidiInputDeviceEnabled(device.identifier),
                               juce::dontSendNotification);
        const auto id = device.identifier;
        toggle->onClick = [this, toggle, id]
        { engine.deviceManager.setMidiInputDeviceEnabled(id, toggle->getToggleState()); };
        addAndMakeVisible(toggle);
    }
    if (devices.isEmpty())
    {
        auto* none =
            toggles.add(new juce::ToggleButton("No MIDI devices found - plug one in, it will appear here"));
        none->setEnabled(false);
        addAndMakeVisible(none);
    }
    resized();
}

void MidiPage::timerCallback()
{
    if (juce::MidiInput::getAvailableDevices().size() != shownDevices)
        rebuild();
}

void MidiPage::resized()
{
    int y = rowTop + 30;
    for (auto* t : toggles)
    {
        t->setBounds(captionX + 8, y, juce::jmax(0, getWidth() - 2 * captionX - 8), 26);
        y += 26;
    }
    hint.setBounds(captionX, y + 12, juce::jmax(0, getWidth() - 2 * captionX), 40);
    panic.setBounds(captionX, y + 60, 200, 26);
}

void MidiPage::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::panel);
    heading(g, "MIDI Inputs", { captionX, rowTop, 300, 22 });
}

//==============================================================================
// Network

NetworkPage::NetworkPage(AudioEngine& e) : engine(e), settings(e.getSettingsStore())
{
    const auto stored = [this](const char* key, const juce::var& fallback)
    { return settings.getValue(key, fallback.toString()); };

    nameEditor.setComponentID("displayName");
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
    for (const int kbps : { 64, 96, 128, 160, 192, 256, 320 })
        bitrateBox.addItem(juce::String(kbps) + " kbit/s", kbps * 1000);
    addRow("Opus bitrate:", bitrateBox, 160);

    channelsBox.setComponentID("channels");
    channelsBox.addItem("Mono (recommended for a single instrument or mic)", 1);
    channelsBox.addItem("Stereo (keys, stereo FX, drum overheads)", 2);
    addRow("Send as:", channelsBox, 380);

    frameBox.setComponentID("frame");
    frameBox.addItem("2.5 ms - ultra low latency (wired connections)", 120);
    frameBox.addItem("5 ms - low latency (good Wi-Fi)", 240);
    frameBox.addItem("10 ms - stable (busy networks)", 480);
    addRow("Network frame:", frameBox, 380);

    jitterBox.setComponentID("jitter");
    jitterBox.addItem("None - tightest, may crackle", 1);
    jitterBox.addItem("Small (recommended)", 2);
    jitterBox.addItem("Medium", 3);
    jitterBox.addItem("Large - for Wi-Fi", 5);
    jitterBox.setSelectedId(settings.getIntValue(SettingKeys::netJitterSafety, 1) + 1,
                            juce::dontSendNotification);
    addRow("Jitter safety:", jitterBox, 260);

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

    changed();
    startTimer(500);
}

NetworkPage::~NetworkPage()
{
    stopTimer();
}

std::optional<int> NetworkPage::uploadKbps(CodecType codec, int channels, int frameSamples, int opusBitrate,
                                           bool withPrevious)
{
    return UploadEstimate::streamKbps(codec, channels, frameSamples, opusBitrate, withPrevious);
}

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
    engine.applyNetworkSettingsFromPrefs();
    const auto current = engine.client.getEncoderSettings();
    formatBox.setSelectedId((int) current.codec, juce::dontSendNotification);
    bitrateBox.setSelectedId(current.bitrate, juce::dontSendNotification);
    channelsBox.setSelectedId(current.channels, juce::dontSendNotification);
    frameBox.setSelectedId(current.frameSamples, juce::dontSendNotification);
    bitrateBox.setEnabled(current.codec == CodecType::opus);
    disableFramesThatDoNotFit(current);

    const bool withPrevious = settings.getBoolValue(SettingKeys::netSendPrevious, true);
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
    const auto k = uploadKbps(current.codec, current.channels, current.frameSamples, current.bitrate);
    if (!k)
    {
        bandUpload.setText({}, juce::dontSendNotification);
        return;
    }
    auto text = UploadEstimate::connectedNow(engine, *k);
    if (text.isEmpty())
        text = UploadEstimate::bandNeeds(settings.getIntValue(SettingKeys::hostMaxMembers, 6), *k);
    if (text != bandUpload.getText())
        bandUpload.setText(text, juce::dontSendNotification);
}

void NetworkPage::resized()
{
    const int y = layoutRows();
    // the estimates' rows hold two lines
    estimate.setSize(estimate.getWidth(), 34);
    bandUpload.setSize(bandUpload.getWidth(), 34);
    hint.setBounds(controlX, y, juce::jmax(0, getWidth() - controlX - 20), 48);
}

//==============================================================================
// Plug-ins

PluginsPage::PluginsPage(AudioEngine& e) : engine(e)
{
    scanLv2.setComponentID("scanLV2");
    scanVst3.setComponentID("scanVST3");
    cancel.setComponentID("cancelScan");
    scanLv2.onClick = [this] { startScan("LV2"); };
    scanVst3.onClick = [this] { startScan("VST3"); };
    cancel.onClick = [this] { cancelScan(); };
    addAndMakeVisible(scanLv2);
    addAndMakeVisible(scanVst3);
    addChildComponent(cancel);

    summary.setFont(EnsembloLookAndFeel::font(11.5f, false));
    summary.setColour(juce::Label::textColourId, Colours_::textDim);
    summary.setJustificationType(juce::Justification::topLeft);
    addAndMakeVisible(summary);
    current.setFont(EnsembloLookAndFeel::font(11.5f, false));
    current.setColour(juce::Label::textColourId, Colours_::text);
    addChildComponent(current);
    addChildComponent(progressBar);

    addReadOnlyText(*this, report, "scanReport");

    list.setModel(this);
    list.setComponentID("pluginList");
    list.setRowHeight(22);
    list.setMultipleSelectionEnabled(true);
    emptyNote.setText("No LV2 or VST3 plug-ins known yet. Scan to find the ones installed on this computer.",
                      juce::dontSendNotification);
    emptyNote.setFont(EnsembloLookAndFeel::font(12.5f, false));
    emptyNote.setColour(juce::Label::textColourId, Colours_::textFaint);
    emptyNote.setJustificationType(juce::Justification::centred);
    emptyNote.setInterceptsMouseClicks(false, false);
    list.setColour(juce::ListBox::backgroundColourId, Colours_::slot);
    addAndMakeVisible(list);
    addChildComponent(emptyNote);

    removeButton.setComponentID("removePlugins");
    clearButton.setComponentID("clearPluginList");
    removeButton.setTooltip("Takes the selected plug-ins out of the list; a scan finds them again (Delete)");
    clearButton.setTooltip("Takes every scanned plug-in out of the list; the built-in processors stay");
    removeButton.onClick = [this] { removeSelected(); };
    clearButton.onClick = [this] { clearList(); };
    addAndMakeVisible(removeButton);
    addAndMakeVisible(clearButton);

    failedHeading.setFont(EnsembloLookAndFeel::font(12.5f, true));
    failedHeading.setColour(juce::Label::textColourId, Colours_::warn);
    addChildComponent(failedHeading);
    addReadOnlyText(*this, failedList, "failedPlugins");
    retryButton.setComponentID("retryFailedPlugins");
    clearFailedButton.setComponentID("clearFailedPlugins");
    retryButton.setTooltip("Scans the plug-ins that failed again, for when you have updated them");
    clearFailedButton.setTooltip("Forgets the failures: the next scan examines those plug-ins again");
    retryButton.onClick = [this] { retryFailed(); };
    clearFailedButton.onClick = [this] { clearFailed(); };
    addChildComponent(retryButton);
    addChildComponent(clearFailedButton);

    engine.pluginHost.known.addChangeListener(this);
    updateSummary();
}

PluginsPage::~PluginsPage()
{
    engine.pluginHost.known.removeChangeListener(this);
    stop = true;
    if (worker.joinable())
        worker.join();
}

void PluginsPage::updateSummary()
{
    shown.clear();
    for (const auto& d : engine.pluginHost.known.getTypes())
        if (d.pluginFormatName == "LV2" || d.pluginFormatName == "VST3")
            shown.add(d);
    int effects = 0, instruments = 0;
    for (const auto& d : shown)
        ++(d.isInstrument ? instruments : effects);
    summary.setText(juce::String(effects) + " effects and " + juce::String(instruments)
                        + " instruments available. Your LV2 and VST3 plug-ins work here once scanned.",
                    juce::dontSendNotification);
    list.updateContent();
    list.repaint();
    emptyNote.setVisible(shown.isEmpty());
    updateFailures();
    updateButtons();
}

void PluginsPage::updateFailures()
{
    auto& host = engine.pluginHost;
    const auto failed = host.getFailed();
    const bool any = !failed.isEmpty();
    if (any)
    {
        failedHeading.setText(juce::String(failed.size()) + (failed.size() == 1 ? " plug-in" : " plug-ins")
                                  + " failed a scan and " + (failed.size() == 1 ? "is" : "are")
                                  + " skipped until you retry:",
                              juce::dontSendNotification);
        juce::String text;
        for (const auto& id : failed)
            text << host.failedName(id) << "  -  " << host.whyFailed(id) << "  (" << id << ")\n";
        failedList.setText(text.trimEnd(), false);
    }
    const bool changed = failedHeading.isVisible() != any;
    for (auto* c : { (juce::Component*) &failedHeading, (juce::Component*) &failedList,
                     (juce::Component*) &retryButton, (juce::Component*) &clearFailedButton })
        c->setVisible(any);
    if (changed)
        resized();
}

void PluginsPage::updateButtons()
{
    removeButton.setEnabled(!scanning && list.getNumSelectedRows() > 0);
    clearButton.setEnabled(!scanning && !shown.isEmpty());
    retryButton.setEnabled(!scanning);
    clearFailedButton.setEnabled(!scanning);
}

juce::PopupMenu PluginsPage::listMenu()
{
    juce::PopupMenu menu;
    const int selected = list.getNumSelectedRows();
    menu.addItem(removeSelectedItem,
                 selected > 1 ? "Remove " + juce::String(selected) + " Plug-ins from the List"
                              : juce::String("Remove from the List"),
                 !scanning && selected > 0);
    menu.addItem(clearListItem, "Clear the List", !scanning && !shown.isEmpty());
    menu.addSeparator();
    const bool failures = !engine.pluginHost.getFailed().isEmpty();
    menu.addItem(retryFailedItem, "Retry the Plug-ins That Failed", !scanning && failures);
    menu.addItem(clearFailedItem, "Clear the List of Failed Plug-ins", !scanning && failures);
    return menu;
}

void PluginsPage::menuItemChosen(int itemId)
{
    switch (itemId)
    {
    case removeSelectedItem:
        removeSelected();
        break;
    case clearListItem:
        clearList();
        break;
    case retryFailedItem:
        retryFailed();
        break;
    case clearFailedItem:
        clearFailed();
        break;
    default:
        break;
    }
}

void PluginsPage::showMenu()
{
    juce::Component::SafePointer<PluginsPage> self(this);
    listMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&list).withMousePosition(),
                             [self](int chosen)
                             {
                                 if (self != nullptr)
                                     self->menuItemChosen(chosen);
                             });
}

void PluginsPage::backgroundClicked(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        showMenu();
}

void PluginsPage::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    if (!e.mods.isPopupMenu())
        return;
    if (!list.isRowSelected(row))
        list.selectRow(row);
    showMenu();
}

void PluginsPage::removeSelected()
{
    if (scanning)
        return;
    juce::Array<juce::PluginDescription> chosen;
    const auto rows = list.getSelectedRows();
    for (int i = 0; i < rows.size(); ++i)
        if (juce::isPositiveAndBelow(rows[i], shown.size()))
            chosen.add(shown.getReference(rows[i]));
    list.deselectAllRows();
    engine.pluginHost.removeFromList(chosen);
    updateSummary();
}

void PluginsPage::clearList()
{
    if (scanning)
        return;
    list.deselectAllRows();
    engine.pluginHost.clearList();
    updateSummary();
}

void PluginsPage::clearFailed()
{
    if (scanning)
        return;
    engine.pluginHost.forgetFailures();
    updateSummary();
}

void PluginsPage::retryFailed()
{
    if (scanning)
        return;
    auto& host = engine.pluginHost;
    juce::StringArray formats;
    for (const auto& id : host.getFailed())
        if (const auto format = host.formatOf(id); format.isNotEmpty())
            formats.addIfNotAlreadyThere(format);
    host.forgetFailures();
    updateSummary();
    if (formats.isEmpty())
        return;
    formats.sort(false); // LV2 before VST3, as the scan buttons stand
    queuedFormats = formats;
    startQueuedScan();
}

void PluginsPage::startQueuedScan()
{
    const auto next = queuedFormats[0];
    queuedFormats.remove(0);
    startScan(next);
}

void PluginsPage::visibilityChanged()
{
    if (isVisible())
        updateSummary();
}

void PluginsPage::changeListenerCallback(juce::ChangeBroadcaster*)
{
    updateSummary();
}

int PluginsPage::getNumRows()
{
    return shown.size();
}

void PluginsPage::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (!juce::isPositiveAndBelow(row, shown.size()))
        return;
    const auto& d = shown.getReference(row);
    if (selected)
        g.fillAll(Colours_::slotPlugin2);
    g.setColour(Colours_::text);
    g.setFont(EnsembloLookAndFeel::font(12.0f, false));
    g.drawText(d.name, 8, 0, width / 2 - 8, height, juce::Justification::centredLeft, true);
    g.setColour(Colours_::textDim);
    g.drawText(d.manufacturerName, width / 2, 0, width / 4, height, juce::Justification::centredLeft, true);
    g.drawText(d.pluginFormatName + (d.isInstrument ? "  Instrument" : "  Effect"), width * 3 / 4, 0,
               width / 4 - 8, height, juce::Justification::centredLeft, true);
}

void PluginsPage::startScan(const juce::String& formatName)
{
    if (scanning)
        return;
    if (worker.joinable())
        worker.join();
    scanning = true;
    stop = false;
    examined = 0;
    progress = -1.0;
    progressBar.setTextToDisplay("Scanning " + formatName + " plug-ins...");
    current.setText("Looking for " + formatName + " plug-ins...", juce::dontSendNotification);
    report.setVisible(false);
    for (auto* c :
         { (juce::Component*) &progressBar, (juce::Component*) &current, (juce::Component*) &cancel })
        c->setVisible(true);
    scanLv2.setEnabled(false);
    scanVst3.setEnabled(false);
    updateButtons();
    resized();

    // the scan blocks while each plug-in is examined in a child process: it runs on its own thread
    // and reports back to the message thread only while this page exists
    juce::Component::SafePointer<PluginsPage> self(this);
    worker = std::thread(
        [this, formatName, self]
        {
            auto result = engine.pluginHost.scan(
                formatName, {},
                [self](const juce::String& plugin)
                {
                    juce::MessageManager::callAsync(
                        [self, plugin]
                        {
                            if (self == nullptr || !self->scanning)
                                return;
                            ++self->examined;
                            self->current.setText("Examining " + juce::File(plugin).getFileName() + "  ("
                                                      + juce::String(self->examined) + ")",
                                                  juce::dontSendNotification);
                            self->progressBar.setTextToDisplay(
                                juce::File(plugin).getFileNameWithoutExtension());
                        });
                },
                &stop);
            juce::MessageManager::callAsync(
                [self, result, formatName]
                {
                    if (self != nullptr)
                        self->finished(result, formatName);
                });
        });
}

void PluginsPage::cancelScan()
{
    stop = true;
    current.setText("Cancelling...", juce::dontSendNotification);
}

void PluginsPage::finished(const PluginHost::ScanResult& result, const juce::String& formatName)
{
    scanning = false;
    if (worker.joinable())
        worker.join();
    for (auto* c :
         { (juce::Component*) &progressBar, (juce::Component*) &current, (juce::Component*) &cancel })
        c->setVisible(false);
    scanLv2.setEnabled(true);
    scanVst3.setEnabled(true);

    juce::String text;
    text << (result.cancelled ? "Scan cancelled after " : "Scanned ") << result.examined << " " << formatName
         << " plug-in" << (result.examined == 1 ? "" : "s") << " in " << juce::String(result.seconds, 1)
         << " s. ";
    if (result.failed.isEmpty())
        text << "None failed.";
    else
    {
        text << result.failed.size() << " failed and will be skipped:\n";
        for (const auto& id : result.failed)
        {
            const auto why = result.reasons.find(id);
            text << "  " << id << "  -  "
                 << (why != result.reasons.end() ? why->second : juce::String("failed")) << "\n";
        }
    }
    report.setText(text, false);
    report.setVisible(true);
    updateSummary();
    resized();

    // a retry goes on with the next format (unless the player cancelled)
    if (!queuedFormats.isEmpty() && !result.cancelled)
        startQueuedScan();
    else
        queuedFormats.clear();
}

namespace
{
/** Enough height for a read-only text's lines as they wrap in `width`, up to `most`. */
int textHeight(const juce::TextEditor& text, int width, int most)
{
    const auto font = text.getFont();
    const float room = (float) juce::jmax(1, width - 24);
    int lines = 0;
    for (const auto& line : juce::StringArray::fromLines(text.getText()))
        lines += juce::jmax(1, (int) std::ceil(font.getStringWidthFloat(line) / room));
    return juce::jlimit(30, most, lines * (int) std::ceil(font.getHeight()) + 14);
}
} // namespace

void PluginsPage::resized()
{
    scanLv2.setBounds(20, 14, 200, 28);
    scanVst3.setBounds(scanLv2.getRight() + 10, 14, 180, 28);
    cancel.setBounds(scanVst3.getRight() + 10, 14, 90, 28);
    auto area = getLocalBounds().reduced(20, 0).withTrimmedTop(50).withTrimmedBottom(16);
    summary.setBounds(area.removeFromTop(36));
    if (progressBar.isVisible())
    {
        progressBar.setBounds(area.removeFromTop(22));
        current.setBounds(area.removeFromTop(24));
    }
    if (report.isVisible())
    {
        report.setBounds(
            area.removeFromTop(juce::jmin(textHeight(report, area.getWidth(), 140), area.getHeight() / 3)));
        area.removeFromTop(8);
    }
    if (failedHeading.isVisible())
    {
        failedHeading.setBounds(area.removeFromTop(20));
        failedList.setBounds(area.removeFromTop(
            juce::jmin(textHeight(failedList, area.getWidth(), 88), area.getHeight() / 4)));
        area.removeFromTop(6);
        auto row = area.removeFromTop(28);
        retryButton.setBounds(row.removeFromLeft(130));
        row.removeFromLeft(10);
        clearFailedButton.setBounds(row.removeFromLeft(150));
        area.removeFromTop(10);
    }
    auto bottom = area.removeFromBottom(28);
    area.removeFromBottom(8);
    removeButton.setBounds(bottom.removeFromLeft(100));
    bottom.removeFromLeft(10);
    clearButton.setBounds(bottom.removeFromLeft(110));
    list.setBounds(area);
    emptyNote.setBounds(area.withHeight(juce::jmin(area.getHeight(), 80)));
}

//==============================================================================
// General

GeneralPage::GeneralPage(AudioEngine& e) : engine(e)
{
    auto& settings = engine.getSettingsStore();
    for (auto* slider : { &latencyLimit, &metronomeLevel })
    {
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 64, 20);
    }
    latencyLimit.setComponentID("latencyLimit");
    latencyLimit.setRange(0.0, 30.0, 0.5);
    latencyLimit.setTextValueSuffix(" ms");
    latencyLimit.setValue(settings.getDoubleValue(SettingKeys::lowLatencyLimitMs, 5.0),
                          juce::dontSendNotification);
    latencyLimit.onValueChange = [this]
    {
        engine.lowLatencyLimitMs = (float) latencyLimit.getValue();
        engine.getSettingsStore().setValue(SettingKeys::lowLatencyLimitMs, latencyLimit.getValue());
    };
    addRow("Low Latency Mode limit:", latencyLimit, 320);

    metronomeLevel.setComponentID("metronomeLevel");
    metronomeLevel.setRange(-40.0, 6.0, 0.5);
    metronomeLevel.setTextValueSuffix(" dB");
    metronomeLevel.setValue(engine.metronome.level.load(), juce::dontSendNotification);
    metronomeLevel.onValueChange = [this]
    {
        engine.metronome.level = (float) metronomeLevel.getValue();
        engine.getSettingsStore().setValue(SettingKeys::metronomeLevel, metronomeLevel.getValue());
    };
    addRow("Metronome level:", metronomeLevel, 320);

    metronomeSound.setComponentID("metronomeSound");
    metronomeSound.addItem("Beep (classic)", 1);
    metronomeSound.addItem("Woodblock", 2);
    metronomeSound.addItem("Hi-hat tick", 3);
    metronomeSound.setSelectedId(engine.metronome.sound.load() + 1, juce::dontSendNotification);
    metronomeSound.onChange = [this]
    {
        if (metronomeSound.getSelectedId() == 0)
            return;
        engine.metronome.sound = metronomeSound.getSelectedId() - 1;
        engine.getSettingsStore().setValue(SettingKeys::metronomeSound, metronomeSound.getSelectedId() - 1);
    };
    addRow("Metronome sound:", metronomeSound, 200);

    chatSound.setComponentID("chatSound");
    chatSound.setToggleState(settings.getBoolValue(SettingKeys::chatSound, false),
                             juce::dontSendNotification);
    chatSound.onClick = [this]
    {
        engine.getSettingsStore().setValue(SettingKeys::chatSound, chatSound.getToggleState());
        if (chatSound.getToggleState())
            engine.notificationCue.request(); // what it sounds like
    };
    addRow("Notifications:", chatSound, 420);

    // the whole interface larger or smaller, on top of the desktop's own scale
    interfaceSize.setComponentID("interfaceSize");
    for (const int percent : interfaceSizes)
        interfaceSize.addItem(juce::String(percent) + " %", percent);
    interfaceSize.setSelectedId(storedInterfaceSize(settings), juce::dontSendNotification);
    interfaceSize.onChange = [this]
    {
        if (const int percent = interfaceSize.getSelectedId(); percent > 0)
        {
            engine.getSettingsStore().setValue(SettingKeys::interfaceScale, percent);
            applyInterfaceSize(percent);
        }
    };
    addRow("Interface size:", interfaceSize, 120);

    showRecordings.setComponentID("showRecordings");
    showRecordings.onClick = []
    {
        const auto dir = SettingsWindow::services.recordingsDir;
        if (dir != juce::File() && (dir.isDirectory() || dir.createDirectory()))
            dir.revealToUser();
    };
    addRow("Recordings:", showRecordings, 200);

    hint.setText(
        "Low Latency Mode (Alt-L): plug-ins whose latency would exceed the limit are bypassed so you can "
        "play in time. Slots bypassed this way turn orange.\n\nKey commands: Space play/stop click, K "
        "metronome, R record, Ctrl-K Musical Typing, Ctrl-Alt-N new tracks, Ctrl-D duplicate, M mute, S "
        "solo, Ctrl-U tuner.",
        juce::dontSendNotification);
    styleHint(hint);
    addAndMakeVisible(hint);
}

int GeneralPage::storedInterfaceSize(const juce::PropertySet& settings)
{
    const auto text = settings.getValue(SettingKeys::interfaceScale).trim();
    if (text.isEmpty() || !text.containsOnly("0123456789") || text.length() > 4)
        return 100;
    return juce::jlimit(interfaceSizes[0], interfaceSizes[std::size(interfaceSizes) - 1], text.getIntValue());
}

void GeneralPage::applyInterfaceSize(int percent)
{
    // the desktop's own scale (Xft.dpi) stays under this: JUCE multiplies the two
    juce::Desktop::getInstance().setGlobalScaleFactor((float) juce::jlimit(75, 200, percent) / 100.0f);
}

void GeneralPage::resized()
{
    const int y = layoutRows();
    hint.setBounds(64, y + 8, juce::jmax(0, getWidth() - 64 - 20), 120);
}

//==============================================================================

SettingsContent::SettingsContent(AudioEngine& engine, int tab)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), audio(engine), midi(engine), network(engine),
      plugins(engine), general(engine)
{
    setTabBarDepth(40);
    addTab("Audio", Colours_::panel, &audio, false);
    addTab("MIDI", Colours_::panel, &midi, false);
    addTab("Network", Colours_::panel, &network, false);
    addTab("Plug-ins", Colours_::panel, &plugins, false);
    addTab("General", Colours_::panel, &general, false);
    setCurrentTabIndex(juce::jlimit(0, 4, tab));
    setSize(780, 620);
}

SettingsWindow::SettingsWindow(AudioEngine& engine, int tab)
    : juce::DocumentWindow("Preferences", Colours_::panel, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    content = new SettingsContent(engine, tab);
    setContentOwned(content, true);
    setResizable(true, false);
    setResizeLimits(700, 520, 1400, 1100);
    centreWithSize(getWidth(), getHeight());
}

SettingsWindow& SettingsWindow::show(AudioEngine& engine, int tab)
{
    auto& window = openWindow();
    if (window == nullptr)
        window.reset(new SettingsWindow(engine, tab));
    else
        window->getContent().setCurrentTabIndex(juce::jlimit(0, 4, tab));
    window->setVisible(true);
    window->toFront(true);
    return *window;
}

SettingsWindow* SettingsWindow::getOpen()
{
    return openWindow().get();
}

void SettingsWindow::closeIfOpen()
{
    openWindow().reset();
}

void SettingsWindow::closeButtonPressed()
{
    if (services.saveSettings)
        services.saveSettings();
    setVisible(false);
    juce::MessageManager::callAsync(
        []
        {
            // the same window as the one closed, unless it was opened again meanwhile
            if (auto* w = openWindow().get(); w != nullptr && !w->isVisible())
                openWindow().reset();
        });
}

} // namespace kt
