#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace kt
{

/** The post-fader level meter of a strip: a bar per side with a falling hold line. */
class LevelMeter : public juce::Component
{
public:
    /** One 33 ms tick with the peaks measured since the last one (linear). */
    void push(float peakLeft, float peakRight);
    void paint(juce::Graphics&) override;

    std::array<float, 2> level {}, hold {};
    std::array<int, 2> holdTicks {};
    bool stereo = true;
};

} // namespace kt
