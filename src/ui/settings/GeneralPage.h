#pragma once

#include "ui/settings/SettingsPage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kt
{

class AudioEngine;

/** General: the low-latency limit, the click's level and sound, and the recordings folder. */
class GeneralPage : public SettingsPage
{
public:
    explicit GeneralPage(AudioEngine& engine);
    juce::Slider latencyLimit, metronomeLevel;
    juce::ComboBox metronomeSound, interfaceSize;
    juce::TextButton showRecordings { "Show in File Manager" };
    juce::ToggleButton chatSound { "A soft chime for chat messages and bandmates joining" };

    /** The interface sizes offered, in percent of the desktop's own scale. */
    static constexpr int interfaceSizes[] = { 75, 90, 100, 110, 125, 150, 175, 200 };
    /** Applies an interface size at once to every window (the stored one at start). */
    static void applyInterfaceSize(int percent);
    /** The stored size, held to the offered range (100 when missing or unreadable). */
    static int storedInterfaceSize(const juce::PropertySet& settings);
    juce::Label hint;
    void resized() override;

    /** The recordings folder that "Show in File Manager" opens, asked at each click (the window
        hands it down). */
    std::function<juce::File()> recordingsFolder;

private:
    AudioEngine& engine;
};

} // namespace kt
