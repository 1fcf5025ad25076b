/*
 * The first-run sheet for the player's name and instrument. The constructor proposes the system's
 * full name and Guitar and makes Let's Jam the main button. `letsJam` writes both values and the
 * first-run flag to the settings, closes the sheet and then calls `onDone`. The settings are
 * written only inside `letsJam`.
 */
#include "ui/connect/WelcomeSheet.h"

#include "base/SettingKeys.h"
#include "ui/connect/PlayerNames.h"

namespace kt
{

WelcomeSheet::WelcomeSheet(juce::PropertySet& s, std::function<void()> done)
    : settings(s), onDone(std::move(done))
{
    title = &makeLabel("Welcome to Ensemblo", true);
    text = &makeLabel("Rehearse with your band over the network with a mixer.\n\n"
                      "1.  Pick your audio interface in Preferences > Audio (48 kHz, 64-128 samples).\n"
                      "2.  One person clicks Host; everyone else clicks Join and types the server name + "
                      "password.\n"
                      "3.  Load your LV2 or VST3 plug-ins on any strip - Ensemblo will scan them now.",
                      false);
    text->setJustificationType(juce::Justification::topLeft);

    nameLabel = &makeLabel("Your name", false);
    // No stored display name is consulted here; the system name is always the proposal.
    addField(playerName, "playerName", PlayerNames::systemFullName());
    instrumentLabel = &makeLabel("You play", false);
    setUpInstrumentChoice(instrument, "Guitar");

    setUpButton(letsJamButton, "letsJam", true);
    letsJamButton.onClick = [this] { letsJam(); };
    mainButton = &letsJamButton;

    setSize(540, 360);
}

void WelcomeSheet::resized()
{
    auto rows = startRows();
    title->setBounds(rows.take(30));
    text->setBounds(rows.take(150));
    playerName.setBounds(rows.formRow(*nameLabel, 100, 260).withTrimmedBottom(2));
    instrument.setBounds(rows.formRow(*instrumentLabel, 100, 180));
    placeButtons(letsJamButton, 150, nullptr, 0);
}

void WelcomeSheet::letsJam()
{
    // Nothing is checked here, so an empty name after trimming is stored as it is.
    settings.setValue(SettingKeys::displayName, playerName.getText().trim());
    settings.setValue(SettingKeys::instrument, instrument.getText().trim());
    // Set together with the name and instrument, so the flag exists only once this sheet has been
    // confirmed.
    settings.setValue(SettingKeys::firstRunDone, true);
    // A local copy of `onDone` is called after `closeSheet`, so the call does not go through a
    // member of the sheet.
    auto done = onDone;
    closeSheet();
    if (done)
        done();
}

} // namespace kt
