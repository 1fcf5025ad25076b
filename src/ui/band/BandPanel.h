#pragma once

#include "ui/look/EnsembloButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kt
{

class AudioEngine;

/**
    The column on the right of the main window: a card for everybody in the jam (instrument icon,
    name, instrument and codec, the delay from that bandmate to this player's ears coloured by
    their jitter, and their ping), and below it the band's chat with its input and "Send". It reads
    the jam client every 250 ms and writes what changed into the log: chat messages (the player's
    own when the server echoes them), "Joined …", "Disconnected", and who joined or left. Hiding
    the panel does not stop it. Message thread.
*/
class BandPanel : public juce::Component, private juce::Timer
{
public:
    explicit BandPanel(AudioEngine& engine);
    ~BandPanel() override;

    /** Messages from bandmates that arrived while the panel was hidden (0 once it is shown). */
    int unreadMessages() const noexcept { return unread; }
    void visibilityChanged() override;

    /** Adds a line to the chat log: a system line in the dim colour, or "sender:  text". */
    void appendChat(const juce::String& from, const juce::String& text, bool mine, bool system);

    /** "Send" and Return in the input: the trimmed text to the band, or a note that there is no
        band to send it to. */
    void send();

    /** One poll of the jam client (the 250 ms timer calls it; tests call it directly). */
    void poll();

    void paint(juce::Graphics&) override;
    void resized() override;

    juce::Rectangle<int> getMembersArea() const { return membersArea; }

    /** What one member's card shows. */
    struct Card
    {
        bool mine = false;
        juce::String icon, name, detail, delay, ping;
        juce::Colour delayColour;
        bool operator==(const Card& o) const
        {
            return mine == o.mine && icon == o.icon && name == o.name && detail == o.detail
                   && delay == o.delay && ping == o.ping && delayColour == o.delayColour;
        }
        bool operator!=(const Card& o) const { return !(*this == o); }
    };
    /** The cards as the client's member list and the jitter buffers have them now. */
    std::vector<Card> currentCards() const;

    juce::TextEditor log, input;
    EnsembloButton sendButton { "Send", false, juce::Colour() };

private:
    void timerCallback() override { poll(); }
    void paintMembers(juce::Graphics&);

    AudioEngine& engine;
    juce::Rectangle<int> membersArea;
    int lastChatCount = 0;
    int unread = 0;
    int lastState = 0;
    juce::StringArray lastNames;
    std::vector<Card> shownCards;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BandPanel)
};

} // namespace kt
