#pragma once

#include "engine/StripKind.h"
#include "ui/eq/EQThumbnail.h"
#include "ui/look/EnsembloButton.h"
#include "ui/mixer/FaderSlider.h"
#include "ui/mixer/LevelMeter.h"
#include "ui/mixer/PluginSlotButton.h"
#include "ui/mixer/SendSlots.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <optional>

namespace kt
{

class AudioEngine;
class ChannelStrip;
class ChannelEQ;

/**
    One console strip of the mixer: the setting menu, the EQ picture, the input (or instrument, or
    network input), eight insert slots, the band send and four aux sends, the output, pan, fader
    with its scale and typed level, the meter with a peak readout that stays until clicked, mute,
    solo and input monitoring, a status line by kind, the track's icon and name, and every menu of
    those controls.

    The view refers to its strip by id and finds it again at every use, so a strip deleted while
    the view still exists is simply not drawn and its menus do nothing (the mixer rebuilds on the
    engine's change broadcast). Each menu is built by a function of its own and its choice handled
    by another, so that what a menu offers and what each item does can be checked without
    opening it. Message thread.
*/
class ChannelStripComponent : public juce::Component
{
public:
    ChannelStripComponent(AudioEngine& engine, int stripId);
    ~ChannelStripComponent() override;

    int getStripId() const noexcept { return stripId; }
    StripKind getKind() const noexcept { return kind; }

    /** Every control from the model, without notifications. */
    void updateFromModel();

    /** The periodic update (every 33 ms from the mixer): meters, peak, status, toggles and
        whatever another view changed. */
    void refresh();

    /** Nothing the strip shows is moving: the meter and its hold at the floor, no gain reduction
        and no MIDI activity shown. While every strip rests the mixer polls slowly. */
    bool isAtRest() const noexcept;

    /** The input and output texts of the strip's kind ("Input 1", "In 3-4", "Stereo Out", …). */
    juce::String inputText() const;
    juce::String outputText() const;
    /** What a send to aux bus k reads: the aux's own name, or "Bus k+1" while it has the default. */
    juce::String busLabel(int bus) const;

    /** A typed level: "-inf" is −96 dB, a number is held to −96 … +6; anything else changes
        nothing (empty result). */
    static std::optional<float> typedLevel(const juce::String& text);

    /** Insert and aux send rows shown; the mixer sets the same numbers on every strip. */
    void setVisibleRows(int inserts, int sends);
    int getVisibleInserts() const noexcept { return visibleInserts; }
    int getVisibleSends() const noexcept { return visibleSends; }
    /** 1 + the index of the last filled insert (0 when none). */
    int insertsInUse() const;
    /** 1 + the index of the last aux send with a bus (0 when none, and for strips without sends). */
    int sendsInUse() const;

    /** The slots' and sends' names and states from the strip, when anything they show changed. */
    void updateSlotLabels();

    /** Opens (or fronts) the EQ window of a strip; set by the application once the editor exists. */
    static std::function<void(AudioEngine&, int stripId)> openEqWindow;
    /** Closes the EQ window of an EQ whose strip is about to go. */
    static std::function<void(const ChannelEQ&)> closeEqWindow;

    /** The fader keeps at least this height when the window leaves room for it (the rows above
        close up first). */
    static constexpr int minimumFaderHeight = 110;

    /** Set by the mixer: the row's layout may have to change (a name, an insert, a send). */
    std::function<void()> onLayoutChange;

    // The menus, each as it would open now, and what choosing one of its items does. Item ids
    // are the ones the handlers receive; 0 (dismissed) is never passed on.
    juce::PopupMenu nameMenu() const;
    void nameChosen(int itemId);
    juce::PopupMenu settingMenu(juce::Array<juce::File>& files) const;
    void settingChosen(int itemId, const juce::Array<juce::File>& files);
    juce::PopupMenu inputMenu() const; ///< for the current device's inputs
    juce::PopupMenu inputMenu(const juce::StringArray& channelNames) const;
    void inputChosen(int itemId);
    juce::PopupMenu jitterMenu() const;
    void jitterChosen(int itemId);
    juce::PopupMenu instrumentMenu(std::map<int, juce::PluginDescription>& ids,
                                   const juce::Array<juce::MidiDeviceInfo>& midiInputs) const;
    void instrumentChosen(int itemId, const std::map<int, juce::PluginDescription>& ids,
                          const juce::Array<juce::MidiDeviceInfo>& midiInputs);
    /** The menu an empty insert opens: the effects by format, then "Plug-in Manager..." (item 1);
        `ids` gets the description of each plug-in item. */
    juce::PopupMenu insertChoiceMenu(std::map<int, juce::PluginDescription>& ids) const;
    void insertChoiceChosen(int slot, int itemId, const std::map<int, juce::PluginDescription>& ids);
    /** The menu of a filled insert: open/close window, bypass, move up/down, replace, remove. */
    juce::PopupMenu insertMenu(int slot) const;
    void insertMenuChosen(int slot, int itemId);
    juce::PopupMenu sendMenu() const;
    void sendChosen(int itemId);
    juce::PopupMenu auxSendMenu(int send) const;
    void auxSendChosen(int send, int itemId);
    juce::PopupMenu outputMenu() const; ///< for the current device's outputs
    juce::PopupMenu outputMenu(const juce::StringArray& outputChannelNames) const;
    void outputChosen(int itemId);

    /** Writes the strip's setting to a file the user chose ("encst" forced); false, writing
        nothing, when the strip has gone meanwhile. */
    bool saveSettingTo(const juce::File& file) const;

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;
    /** The keys of the strip's labels while one has the keyboard: Return types a level or a name
        or clears the peak; Shift-F10 on the name opens the name menu. */
    bool keyPressed(const juce::KeyPress&) override;

    EnsembloButton settingButton;
    std::unique_ptr<EQThumbnail> eqThumbnail;
    PluginSlotButton inputSlot, outputSlot;
    std::array<PluginSlotButton, 8> insertSlots;
    SendSlot bandSendSlot;
    std::array<AuxSendSlot, 4> auxSendSlots;

    FaderSlider fader;
    juce::Slider panKnob;
    juce::Label levelLabel, peakLabel, nameLabel, infoLabel;
    EnsembloButton muteButton, soloButton, monitorButton;
    LevelMeter meter;
    float shownPeakDb = -100.0f;
    float shownGainReduction = 0.0f;

private:
    ChannelStrip* strip() const;
    void setPanFromKnob();
    /** Names every control for screen readers after what it is and whose ("Mute - Bob, Drums"). */
    void nameControls(const ChannelStrip&);
    void peakReset();
    void insertClicked(int slot);
    void inputClicked(bool menuZone);
    juce::String iconName(const ChannelStrip&) const;
    /** Everything the slot and send labels show, gathered without building their texts. */
    struct LabelSignature
    {
        std::array<const void*, 9> processors {}; ///< instrument, then inserts 0 … 7
        juce::uint64 flags = 0;                   ///< bypass, skipped, window open: 3 bits a slot
        juce::String input, output;
        std::array<int, 4> sendBus {};
        unsigned sendFlags = 0; ///< pre and the target's band switch: 2 bits a send
        std::array<juce::String, 4> busNames;
        bool valid = false;
        bool operator==(const LabelSignature&) const;
    };
    LabelSignature labelSignatureNow(const ChannelStrip&) const;
    /** Clears the label signature and refreshes the labels; with `layout` the row is laid out
        again as well. */
    void labelsChanged(bool layout);

    /** Shows a menu at a control; the choice reaches `chosen` only while this view exists. */
    void show(juce::PopupMenu menu, juce::Component& target, std::function<void(int)> chosen);
    void showNameMenu();
    void showSettingMenu();
    void showInputMenu();
    void showJitterMenu();
    void showInstrumentMenu();
    void choosePlugin(int slot);
    void showInsertMenu(int slot);
    void showSendMenu();
    void showAuxSendMenu(int send);
    void showOutputMenu();
    void saveSettingAs();

    AudioEngine& engine;
    const int stripId;
    const StripKind kind;
    juce::Rectangle<int> faderArea, iconArea, gainReductionArea;
    LabelSignature labelSignature;
    int visibleInserts = 3, visibleSends = 1;
    int lastMidiCount = 0, midiTicks = 0;
    bool wasSelected = false;
    juce::String namedFor; ///< the strip name the controls' accessible titles were made for
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelStripComponent)
};

} // namespace kt
