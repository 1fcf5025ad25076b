#pragma once

#include "ui/PollPace.h"
#include "ui/controlbar/LCDDisplay.h"
#include "ui/look/EnsembloButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

class AudioEngine;

/**
    The bar across the top of the main window: Host, Join and the invite button with the status
    line under them, the transport buttons (play, record, click), the LCD, and the tool buttons
    (low latency, tuner, musical typing, band panel, settings). Every button invokes a command of
    the main window; the bar changes nothing in the engine itself. A 50 ms timer polls the jam,
    the transport and the device (every 250 ms while none of them is doing anything); only what
    changed is repainted. Message thread.
*/
class ControlBar : public juce::Component
{
public:
    explicit ControlBar(AudioEngine& engine);
    ~ControlBar() override;

    /** The invite code of the server this player hosts (empty when not hosting). */
    juce::String inviteCode;

    /** Button states and the status line, from the engine and the jam client. */
    void updateButtons();

    /** Sets a button's toggle state without notification, repainting only on a change. */
    static void setToggle(juce::Button& b, bool on);

    /** One tick of the timer (tests call it directly): every 50 ms while the band, the transport,
        the recorder or the overload light can change what the bar shows, every 250 ms while all
        rest. */
    void tick();
    /** Something changed (a click, a command): tick at the working rate. */
    void wake() { pace.wake(); }
    bool isPollingSlowly() const noexcept { return pace.isResting(); }

    void paint(juce::Graphics&) override;
    void resized() override;

    EnsembloButton hostButton { "Host", false, juce::Colour(0xff3d8fe8) };
    EnsembloButton joinButton { "Join", false, juce::Colour(0xff3d8fe8) };
    EnsembloButton inviteButton { "link", true, juce::Colour(0xff3d8fe8) };
    EnsembloButton playButton { "play", true, juce::Colour(0xff46c86a) };
    EnsembloButton recordButton { "record", true, juce::Colour(0xffe2443e) };
    EnsembloButton clickButton { "metronome", true, juce::Colour(0xff3d8fe8) };
    EnsembloButton lowLatencyButton { "lowlatency", true, juce::Colour(0xffe6b43a) };
    EnsembloButton tunerButton { "tuner", true, juce::Colour(0xff3d8fe8) };
    EnsembloButton typingButton { "keyboard", true, juce::Colour(0xff3d8fe8) };
    EnsembloButton bandButton { "chat", true, juce::Colour(0xff3d8fe8) };
    EnsembloButton settingsButton { "gear", true, juce::Colour(0xff3d8fe8) };

    LCDDisplay lcd;
    juce::Label status;

private:
    void mouseDown(const juce::MouseEvent&) override { wake(); }
    void wire(EnsembloButton& button, juce::CommandID command, const char* id, const juce::String& tooltip);

    AudioEngine& engine;
    PollPace pace { [this] { tick(); }, 50 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ControlBar)
};

} // namespace kt
