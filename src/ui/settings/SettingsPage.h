#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace kt
{

/** A page's rows: a caption at the left and its control, 26 pixels a row. */
class SettingsPage : public juce::Component
{
public:
    void paint(juce::Graphics&) override;

    /** Where the rows stand, in pixels: the first row's top, the caption column, the control column,
        a row's height and the gap below it. The MIDI page lines its own list up with them. */
    static constexpr int rowTop = 20, captionX = 24, captionWidth = 190, controlX = 214, rowHeight = 26,
                         rowGap = 8;

    /** A section's heading in the pages' bold text. */
    static void heading(juce::Graphics&, const juce::String& text, juce::Rectangle<int> area);

protected:
    /** Adds a caption (may be empty) and its control, placed by layoutRows. */
    void addRow(const juce::String& caption, juce::Component& control, int maxWidth, int extraGapAfter = 0);
    /** Places the rows from the top and returns the y below the last. */
    int layoutRows();

    static void styleHint(juce::Label& hint);

private:
    struct Row
    {
        std::unique_ptr<juce::Label> caption;
        juce::Component* control;
        int maxWidth, extraGap;
    };
    std::vector<Row> rows;
};

} // namespace kt
