#pragma once

#include "dsp/ChannelEQ.h"
#include "ui/look/EnsembloButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace kt
{

/** The colour of each EQ band, Low Cut to High Cut. */
juce::Colour eqBandColour(int band);

/**
    The channel EQ's editor: the response curve over a frequency and gain grid with one node per
    band to drag (Shift for fine frequency, Ctrl for gain only, the wheel for Q, a double-click
    switches a band), band switches above, and each band's frequency, gain and Q knobs (slopes for
    the cuts) with the output gain below. Every change goes to the EQ at once; a change made to the
    EQ elsewhere (a reset, a pasted or loaded strip setting) shows here within a tenth of a
    second. Message thread.
*/
class EQEditor : public juce::Component, private juce::Timer
{
public:
    EQEditor(ChannelEQ& eq, const juce::String& title);
    ~EQEditor() override;

    /** Every control from the editor's parameters, without feeding back. */
    void syncControls();
    /** The band whose node is within reach of a point, or −1. */
    int hitNode(juce::Point<float> p) const;
    /** Where a band's node is drawn. */
    juce::Point<float> nodePosition(int band) const;

    const ChannelEQ::Params& getParams() const noexcept { return params; }

    /** Closes every EQ window editing that EQ (all of them with nullptr). */
    static void closeFor(const ChannelEQ* eq);
    /** Opens the EQ window of a strip's EQ, or brings it to the front when it is open. */
    static void openWindow(ChannelEQ& eq, const juce::String& stripName);
    /** The window editing an EQ, if any. */
    static juce::DocumentWindow* findWindow(const ChannelEQ& eq);
    static int numWindows();

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    EnsembloButton power;
    std::array<std::unique_ptr<EnsembloButton>, ChannelEQ::numBands> bandButtons;
    std::array<juce::Slider, ChannelEQ::numBands> freqKnobs, gainKnobs, qKnobs;
    juce::ComboBox lowCutSlope, highCutSlope;
    juce::Slider outputGain;
    juce::TextButton reset { "Reset" };

private:
    void apply();
    void timerCallback() override;
    float plotWidth() const;
    float plotHeight() const;
    float xOf(float frequency) const;
    float yOf(float gain) const;

    ChannelEQ& eq;
    ChannelEQ::Params params;
    int dragNode = -1, hoverNode = -1;
    int switchedOnByPress = -1; ///< the band the last press switched on (a double-click leaves it on)
    int pressX = 0;
    int seenChanges = 0;
    bool syncing = false;
    std::vector<float> frequencies, curve;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EQEditor)
};

} // namespace kt
