#pragma once

#include "ui/PollPace.h"
#include "ui/look/EnsembloButton.h"
#include "ui/mixer/ChannelStripComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace kt
{

class AudioEngine;

/**
    The console: a strip for every local track, the "+" for new tracks, the auxes in use, the
    "BAND" separator and the bandmates in slot order, in a row that scrolls sideways, with the Band
    Send and Stereo Out strips pinned on the right. It rebuilds its strips when the engine
    announces a change or the auxes in use change, keeps strips that are unchanged, brings the
    bandmate strips in line with the member list, and refreshes every strip every 33 ms
    (every 250 ms while all of them rest).
    Message thread.
*/
class MixerComponent : public juce::Component, private juce::ChangeListener
{
public:
    explicit MixerComponent(AudioEngine& engine);
    ~MixerComponent() override;

    /** Called by "+" (the main window opens the New Tracks dialog). */
    std::function<void()> onAddTrack;

    void rebuild();
    void layoutContent();
    /** One tick (the timer calls it; tests call it directly): every 33 ms while anything in the
        mixer can move, every 250 ms while every strip rests and no band is connected. */
    void tick();
    /** Something changed (a command, the engine's change broadcast): tick at the working rate. */
    void wake() { pace.wake(); }
    bool isPollingSlowly() const noexcept { return pace.isResting(); }

    void paint(juce::Graphics&) override;
    void resized() override;

    /** The scrolled row's content: separator, "BAND" and the placeholder are drawn here. */
    struct Content : juce::Component
    {
        void paint(juce::Graphics&) override;
        int separatorX = -1;
        bool showPlaceholder = true;
        juce::String placeholderText;
        std::vector<int> gaps; ///< x of each place kept for a bandmate who left
    };

    /** The strips shown, in row order, then the Band Send and Stereo Out. */
    std::vector<ChannelStripComponent*> allViews() const;
    /** The view of a strip, or nothing when the row does not show it. */
    ChannelStripComponent* viewOf(int stripId) const;
    /** Scrolls the row (as little as it can) so that a control inside it shows whole; anything
        outside the row (the pinned Band Send and Stereo Out) is left as it is. */
    void scrollToShow(juce::Component& control);
    const Content& getContent() const { return content; }
    int getVisibleInserts() const noexcept { return visibleInserts; }
    int getVisibleSends() const noexcept { return visibleSends; }

    /** The scrolled row. The arrow keys belong to the program (Left and Right select tracks), so
        the row never scrolls by keys; it scrolls to the strip selected or reached with Tab. */
    struct Row : juce::Viewport
    {
        Row()
        {
            setWantsKeyboardFocus(false);
        } // a click on the row's background leaves the keys with the window
        bool keyPressed(const juce::KeyPress&) override { return false; }
    };
    Row viewport;
    EnsembloButton addTrackButton;

    /** Whether the pointer is over the mixer: while it is, a bandmate who leaves leaves a gap, so
        that the strips under the pointer do not move (tests may replace it). */
    std::function<bool()> isPointerOver;

    /** One place in the bandmates' part of the row: a member, and whether they are still here. */
    struct BandPlace
    {
        int memberId, slot;
        bool present;
    };
    const std::vector<BandPlace>& getBandPlaces() const noexcept { return bandPlaces; }

private:
    using Views = std::vector<std::unique_ptr<ChannelStripComponent>>;

    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        rebuild();
        wake();
    }
    // the pointer at work anywhere in the row
    void mouseEnter(const juce::MouseEvent&) override { wake(); }
    void mouseMove(const juce::MouseEvent&) override { wake(); }
    void mouseDown(const juce::MouseEvent&) override { wake(); }
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override { wake(); }
    /** Keeps `views` when they show exactly `ids` in that order, else makes them anew. */
    void keepOrRemake(Views& views, const std::vector<int>& ids);
    juce::String auxSignature() const;
    int insertRowsNeeded() const;
    int sendRowsNeeded() const;

    AudioEngine& engine;
    PollPace pace { [this] { tick(); }, 33 };
    Content content;
    Views localViews, remoteViews, auxViews;
    /** Bandmates in the order they keep while connected: newcomers go to the end. */
    std::vector<BandPlace> bandPlaces;
    juce::String shownAuxes;
    std::unique_ptr<ChannelStripComponent> bandSendView, stereoOutView;
    int lastMemberChanges = -1, lastClientState = -1, visibleInserts = 3, visibleSends = 1;
    juce::String lastPlaceholder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MixerComponent)
};

} // namespace kt
