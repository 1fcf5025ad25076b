/*
 * Shared building blocks for the connect sheets. Subclasses create their labels, fields, buttons
 * and instrument choice through these helpers. They lay themselves out with Rows from the inset
 * top edge and with placeButtons along the bottom. They set mainButton, so that Return in the
 * sheet or in any of its fields clicks it.
 */
#include "ui/connect/ConnectSheet.h"

#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/ModalDialog.h"
#include "ui/look/OwnFontLabel.h"
#include "ui/look/Palette.h"

namespace kt
{

juce::Label& ConnectSheet::makeLabel(const juce::String& text, bool bold)
{
    // The label belongs to labels and lives as long as the sheet; callers keep only the returned
    // reference.
    auto* label = labels.add(new OwnFontLabel({}, text));
    label->setFont(EnsembloLookAndFeel::font(bold ? 18.0f : 12.5f, bold));
    label->setColour(juce::Label::textColourId, bold ? Colours_::text : Colours_::textDim);
    label->setJustificationType(juce::Justification::centredLeft);
    label->setBorderSize({ 0, 0, 0, 0 });
    // A scale of 1 keeps the text from being squeezed to fit, so a long text is shortened instead.
    label->setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(label);
    return *label;
}

void ConnectSheet::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::panel);
}

void ConnectSheet::addField(juce::TextEditor& field, const juce::String& id, const juce::String& text)
{
    field.setComponentID(id);
    field.setFont(EnsembloLookAndFeel::font(13.0f, false));
    field.setText(text, false);
    // Selecting all on focus lets a typed value replace the stored one.
    field.setSelectAllWhenFocused(true);
    field.setJustification(juce::Justification::centredLeft);
    // a single-line field keeps Return to itself: it passes it on to the main button
    field.onReturnKey = [this]
    {
        // mainButton is null until a subclass sets it, and in that case Return in a field does
        // nothing.
        if (mainButton != nullptr)
            mainButton->triggerClick();
    };
    // and Escape closes the sheet, as it does wherever else the keyboard is in it
    field.onEscapeKey = [this] { closeSheet(); };
    addAndMakeVisible(field);
}

juce::Rectangle<int> ConnectSheet::Rows::take(int height, int gapAfter)
{
    // Rows are taken in call order. A request taller than what remains gets only what remains, as
    // removeFromTop does.
    auto row = area.removeFromTop(height);
    area.removeFromTop(gapAfter);
    return row;
}

juce::Rectangle<int> ConnectSheet::Rows::formRow(juce::Label& label, int labelWidth, int maxWidth)
{
    auto row = take(28, 8);
    label.setBounds(row.removeFromLeft(labelWidth));
    return row.translated(0, 1).withWidth(juce::jmin(row.getWidth(), maxWidth));
}

ConnectSheet::Rows ConnectSheet::startRows() const
{
    return { getLocalBounds().reduced(24, 18) };
}

void ConnectSheet::placeButtons(juce::Button& main, int mainWidth, juce::Button* secondary,
                                int secondaryWidth)
{
    // The buttons use the same inset as startRows, in its bottom 30 px, so the rows must leave
    // that strip free.
    auto bottom = getLocalBounds().reduced(24, 18).removeFromBottom(30);
    main.setBounds(bottom.removeFromRight(mainWidth));
    if (secondary != nullptr)
    {
        bottom.removeFromRight(10);
        secondary->setBounds(bottom.removeFromRight(secondaryWidth));
    }
}

void ConnectSheet::closeSheet()
{
    ModalDialog::close(*this);
}

bool ConnectSheet::keyPressed(const juce::KeyPress& key)
{
    // Any modifier leaves the key alone, and returning false passes every other key on to the
    // parent components.
    if (mainButton != nullptr && key.getKeyCode() == juce::KeyPress::returnKey
        && !key.getModifiers().isAnyModifierKeyDown())
    {
        mainButton->triggerClick();
        return true;
    }
    return false;
}

void ConnectSheet::setUpButton(juce::Button& button, const juce::String& id, bool main)
{
    button.setComponentID(id);
    if (main)
        button.setColour(juce::TextButton::buttonColourId, Colours_::accent);
    addAndMakeVisible(button);
}

void ConnectSheet::setUpInstrumentChoice(juce::ComboBox& choice, const juce::String& text)
{
    choice.setComponentID("instrument");
    choice.setEditableText(true);
    // Item IDs start at 1 because a ComboBox reserves 0 for no selection.
    choice.addItemList(instruments(), 1);
    // Editable text lets a stored instrument show even when it is not in the list.
    choice.setText(text, juce::dontSendNotification);
    addAndMakeVisible(choice);
}

juce::StringArray ConnectSheet::instruments()
{
    return { "Guitar", "Bass", "Drums", "Keys", "Vocals", "Synth", "Horns", "Percussion" };
}

} // namespace kt
