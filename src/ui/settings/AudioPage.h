#pragma once

#include "ui/settings/SettingsPage.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kt
{

class AudioEngine;

/** Audio: device type, output and input device, rate (48 kHz for jamming), block size, the
    latency they give, and a meter for each input. */
class AudioPage : public SettingsPage, private juce::ChangeListener, private juce::Timer
{
public:
    explicit AudioPage(AudioEngine& engine);
    ~AudioPage() override;

    /** Every box from the device manager's setup now. */
    void refresh();
    /** Applies what the boxes show; `force48k` for a change of device. */
    void apply(bool force48k);
    /** "48 kHz  (jam rate)", "44.1 kHz", "88.2 kHz", "96 kHz". */
    static juce::String rateText(double rate);

    juce::ComboBox typeBox, outputBox, inputBox, rateBox, bufferBox;
    juce::Label latencyLabel, hint;
    std::vector<float> levels;

    void resized() override;
    void paint(juce::Graphics&) override;

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    AudioEngine& engine;
    bool refreshing = false;
    juce::Rectangle<int> meterArea;
};

} // namespace kt
