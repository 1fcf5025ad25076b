/*
 * Base of the settings pages: fills the panel background, draws section headings, and stacks rows
 * of an optional caption and a control. addRow registers each row in order and layoutRows places
 * them at fixed caption and control columns, one row height apart.
 */
#include "ui/settings/SettingsPage.h"

#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Palette.h"

namespace kt
{

void SettingsPage::heading(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    g.setColour(Colours_::text);
    g.setFont(EnsembloLookAndFeel::font(13.0f, true));
    g.drawText(text, area, juce::Justification::centredLeft, false);
}

void SettingsPage::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::panel);
}

void SettingsPage::addRow(const juce::String& caption, juce::Component& control, int maxWidth,
                          int extraGapAfter)
{
    // A row with an empty caption gets no label, but its control still starts at controlX, lining
    // up with the others.
    Row row { nullptr, &control, maxWidth, extraGapAfter };
    if (caption.isNotEmpty())
    {
        row.caption = std::make_unique<juce::Label>(juce::String(), caption);
        row.caption->setFont(EnsembloLookAndFeel::font(12.5f, false));
        row.caption->setColour(juce::Label::textColourId, Colours_::text);
        row.caption->setJustificationType(juce::Justification::centredLeft);
        addAndMakeVisible(*row.caption);
    }
    addAndMakeVisible(control);
    rows.push_back(std::move(row));
}

int SettingsPage::layoutRows()
{
    int y = rowTop;
    for (auto& row : rows)
    {
        if (row.caption != nullptr)
            row.caption->setBounds(captionX, y, captionWidth, rowHeight);
        // The control gets its maxWidth but shrinks to keep 20 px free at the right, never below
        // 0, and is inset 1 px top and bottom.
        row.control->setBounds(controlX, y + 1,
                               juce::jmax(0, juce::jmin(row.maxWidth, getWidth() - controlX - 20)),
                               rowHeight - 2);
        y += rowHeight + rowGap + row.extraGap;
    }
    // The y just below the last row and its gaps, so a page can place further content there.
    return y;
}

void SettingsPage::styleHint(juce::Label& hint)
{
    hint.setFont(EnsembloLookAndFeel::font(11.5f, false));
    hint.setColour(juce::Label::textColourId, Colours_::textDim);
    hint.setJustificationType(juce::Justification::topLeft);
    hint.setMinimumHorizontalScale(1.0f);
}

} // namespace kt
