#pragma once

#include "ui/settings/SettingsPage.h"

#include "net/AudioCodec.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace kt
{

class AudioEngine;

/** Network: your name and instrument, the format the band receives, and hosting. */
class NetworkPage : public SettingsPage, private juce::Timer
{
public:
    explicit NetworkPage(AudioEngine& engine);
    ~NetworkPage() override;

    /** Applies the stored network settings to the engine and shows the bandwidth they need. */
    void changed();

    /** Shows what the band takes of the player's upload as it is connected now (every 500 ms). */
    void showBandUpload();
    /** The upload of one stream in kbit/s, or nothing for a frame the network can't carry. */
    static std::optional<int> uploadKbps(CodecType codec, int channels, int frameSamples, int opusBitrate,
                                         bool withPrevious = false);

    juce::TextEditor nameEditor, portEditor, directoryEditor;
    juce::ComboBox instrumentBox, formatBox, bitrateBox, channelsBox, frameBox, jitterBox;
    juce::ToggleButton upnpToggle { "Open the port on my router automatically (UPnP)" };
    juce::ToggleButton previousToggle { "Send each frame twice (a lost packet is filled in; more upload)" };
    juce::ToggleButton directToggle { "Connect directly to bandmates (they see your address)" };
    juce::Label estimate, bandUpload, hint;

    void resized() override;

private:
    /** Greys out the format, channel and frame choices whose frames would not fit a packet. */
    void disableFramesThatDoNotFit(const EncoderSettings& current);
    void timerCallback() override { showBandUpload(); }
    AudioEngine& engine;
    juce::PropertySet& settings;
};

} // namespace kt
