#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/OwnFontLabel.h"

#include <functional>

namespace kt
{

class AudioEngine;

/**
    The "New Tracks" dialog's content: two type cards (Software Instrument, Audio), the input for
    audio tracks or the instrument plug-in for instrument tracks, and how many tracks to make (1 to
    8). "Create" (or Return, or a double-click) adds the tracks: audio tracks on successive inputs
    or input pairs, instrument tracks with the chosen instrument loading into each. Message thread.
*/
class NewTrackContent : public juce::Component
{
public:
    explicit NewTrackContent(AudioEngine& engine);

    /** Chooses the track type: audio (input box shown) or software instrument (instrument box). */
    void select(bool audio);
    bool isAudioChosen() const noexcept { return audioChosen; }

    /** Creates the tracks as chosen and closes the dialog. */
    void go();

    /** Called on success with the id of a strip whose instrument has loaded (to open its window). */
    std::function<void(int stripId)> onInstrumentLoaded;

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    bool keyPressed(const juce::KeyPress&) override;

    juce::Rectangle<int> getInstrumentCard() const { return instrumentCard; }
    juce::Rectangle<int> getAudioCard() const { return audioCard; }

    OwnFontLabel heading;
    juce::Label inputLabel, tracksLabel, instrumentLabel, description;
    juce::ComboBox inputBox, tracksBox, instrumentBox;
    juce::TextButton cancel { "Cancel" }, create { "Create" };
    juce::Array<juce::PluginDescription> instruments;

private:
    void close();
    void paintCard(juce::Graphics&, juce::Rectangle<int> card, const juce::String& icon,
                   const juce::String& title, bool chosen);

    AudioEngine& engine;
    juce::Rectangle<int> instrumentCard, audioCard;
    bool audioChosen = true;
};

namespace NewTrackDialog
{
/** Opens the dialog, titled "New Tracks", asynchronously. */
juce::DialogWindow* show(AudioEngine& engine, std::function<void(int stripId)> onInstrumentLoaded = {});
} // namespace NewTrackDialog

} // namespace kt
