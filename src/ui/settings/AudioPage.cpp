/*
 * Builds the audio settings page: boxes for the audio system, output and input device, sample rate
 * and buffer size, a label with the resulting latency, and a bar meter for each open input.
 * refresh() refills every box from the device manager's current setup while the refreshing flag is
 * set, so the boxes' handlers stay quiet. apply() turns what the boxes show into a new setup,
 * opens it, saves the session and refreshes again. The device manager's change broadcasts also
 * call refresh(), so changes made elsewhere show up here. A 50 ms timer drains the engine's
 * per-input peaks into the decaying levels and repaints only the meter area.
 */
#include "ui/settings/AudioPage.h"

#include "engine/AudioEngine.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Palette.h"

#include <cmath>

namespace kt
{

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

    // Ignored while refresh() refills the box, and when no item is selected (id 0). A real pick
    // switches the audio system first; apply(true) then asks for 48 kHz on the devices it opened.
    typeBox.onChange = [this]
    {
        if (refreshing || typeBox.getSelectedId() == 0)
            return;
        // a new audio system opens its default devices; the jam rate is forced on them
        engine.deviceManager.setCurrentAudioDeviceType(typeBox.getText(), true);
        apply(true);
    };
    // A change of device passes true, so the new device is asked for 48 kHz. Rate and buffer
    // changes pass false, so the values in those two boxes are applied instead.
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

    // The listener is removed in the destructor through the engine, so the engine must outlive the
    // page.
    dm.addChangeListener(this);
    refresh();
    // 50 ms gives 20 meter updates a second; the decay in timerCallback is counted in these ticks.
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
    // Whole within 1e-6 kHz: 48000 gives "48 kHz  (jam rate)", 96000 gives "96 kHz", and 44100
    // gives "44.1 kHz". The jam tag needs the rate within 0.5 Hz of 48000.
    const bool whole = std::abs(khz - std::round(khz)) < 1e-6;
    return juce::String(khz, whole ? 0 : 1) + " kHz" + (std::abs(rate - 48000.0) < 0.5 ? "  (jam rate)" : "");
}

void AudioPage::refresh()
{
    // The flag goes back to its old value on every return, including the early one when no device
    // is open.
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
    // "None" gets id 1000, kept apart from the device ids, which count from 1; apply() turns it
    // into an empty input name.
    inputBox.addItem("None", 1000);
    if (auto* type = dm.getCurrentDeviceTypeObject())
    {
        // Rescanning before reading the names picks up devices plugged in since the last scan.
        type->scanForDevices();
        const auto outs = type->getDeviceNames(false), ins = type->getDeviceNames(true);
        for (int i = 0; i < outs.size(); ++i)
            outputBox.addItem(outs[i], i + 1);
        for (int i = 0; i < ins.size(); ++i)
            inputBox.addItem(ins[i], i + 1);
    }
    outputBox.setText(setup.outputDeviceName, juce::dontSendNotification);
    // An empty input name in the setup means no input, shown as "None".
    if (setup.inputDeviceName.isEmpty())
        inputBox.setSelectedId(1000, juce::dontSendNotification);
    else
        inputBox.setText(setup.inputDeviceName, juce::dontSendNotification);

    rateBox.clear(juce::dontSendNotification);
    bufferBox.clear(juce::dontSendNotification);
    // Cleared first, so the label stays empty when no device is open.
    latencyLabel.setText({}, juce::dontSendNotification);
    auto* device = dm.getCurrentAudioDevice();
    // a meter for each input the device has open (at most 32)
    const int inputs =
        device != nullptr ? juce::jmin(32, device->getActiveInputChannels().countNumberOfSetBits()) : 0;
    // Levels are reset only when the count of active inputs changes; the repaint redraws the
    // meters for the new count.
    if ((int) levels.size() != inputs)
    {
        levels.assign((size_t) inputs, 0.0f);
        repaint();
    }
    // With no device, the rate and buffer boxes stay empty.
    if (device == nullptr)
        return;
    for (const double rate : device->getAvailableSampleRates())
        rateBox.addItem(rateText(rate), juce::roundToInt(rate));
    rateBox.setSelectedId(juce::roundToInt(device->getCurrentSampleRate()), juce::dontSendNotification);
    for (const int size : device->getAvailableBufferSizes())
        bufferBox.addItem(juce::String(size) + " Samples", size);
    bufferBox.setSelectedId(device->getCurrentBufferSizeSamples(), juce::dontSendNotification);

    // jmax keeps the division away from zero. At 48000 Hz with a 128-sample block and 64 samples
    // of reported output latency, out = 192 * 1000 / 48000 = 4.0 ms. With the same input latency
    // the round trip is 8.0 ms, under 12, so it gets the good colour.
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
    // apply() ends in refresh(), and refresh() fills boxes; this guard stops any handler that
    // fires during that from applying again.
    if (refreshing)
        return;
    auto& dm = engine.deviceManager;
    auto setup = dm.getAudioDeviceSetup();
    // With no output item selected (id 0), the current setup's output device is kept.
    if (outputBox.getSelectedId() != 0)
        setup.outputDeviceName = outputBox.getText();
    setup.inputDeviceName = inputBox.getSelectedId() == 1000 ? juce::String() : inputBox.getText();
    // A forced 48 kHz ignores both the rate box and the buffer box, so the buffer stays as the
    // current setup has it.
    if (force48k)
        setup.sampleRate = 48000.0;
    else
    {
        if (rateBox.getSelectedId() != 0)
            setup.sampleRate = rateBox.getSelectedId();
        if (bufferBox.getSelectedId() != 0)
            setup.bufferSize = bufferBox.getSelectedId();
    }
    // Default channels are turned off and bits 0 to 63 are set on both sides, so every channel the
    // device offers is requested.
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange(0, 64, true);
    setup.outputChannels.setRange(0, 64, true);
    // The error is shown without blocking. The session is saved and the page refreshed either way,
    // so the boxes show what actually opened.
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
    // The meter count is worked out the same way as in refresh(): active inputs, at most 32.
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    const int channels =
        device != nullptr ? juce::jmin(32, device->getActiveInputChannels().countNumberOfSetBits()) : 0;
    // When the count changes a repaint is needed; resize keeps the old levels and starts new ones
    // at zero.
    bool changed = (int) levels.size() != channels;
    levels.resize((size_t) channels, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        // exchange takes each peak and resets it, so a peak is shown only once.
        const float peak = engine.inputPeaks[(size_t) c].exchange(0.0f);
        // A level keeps 80 % of itself each tick unless a higher peak arrives. From 1.0 it falls
        // below 0.001 after 31 ticks, about 1.55 s.
        const float level = juce::jmax(levels[(size_t) c] * 0.8f, peak);
        // An input that stays under 0.001 is left as it is and does not cause a repaint.
        if (level < 0.001f && levels[(size_t) c] < 0.001f)
            continue;
        changed = changed || level != levels[(size_t) c];
        // Levels under 1e-4 snap to zero, so a tail does not keep shrinking forever.
        levels[(size_t) c] = level < 1.0e-4f ? 0.0f : level;
    }
    if (changed)
        repaint(meterArea);
}

void AudioPage::resized()
{
    const int y = layoutRows();
    // The hint is 60 px tall under the rows. The meters start 94 px below the rows, and the "Input
    // levels" heading is drawn 30 px above them.
    hint.setBounds(controlX, y, juce::jmax(0, getWidth() - controlX - 20), 60);
    meterArea = getLocalBounds().withTop(y + 60 + 22 + 12).reduced(captionX, 0).withTrimmedBottom(12);
}

void AudioPage::paint(juce::Graphics& g)
{
    SettingsPage::paint(g);
    heading(g, "Input levels", { captionX, meterArea.getY() - 30, 200, 22 });
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    // With no device or no open inputs, the meter area shows a note in place of bars.
    if (device == nullptr || levels.empty())
    {
        g.setColour(Colours_::textFaint);
        g.setFont(EnsembloLookAndFeel::font(12.0f, false));
        g.drawText("No input device selected", meterArea, juce::Justification::centred, false);
        return;
    }
    const auto names = device->getInputChannelNames();
    // Meters fill two columns. perColumn rounds up: 5 inputs give 3, so inputs 1 to 3 sit on the
    // left and 4 to 5 on the right. The caption takes half a column, at most 150 px.
    const int columnWidth = meterArea.getWidth() / 2;
    const int captionColumn = juce::jmin(150, columnWidth / 2);
    const int perColumn = (int) (levels.size() + 1) / 2;
    for (int c = 0; c < (int) levels.size(); ++c)
    {
        const int x = meterArea.getX() + (c / perColumn) * columnWidth,
                  y = meterArea.getY() + (c % perColumn) * 20;
        auto caption = "Input " + juce::String(c + 1);
        // A channel with no name keeps only its number.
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
        // The level becomes dB with a floor of -60, and the bar fills (dB + 60) / 60 of its width.
        // Level 1.0 is 0 dB: red and full. Level 0.5 is about -6 dB: yellow, 90 %. Level 0.01 is
        // -40 dB: green, a third.
        const float db = level > 0.0f ? juce::jmax(20.0f * std::log10(level), -60.0f) : -60.0f;
        g.setColour(db > -1.0f    ? Colours_::meterRed
                    : db > -12.0f ? Colours_::meterYellow
                                  : Colours_::meterGreen);
        g.fillRoundedRectangle(bar.withWidth(bar.getWidth() * (db + 60.0f) / 60.0f), 2.0f);
    }
}

} // namespace kt
