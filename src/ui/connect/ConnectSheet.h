#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

/**
    What every connect sheet shares: labels it owns, the rows it lays out from the top of its
    bounds (24 px in from the sides, 18 px from top and bottom), buttons on the bottom edge, and
    closing itself by leaving the modal state of the dialog window that holds it (a sheet that
    was never launched has nothing to close). Message thread.
*/
class ConnectSheet : public juce::Component
{
public:
    /** A label owned by the sheet: bold 18 for titles, plain 12.5 in the dim colour otherwise. */
    juce::Label& makeLabel(const juce::String& text, bool bold);

    /** Return without a modifier acts as `mainButton` (the host and join dialogs), in the sheet
        and in its text fields. */
    bool keyPressed(const juce::KeyPress& key) override;

    void paint(juce::Graphics& g) override;

    /** The instruments the join dialog and the welcome sheet offer. */
    static juce::StringArray instruments();

protected:
    /** What a hidden password shows for each character. */
    static constexpr juce::juce_wchar bullet = 0x2022;

    /** A button of the sheet with its component ID; the main one in the accent colour. */
    void setUpButton(juce::Button& button, const juce::String& id, bool main);
    /** The editable instrument choice, offering `instruments()`, showing `text`. */
    void setUpInstrumentChoice(juce::ComboBox& choice, const juce::String& text);

    /** A text field of the sheet with its component ID and first text. */
    void addField(juce::TextEditor& field, const juce::String& id, const juce::String& text);

    /** The area left for rows, taken from the top as they are laid out. */
    struct Rows
    {
        juce::Rectangle<int> area;
        juce::Rectangle<int> take(int height, int gapAfter = 0);
        /** A form row (28 px, then 8 px): the label in a column of `labelWidth`, the control beside
            it one pixel lower and at most `maxWidth` wide; returns the control's bounds. */
        juce::Rectangle<int> formRow(juce::Label& label, int labelWidth, int maxWidth);
    };
    Rows startRows() const;

    /** Places the main button at the bottom right and the secondary one 10 px to its left. */
    void placeButtons(juce::Button& main, int mainWidth, juce::Button* secondary, int secondaryWidth);

    /** Leaves the modal state of the dialog window that holds the sheet, with result 0. */
    void closeSheet();

    juce::Button* mainButton = nullptr;

    juce::OwnedArray<juce::Label> labels;
};

} // namespace kt
