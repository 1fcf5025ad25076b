/*
 * Builds the join sheet and its two lists. The recent servers are read from and written back to
 * the settings as newline-separated text. The local network's servers come from a callback polled
 * every 700 ms. Picking a row in either list puts its text into the server field and moves the
 * focus to the password. `go` checks the fields, stores the typed values as next time's defaults,
 * closes the sheet and only then calls the completion with a JoinRequest. `recentServers` and
 * `rememberServer` are static and work on the settings alone, without a dialog.
 */
#include "ui/connect/JoinDialog.h"

#include "base/SettingKeys.h"
#include "ui/connect/PlayerNames.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Icons.h"
#include "ui/look/Palette.h"

#include <algorithm>

namespace kt
{

JoinDialog::JoinDialog(juce::PropertySet& s, ServerList lan, std::function<void(const JoinRequest&)> done,
                       const juce::String& initialText)
    : settings(s), lanServers(std::move(lan)), completion(std::move(done))
{
    title = &makeLabel("Join a Jam", true);
    text = &makeLabel("Type the server name your bandmate gave you, or paste their invite code (EN-...).",
                      false);
    text->setJustificationType(juce::Justification::topLeft);

    serverLabel = &makeLabel("Server name", false);
    // The caller's initial text wins; without it the field shows the last server joined.
    addField(server, "server",
             initialText.isNotEmpty() ? initialText : settings.getValue(SettingKeys::lastJoinName));
    server.setTextToShowWhenEmpty("e.g. Garage Practice  or  EN-R2FyYWdl...", Colours_::textFaint);

    passwordLabel = &makeLabel("Password", false);
    addField(password, "password", settings.getValue(SettingKeys::lastJoinPassword));
    password.setPasswordCharacter(bullet);

    nameLabel = &makeLabel("Your name", false);
    // The stored display name, or the system's full name when none has been stored yet.
    addField(playerName, "playerName",
             settings.getValue(SettingKeys::displayName, PlayerNames::systemFullName()));

    instrumentLabel = &makeLabel("You play", false);
    setUpInstrumentChoice(instrument, settings.getValue(SettingKeys::instrument, "Guitar"));

    // the servers joined last, above the local network's
    recent = recentServers(settings);
    recentTitle = &makeLabel("Recent", false);
    recentTitle->setVisible(!recent.isEmpty());
    recentList.setComponentID("recentServers");
    // The nested RecentRows model serves this list, because the dialog itself is already the model
    // of the network list.
    recentList.setModel(&recentRows);
    recentList.setRowHeight(24);
    recentList.setOutlineThickness(1);
    recentList.setColour(juce::ListBox::outlineColourId, Colours_::slotEdge);
    recentList.setColour(juce::ListBox::backgroundColourId, Colours_::slot);
    addChildComponent(recentList);
    recentList.setVisible(!recent.isEmpty());

    listTitle = &makeLabel("On your network", false);
    list.setComponentID("servers");
    list.setModel(this);
    list.setRowHeight(26);
    list.setOutlineThickness(1);
    list.setColour(juce::ListBox::outlineColourId, Colours_::slotEdge);
    list.setColour(juce::ListBox::backgroundColourId, Colours_::slot);
    addAndMakeVisible(list);

    setUpButton(join, "join", true);
    setUpButton(cancel, "cancel", false);
    join.onClick = [this] { go(); };
    cancel.onClick = [this] { closeSheet(); };
    mainButton = &join;

    // The recent section adds 30 px for its title and spacing plus 24 px per row, so three recent
    // servers give 470 + 30 + 72 = 572.
    setSize(500, 470 + (recent.isEmpty() ? 0 : 30 + 24 * recent.size()));
    // Fills the network list at once instead of waiting for the first 700 ms tick.
    refreshServers();
    startTimer(700);
}

JoinDialog::~JoinDialog()
{
    // The timer is stopped and both models are detached first, so neither the timer nor a ListBox
    // calls into the dialog while its members are being destroyed.
    stopTimer();
    list.setModel(nullptr);
    recentList.setModel(nullptr);
}

juce::StringArray JoinDialog::recentServers(const juce::PropertySet& settings)
{
    // Each line is trimmed, and empty ones are dropped. Case-insensitive duplicates are removed,
    // keeping the first, newest one. The result is then cut to five entries.
    auto lines = juce::StringArray::fromLines(settings.getValue(SettingKeys::recentServers));
    lines.trim();
    lines.removeEmptyStrings();
    lines.removeDuplicates(true);
    while (lines.size() > 5)
        lines.remove(lines.size() - 1);
    return lines;
}

void JoinDialog::rememberServer(juce::PropertySet& settings, const juce::String& nameOrCode)
{
    // Each CR and LF becomes a space, so one entry stays one line in the stored newline-separated
    // text.
    const auto entry = nameOrCode.trim().replaceCharacters("\r\n", "  ");
    if (entry.isEmpty())
        return;
    auto lines = recentServers(settings);
    // The match ignores case, so joining "garage" after "Garage" moves the entry to the top with
    // the new spelling instead of adding a second one. The oldest entries beyond five are dropped.
    lines.removeString(entry, true);
    lines.insert(0, entry);
    while (lines.size() > 5)
        lines.remove(lines.size() - 1);
    settings.setValue(SettingKeys::recentServers, lines.joinIntoString("\n"));
}

void JoinDialog::pickRecent(int row)
{
    if (!juce::isPositiveAndBelow(row, recent.size()))
        return;
    server.setText(recent[row], false);
    password.grabKeyboardFocus();
}

void JoinDialog::RecentRows::paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                                              bool selected)
{
    if (!juce::isPositiveAndBelow(row, dialog.recent.size()))
        return;
    if (selected)
        g.fillAll(Colours_::accent.withAlpha((juce::uint8) 0x80));
    const auto& entry = dialog.recent[row];
    // An entry starting with "EN-" gets the link icon as an invite code; any other entry gets the
    // band icon.
    Icons::draw(g, entry.startsWith("EN-") ? "link" : "band",
                juce::Rectangle<float>(6.0f, 4.0f, 18.0f, (float) (height - 8)), Colours_::textDim);
    g.setColour(Colours_::text);
    g.setFont(EnsembloLookAndFeel::font(12.5f, false));
    g.drawText(entry, 32, 0, width - 40, height, juce::Justification::centredLeft, true);
}

void JoinDialog::resized()
{
    auto rows = startRows();
    title->setBounds(rows.take(28));
    text->setBounds(rows.take(34, 6));
    server.setBounds(rows.formRow(*serverLabel, 110, 340));
    password.setBounds(rows.formRow(*passwordLabel, 110, 250));
    playerName.setBounds(rows.formRow(*nameLabel, 110, 250));
    instrument.setBounds(rows.formRow(*instrumentLabel, 110, 180));
    rows.take(4); // 12 px below the last row in all
    if (!recent.isEmpty())
    {
        recentTitle->setBounds(rows.take(20));
        // 24 px per row, matching `setRowHeight(24)`, plus 2 px for the 1 px outline at the top
        // and the bottom.
        recentList.setBounds(rows.take(24 * recent.size() + 2, 8));
    }
    listTitle->setBounds(rows.take(20));
    // The buttons are placed before the network list so that the list can end 10 px above Join.
    placeButtons(join, 110, &cancel, 90);
    list.setBounds(rows.area.withBottom(join.getY() - 10));
}

void JoinDialog::refreshServers()
{
    // Without a callback the list is simply empty.
    auto now = lanServers ? lanServers() : std::vector<ServerAddress> {};
    // Only the names are compared, after the sizes match. A server that keeps its name but changes
    // its address does not refresh the shown list.
    const bool same =
        now.size() == servers.size()
        && std::equal(now.begin(), now.end(), servers.begin(),
                      [](const ServerAddress& a, const ServerAddress& b) { return a.name == b.name; });
    if (same)
        return;
    servers = std::move(now);
    // Counts only real updates, never ticks that changed nothing.
    ++refreshes;
    list.updateContent();
    list.repaint();
}

void JoinDialog::pickServer(int row)
{
    if (row < 0 || row >= (int) servers.size())
        return;
    server.setText(servers[(size_t) row].name, false);
    password.grabKeyboardFocus();
}

void JoinDialog::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) servers.size())
        return;
    const auto& s = servers[(size_t) row];
    if (selected)
        g.fillAll(Colours_::accent.withAlpha((juce::uint8) 0x80));
    Icons::draw(g, "band", juce::Rectangle<float>(6.0f, 4.0f, 18.0f, (float) (height - 8)), Colours_::good);
    g.setColour(Colours_::text);
    g.setFont(EnsembloLookAndFeel::font(13.0f, true));
    // The name gets the width minus 160 px. That leaves room for the address, drawn right-aligned
    // in a 122 px box that starts 130 px from the right edge.
    g.drawText(s.name, 32, 0, width - 160, height, juce::Justification::centredLeft, true);
    g.setColour(Colours_::textFaint);
    g.setFont(EnsembloLookAndFeel::font(11.0f, false));
    g.drawText(s.address, width - 130, 0, 122, height, juce::Justification::centredRight, true);
}

void JoinDialog::go()
{
    JoinRequest r;
    r.text = server.getText().trim();
    // The password is taken exactly as typed; the other fields are trimmed.
    r.password = password.getText();
    r.playerName = playerName.getText().trim();
    r.instrument = instrument.getText().trim();
    // An empty server field is checked before an empty name, and either one stops without closing
    // and focuses that field. The instrument may be empty.
    if (r.text.isEmpty())
    {
        server.grabKeyboardFocus();
        return;
    }
    if (r.playerName.isEmpty())
    {
        playerName.grabKeyboardFocus();
        return;
    }
    settings.setValue(SettingKeys::lastJoinName, r.text);
    settings.setValue(SettingKeys::lastJoinPassword, r.password);
    settings.setValue(SettingKeys::displayName, r.playerName);
    settings.setValue(SettingKeys::instrument, r.instrument);

    // The completion is copied to a local first, so that the call after `closeSheet` does not go
    // through a member of the dialog.
    auto done = completion;
    closeSheet();
    if (done)
        done(r);
}

} // namespace kt
