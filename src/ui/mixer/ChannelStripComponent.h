#pragma once

#include "engine/StripKind.h"
#include "ui/look/EnsembloButton.h"
#include "ui/mixer/PluginSlotButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>
#include <optional>

namespace kt
{

class AudioEngine;
class ChannelStrip;

/** The post-fader level meter of a strip: a bar per side with a falling hold line. */
class LevelMeter : public juce::Component
{
public:
    /** One 33 ms tick with the peaks measured since the last one (linear). */
    void push(float peakLeft, float peakRight);
    void paint(juce::Graphics&) override;

    std::array<float, 2> level {}, hold {};
    std::array<int, 2> holdTicks {};
    bool stereo = true;
};

/**
    One console strip of the mixer: the input and output it uses, pan, fader with its scale and
    typed level, the meter with a peak readout that stays until clicked, mute, solo and input
    monitoring, a status line by kind, the track's icon and name. It refers to its strip by id and
    finds it again at every refresh, so a strip deleted while the view still exists is simply not
    drawn (the mixer rebuilds on the engine's change broadcast). Message thread.
*/
class ChannelStripComponent : public juce::Component
{
public:
    ChannelStripComponent(AudioEngine& engine, int stripId);
    ~ChannelStripComponent() override;

    int getStripId() const noexcept { return stripId; }

    /** Every control from the model, without notifications. */
    void updateFromModel();

    /** The periodic update (every 33 ms from the mixer): meters, peak, status, toggles and
        whatever another view changed. */
    void refresh();

    /** The input and output texts of the strip's kind ("Input 1", "In 3-4", "Stereo Out", …). */
    juce::String inputText() const;
    juce::String outputText() const;

    /** A typed level: "-inf" is −96 dB, a number is held to −96 … +6; anything else changes
        nothing (empty result). */
    static std::optional<float> typedLevel(const juce::String& text);

    /** Insert rows shown (1 … 8); the mixer sets the same number on every strip. */
    void setVisibleInserts(int rows);
    int getVisibleInserts() const noexcept { return visibleInserts; }
    /** 1 + the index of the last filled insert (0 when none). */
    int insertsInUse() const;

    /** The slots' names and states from the strip, when anything they show changed. */
    void updateSlotLabels();

    /** The menu an empty insert opens: the effects by format, then "Plug-in Manager..." (item 1);
        `ids` gets the description of each plug-in item. */
    juce::PopupMenu insertChoiceMenu(std::map<int, juce::PluginDescription>& ids) const;
    void insertChoiceChosen(int slot, int itemId, const std::map<int, juce::PluginDescription>& ids);
    /** The menu of a filled insert: open/close window, bypass, move up/down, replace, remove. */
    juce::PopupMenu insertMenu(int slot) const;
    void insertMenuChosen(int slot, int itemId);

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;

    std::array<PluginSlotButton, 8> insertSlots;

    juce::Slider fader, panKnob;
    juce::Label levelLabel, peakLabel, nameLabel, infoLabel;
    EnsembloButton muteButton, soloButton, monitorButton;
    LevelMeter meter;
    float shownPeakDb = -100.0f;

private:
    ChannelStrip* strip() const;
    void setPanFromKnob();
    void peakReset();
    void choosePlugin(int slot);
    void showInsertMenu(int slot);
    void insertClicked(int slot);
    juce::String iconName(const ChannelStrip&) const;

    AudioEngine& engine;
    const int stripId;
    const StripKind kind;
    juce::Rectangle<int> inputBox, outputBox, faderArea, iconArea;
    juce::String shownInput, shownOutput;
    struct SlotSignature
    {
        std::array<const void*, 8> processors {};
        unsigned flags = 0;
        bool operator==(const SlotSignature& o) const
        {
            return processors == o.processors && flags == o.flags;
        }
    };
    SlotSignature labelSignature;
    bool labelsShown = false;
    int visibleInserts = 3;
    int lastMidiCount = 0, midiTicks = 0;
    bool wasSelected = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelStripComponent)
};

} // namespace kt
