#pragma once

#include "ui/PollPace.h"
#include "ui/look/EnsembloButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kt
{

class AudioEngine;

/**
    The column on the right of the main window: a card for everybody in the jam (instrument icon,
    name, instrument and codec, the delay from that bandmate to this player's ears coloured by
    their jitter and the way their stream comes, "direct" or "via server", and their ping), and below it the
   band's chat with its input and "Send". It reads the jam client every 250 ms and writes what changed into
   the log: chat messages (the player's own when the server echoes them), "Joined …", "Disconnected", and who
   joined or left. Hiding the panel does not stop it. Message thread.
*/
class BandPanel : public juce::Component, public juce::TooltipClient
{
public:
    /** How a bandmate's stream is doing, in a word: "steady" (jitter below 2 ms and under 1 %
        concealed), "mended" (as steady, but 0.5 % or more of the frames were lost on the way and
        filled in from the copies the next frames carried), "jittery" (below 6 ms and under 5 %),
        else "dropping" — so that the colour is never the only sign. */
    static juce::String qualityWord(float jitterMs, float concealedPercent, float restoredPercent = 0.0f);

    /** The card under the pointer: its delay broken into its parts. */
    juce::String getTooltip() override;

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
        juce::String quality;     ///< "steady", "jittery" or "dropping": the colour said in words
        juce::String path;        ///< how the bandmate's stream comes: "direct" or "via server"
        juce::String breakdown;   ///< the delay's parts, for the card's tooltip
        juce::String notRecorded; ///< while every player is recorded: why this one's file gets nothing
        juce::Colour delayColour;
        bool operator==(const Card& o) const
        {
            return mine == o.mine && icon == o.icon && name == o.name && detail == o.detail
                   && delay == o.delay && ping == o.ping && quality == o.quality && path == o.path
                   && delayColour == o.delayColour && notRecorded == o.notRecorded;
        }
        bool operator!=(const Card& o) const { return !(*this == o); }
    };
    /** The cards as the client's member list and the jitter buffers have them now. */
    std::vector<Card> currentCards() const;

    juce::TextEditor log, input;
    EnsembloButton sendButton { "Send", false, juce::Colour() };

private:
    void paintMembers(juce::Graphics&);

    AudioEngine& engine;
    juce::Rectangle<int> membersArea;
    int lastChatCount = 0;
    std::vector<std::pair<juce::Rectangle<int>, juce::String>> cardTips; ///< where each card was drawn
    int unread = 0;
    int lastState = 0;
    juce::StringArray lastNames;
    std::vector<Card> shownCards;

    // four times a second, on the clock the resting views share
    PollPace pace { [this] { poll(); }, PollPace::restingMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BandPanel)
};

} // namespace kt
