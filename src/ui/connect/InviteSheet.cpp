/*
 * Builds the sheet shown once hosting starts: a title, an explanation whose second paragraph
 * depends on whether a public address was found, a read-only invite code field with a copy button,
 * a smaller message label and a Done button. The constructor creates and configures everything and
 * fixes the size. `resized` lays the parts out top to bottom with the rows helper from
 * ConnectSheet. Done only closes the sheet and hands nothing back.
 */
#include "ui/connect/InviteSheet.h"

#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Palette.h"

namespace kt
{

InviteSheet::InviteSheet(const juce::String& serverName, const juce::String& inviteCode,
                         const juce::String& message, bool noPublicAddress)
    : code(inviteCode)
{
    title = &makeLabel("You're live!", true);
    text = &makeLabel(
        "Bandmates on your Wi-Fi/LAN: tell them to Join " + serverName.quoted() + " with your password.\n\n"
            + (noPublicAddress ? "Couldn't determine your internet address, so only players on "
                                 "your network can join right now."
                               : "Bandmates anywhere else: send them this invite code (plus the "
                                 "password):"),
        false);
    text->setJustificationType(juce::Justification::topLeft);

    codeField.setComponentID("inviteCode");
    codeField.setReadOnly(true);
    codeField.setCaretVisible(false);
    codeField.setFont(EnsembloLookAndFeel::font(14.0f, true));
    codeField.setText(code, false);
    // The field and the copy button are added hidden and made visible further down only when a
    // public address exists; they still get bounds in `resized` either way.
    addChildComponent(codeField);

    copy.setComponentID("copyInviteCode");
    copy.setColour(juce::TextButton::buttonColourId, Colours_::accent);
    copy.onClick = [this]
    {
        juce::SystemClipboard::copyTextToClipboard(code);
        // The label stays "Copied!" from then on; later clicks copy the code again without
        // changing it.
        copy.setButtonText("Copied!");
    };
    addChildComponent(copy);
    codeField.setVisible(!noPublicAddress);
    copy.setVisible(!noPublicAddress);

    messageLabel = &makeLabel(message, false);
    messageLabel->setFont(EnsembloLookAndFeel::font(11.5f, false));
    messageLabel->setJustificationType(juce::Justification::topLeft);

    setUpButton(done, "done", false);
    done.onClick = [this] { closeSheet(); };

    setSize(520, 330);
}

void InviteSheet::resized()
{
    auto rows = startRows();
    title->setBounds(rows.take(28));
    text->setBounds(rows.take(84));
    auto row = rows.take(32, 12);
    copy.setBounds(row.removeFromRight(120));
    row.removeFromRight(8);
    codeField.setBounds(row);
    // the start of the code ("EN-...") in view, so it can be read out over the phone
    codeField.setCaretPosition(0);
    placeButtons(done, 90, nullptr, 0);
    // Runs after `placeButtons`, so `done.getY()` is already final; the message takes the space
    // under the code row, at most 60 px high and ending at the top of Done.
    messageLabel->setBounds(rows.area.withHeight(juce::jmin(60, done.getY() - rows.area.getY())));
}

} // namespace kt
