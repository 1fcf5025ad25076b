#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

class AudioEngine;

/**
    The counter panel in the middle of the control bar: bar and beat (or the count-in), tempo,
    time signature, band latency or the device's round trip, ping, sample rate and block size,
    and a CPU meter that shows "OVERLOAD" for about three seconds after a late audio callback.
    The tempo is edited here by dragging, scrolling or typing after a double-click, and the time
    signature from a menu; edits are shared with the band while connected.

    The control bar's timer calls refresh(); the display repaints only when what it shows has
    changed. Message thread.
*/
class LCDDisplay : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit LCDDisplay(AudioEngine& engine);
    ~LCDDisplay() override;

    /** What the display shows, worked out from the engine. */
    struct Shown
    {
        juce::String barBeat, tempo, tempoLabel, signature, latency, latencyLabel, ping, rate;
        juce::Colour latencyColour, rateColour;
        int cpuPixels = 0; ///< the CPU meter's fill, in pixels
        juce::Colour cpuColour;
        bool overload = false;
        bool operator==(const Shown& o) const;
        bool operator!=(const Shown& o) const { return !(*this == o); }
    };

    /** One tick of the control bar's timer: overload tracking, then a repaint if anything shown
        changed. */
    void refresh();
    /** The overload light is on (it stays on for about three seconds after a missed block). */
    bool isShowingOverload() const noexcept { return overloadTicks > 0; }

    /** What the display shows now (as painted). */
    Shown computeShown() const;

    /** The tempo edit every path ends in: 30 … 300 bpm, 1 … 16 beats per bar, sent to the band
        while connected. */
    void applyTempo(float bpm, int beatsPerBar);

    /** The time-signature menu: items 2, 3, 4, 5, 6, 7, 9 and 12 beats (ids = beats), the
        current one ticked. */
    juce::PopupMenu createSignatureMenu() const;

    /** Commits typed text: a text that begins with a number sets that tempo; anything else
        leaves the tempo as it was. */
    void commitTypedTempo(const juce::String& text);

    juce::TextEditor* getTempoEditor() const noexcept { return tempoEditor.get(); }

    static constexpr int tempoX = 150, tempoRight = 241, signatureX = 242, signatureRight = 295;

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    /** With the keyboard here: Up and Down change the tempo by 1 bpm, Return types it, Shift-F10
        chooses the time signature. */
    bool keyPressed(const juce::KeyPress&) override;

    /** Opens the field to type the tempo in (a second call replaces it). */
    void editTempo();
    /** Opens the time-signature menu under the display. */
    void showSignatureMenu();

    int overloadTicks = 0;
    int lastCallbackGaps = 0;

private:
    bool inTempoZone(juce::Point<int> p) const;
    bool inSignatureZone(juce::Point<int> p) const;
    void closeTempoEditor();

    AudioEngine& engine;
    float dragStartBpm = 120.0f;
    bool dragging = false;
    std::unique_ptr<juce::TextEditor> tempoEditor;
    Shown lastShown;
    juce::WeakReference<LCDDisplay>::Master masterReference;
    friend class juce::WeakReference<LCDDisplay>;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LCDDisplay)
};

} // namespace kt
