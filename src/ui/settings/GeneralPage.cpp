/*
 * Builds the general settings page: sliders for the low-latency limit and the metronome level,
 * boxes for the metronome sound and the interface size, a chat chime toggle, and a button that
 * reveals the recordings folder. Each control starts from the stored setting or the engine's
 * current value without sending a notification. Its handler writes the new value to the settings
 * store and, for the limit and the metronome, to the engine as well. The interface size is a
 * percentage under its own key. storedInterfaceSize reads it back and applyInterfaceSize turns it
 * into the desktop's global scale factor.
 */
#include "ui/settings/GeneralPage.h"

#include "base/SettingKeys.h"
#include "engine/AudioEngine.h"

#include <iterator>

namespace kt
{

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
    // The limit comes from the store (5 ms when missing), while the metronome controls take the
    // engine's current values.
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
    // Item ids are the sound's index plus one, because id 0 means no selection. A stored index
    // with no item leaves the box showing nothing.
    metronomeSound.setSelectedId(engine.metronome.sound.load() + 1, juce::dontSendNotification);
    metronomeSound.onChange = [this]
    {
        // Id 0 (no item selected) is ignored, so the engine's sound is never set to -1.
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
        // Only a real item (id above 0) is stored and applied; the item's id is the percent
        // itself.
        if (const int percent = interfaceSize.getSelectedId(); percent > 0)
        {
            engine.getSettingsStore().setValue(SettingKeys::interfaceScale, percent);
            applyInterfaceSize(percent);
        }
    };
    addRow("Interface size:", interfaceSize, 120);

    showRecordings.setComponentID("showRecordings");
    showRecordings.onClick = [this]
    {
        // The folder is asked for at each click. With no function set, or an empty file, nothing
        // happens. A missing folder is created first, and it is revealed only if it exists or was
        // created.
        const auto dir = recordingsFolder ? recordingsFolder() : juce::File();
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
    // "125" gives 125. Empty text, anything but digits (such as "-5") or more than four characters
    // gives 100. Digits are clamped to the first and last offered sizes, so "50" becomes 75 and
    // "300" becomes 200.
    const auto text = settings.getValue(SettingKeys::interfaceScale).trim();
    if (text.isEmpty() || !text.containsOnly("0123456789") || text.length() > 4)
        return 100;
    return juce::jlimit(interfaceSizes[0], interfaceSizes[std::size(interfaceSizes) - 1], text.getIntValue());
}

// The percent is clamped to 75..200 before it is divided, so 125 sets a factor of 1.25.
void GeneralPage::applyInterfaceSize(int percent)
{
    // the desktop's own scale (Xft.dpi) stays under this: JUCE multiplies the two
    juce::Desktop::getInstance().setGlobalScaleFactor((float) juce::jlimit(75, 200, percent) / 100.0f);
}

void GeneralPage::resized()
{
    const int y = layoutRows();
    // The hint sits 8 px under the last row, 120 px tall, with a 20 px margin on the right.
    hint.setBounds(64, y + 8, juce::jmax(0, getWidth() - 64 - 20), 120);
}

} // namespace kt
