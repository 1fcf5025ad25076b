#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kt
{

class ChannelEQ;

/**
    The small picture of a strip's EQ curve: ±18 dB around the centre line, filled and blue while
    the EQ works on the sound, a faint line otherwise. Any press calls onClick (the strip opens the
    EQ window). The EQ must outlive the thumbnail. Message thread.
*/
class EQThumbnail : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit EQThumbnail(const ChannelEQ& eq);

    std::function<void()> onClick;

    /** Repaints when the EQ's settings changed since the last call. */
    void refresh();

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    /** Return opens the EQ window, as a click does. */
    bool keyPressed(const juce::KeyPress&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    const ChannelEQ& eq;
    int shownChanges = -1;
    std::vector<float> frequencies, curve;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EQThumbnail)
};

} // namespace kt
