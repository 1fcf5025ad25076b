#include "ui/connect/ConnectDialogs.h"

#include "base/SettingKeys.h"
#include "engine/AudioEngine.h"
#include "ui/connect/PlayerNames.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Icons.h"
#include "ui/look/ModalDialog.h"
#include "ui/look/OwnFontLabel.h"
#include "ui/look/Palette.h"
#include "ui/settings/UploadEstimate.h"

namespace kt
{
namespace
{
constexpr juce::juce_wchar bullet = 0x2022;

void setUpButton(juce::Component& parent, juce::Button& button, const juce::String& id, bool main)
{
    button.setComponentID(id);
    if (main)
        button.setColour(juce::TextButton::buttonColourId, Colours_::accent);
    parent.addAndMakeVisible(button);
}

void setUpInstrumentChoice(juce::Component& parent, juce::ComboBox& choice, const juce::String& text)
{
    choice.setComponentID("instrument");
    choice.setEditableText(true);
    choice.addItemList(ConnectDialogs::instruments(), 1);
    choice.setText(text, juce::dontSendNotification);
    parent.addAndMakeVisible(choice);
}
} // namespace

// ---------------------------------------------------------------------------------------------

juce::Label& ConnectSheet::makeLabel(const juce::String& text, bool bold)
{
    auto* label = labels.add(new OwnFontLabel({}, text));
    label->setFont(EnsembloLookAndFeel::font(bold ? 18.0f : 12.5f, bold));
    label->setColour(juce::Label::textColourId, bold ? Colours_::text : Colours_::textDim);
    label->setJustificationType(juce::Justification::centredLeft);
    label->setBorderSize({ 0, 0, 0, 0 });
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
    field.setSelectAllWhenFocused(true);
    field.setJustification(juce::Justification::centredLeft);
    // a single-line field keeps Return to itself: it passes it on to the main button
    field.onReturnKey = [this]
    {
        if (mainButton != nullptr)
            mainButton->triggerClick();
    };
    // and Escape closes the sheet, as it does wherever else the keyboard is in it
    field.onEscapeKey = [this] { closeSheet(); };
    addAndMakeVisible(field);
}

juce::Rectangle<int> ConnectSheet::Rows::take(int height, int gapAfter)
{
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
    if (mainButton != nullptr && key.getKeyCode() == juce::KeyPress::returnKey
        && !key.getModifiers().isAnyModifierKeyDown())
    {
        mainButton->triggerClick();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

HostDialog::HostDialog(juce::PropertySet& s, std::function<void(const HostRequest&)> done)
    : settings(s), completion(std::move(done))
{
    title = &makeLabel("Host a Jam", true);
    text = &makeLabel(
        "Your bandmates join with the server name and password. Your computer acts as the server - "
        "a wired connection gives the tightest timing.",
        false);
    text->setJustificationType(juce::Justification::topLeft);

    nameLabel = &makeLabel("Server name", false);
    const auto player = settings.getValue(SettingKeys::displayName, PlayerNames::systemFullName());
    addField(serverName, "serverName",
             settings.getValue(SettingKeys::hostServerName, PlayerNames::serverNameFor(player)));

    passwordLabel = &makeLabel("Password", false);
    addField(password, "password", settings.getValue(SettingKeys::lastHostPassword));
    password.setPasswordCharacter(bullet);
    showPassword.setComponentID("showPassword");
    showPassword.setClickingTogglesState(true);
    showPassword.onClick = [this]
    {
        password.setPasswordCharacter(showPassword.getToggleState() ? 0 : bullet);
        password.repaint();
    };
    addAndMakeVisible(showPassword);

    playersLabel = &makeLabel("Max players", false);
    maxPlayers.setComponentID("maxPlayers");
    for (int n = 2; n <= 12; ++n)
        maxPlayers.addItem(juce::String(n), n);
    // A stored number out of range shows the nearest one rather than an empty choice.
    maxPlayers.setSelectedId(juce::jlimit(2, 12, settings.getIntValue(SettingKeys::hostMaxMembers, 6)),
                             juce::dontSendNotification);
    addAndMakeVisible(maxPlayers);

    portLabel = &makeLabel("Port (UDP)", false);
    addField(port, "port", juce::String(settings.getIntValue(SettingKeys::hostPort, 47100)));
    port.setInputRestrictions(5, "0123456789");

    upnp.setComponentID("upnp");
    upnp.setToggleState(settings.getBoolValue(SettingKeys::hostUPnP, true), juce::dontSendNotification);
    addAndMakeVisible(upnp);

    // what the band will take of this computer's upload, for the number of players chosen
    upload = &makeLabel({}, false);
    upload->setComponentID("bandUpload");
    upload->setFont(EnsembloLookAndFeel::font(11.5f, false));
    upload->setJustificationType(juce::Justification::topLeft);
    maxPlayers.onChange = [this] { showUpload(); };
    showUpload();

    setUpButton(*this, startHosting, "startHosting", true);
    setUpButton(*this, cancel, "cancel", false);
    startHosting.onClick = [this] { go(); };
    cancel.onClick = [this] { closeSheet(); };
    mainButton = &startHosting;

    setSize(480, 360);
}

void HostDialog::resized()
{
    auto rows = startRows();
    title->setBounds(rows.take(28));
    text->setBounds(rows.take(40, 8));
    serverName.setBounds(rows.formRow(*nameLabel, 110, 320));
    auto field = rows.formRow(*passwordLabel, 110, 250);
    password.setBounds(field);
    showPassword.setBounds(field.getRight() + 8, field.getY(), 70, field.getHeight());
    maxPlayers.setBounds(rows.formRow(*playersLabel, 110, 80));
    port.setBounds(rows.formRow(*portLabel, 110, 80));
    upnp.setBounds(130, rows.take(26).getY(), getWidth() - 154, 26);
    upload->setBounds(rows.take(34, 0).withTrimmedTop(4));
    placeButtons(startHosting, 130, &cancel, 90);
}

void HostDialog::showUpload()
{
    const auto net = NetworkSettings::read(settings);
    const auto k = UploadEstimate::streamKbps(net.encoder.codec, net.encoder.channels,
                                              net.encoder.frameSamples, net.encoder.bitrate);
    upload->setText(k ? UploadEstimate::bandNeeds(maxPlayers.getSelectedId(), *k) : juce::String(),
                    juce::dontSendNotification);
}

void HostDialog::go()
{
    HostRequest r;
    r.name = serverName.getText().trim();
    r.password = password.getText();
    r.maxPlayers = maxPlayers.getSelectedId();
    r.port = juce::jlimit(1024, 65535, port.getText().retainCharacters("0123456789").getIntValue());
    r.upnp = upnp.getToggleState();

    if (r.name.isEmpty())
    {
        serverName.grabKeyboardFocus();
        return;
    }
    if (r.password.isEmpty())
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Password needed",
                                               "Choose a password so only your band can join.");
        return;
    }

    settings.setValue(SettingKeys::hostServerName, r.name);
    settings.setValue(SettingKeys::lastHostPassword, r.password);
    settings.setValue(SettingKeys::hostMaxMembers, r.maxPlayers);
    settings.setValue(SettingKeys::hostPort, r.port);
    settings.setValue(SettingKeys::hostUPnP, r.upnp);

    auto done = completion;
    closeSheet();
    if (done)
        done(r);
}

// ---------------------------------------------------------------------------------------------

JoinDialog::JoinDialog(juce::PropertySet& s, ServerList lan, std::function<void(const JoinRequest&)> done,
                       const juce::String& initialText)
    : settings(s), lanServers(std::move(lan)), completion(std::move(done))
{
    title = &makeLabel("Join a Jam", true);
    text = &makeLabel("Type the server name your bandmate gave you, or paste their invite code (EN-...).",
                      false);
    text->setJustificationType(juce::Justification::topLeft);

    serverLabel = &makeLabel("Server name", false);
    addField(server, "server",
             initialText.isNotEmpty() ? initialText : settings.getValue(SettingKeys::lastJoinName));
    server.setTextToShowWhenEmpty("e.g. Garage Practice  or  EN-R2FyYWdl...", Colours_::textFaint);

    passwordLabel = &makeLabel("Password", false);
    addField(password, "password", settings.getValue(SettingKeys::lastJoinPassword));
    password.setPasswordCharacter(bullet);

    nameLabel = &makeLabel("Your name", false);
    addField(playerName, "playerName",
             settings.getValue(SettingKeys::displayName, PlayerNames::systemFullName()));

    instrumentLabel = &makeLabel("You play", false);
    setUpInstrumentChoice(*this, instrument, settings.getValue(SettingKeys::instrument, "Guitar"));

    // the servers joined last, above the local network's
    recent = recentServers(settings);
    recentTitle = &makeLabel("Recent", false);
    recentTitle->setVisible(!recent.isEmpty());
    recentList.setComponentID("recentServers");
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

    setUpButton(*this, join, "join", true);
    setUpButton(*this, cancel, "cancel", false);
    join.onClick = [this] { go(); };
    cancel.onClick = [this] { closeSheet(); };
    mainButton = &join;

    setSize(500, 470 + (recent.isEmpty() ? 0 : 30 + 24 * recent.size()));
    refreshServers();
    startTimer(700);
}

JoinDialog::~JoinDialog()
{
    stopTimer();
    list.setModel(nullptr);
    recentList.setModel(nullptr);
}

juce::StringArray JoinDialog::recentServers(const juce::PropertySet& settings)
{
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
    const auto entry = nameOrCode.trim().replaceCharacters("\r\n", "  ");
    if (entry.isEmpty())
        return;
    auto lines = recentServers(settings);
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
        recentList.setBounds(rows.take(24 * recent.size() + 2, 8));
    }
    listTitle->setBounds(rows.take(20));
    placeButtons(join, 110, &cancel, 90);
    list.setBounds(rows.area.withBottom(join.getY() - 10));
}

void JoinDialog::refreshServers()
{
    auto now = lanServers ? lanServers() : std::vector<ServerAddress> {};
    const bool same =
        now.size() == servers.size()
        && std::equal(now.begin(), now.end(), servers.begin(),
                      [](const ServerAddress& a, const ServerAddress& b) { return a.name == b.name; });
    if (same)
        return;
    servers = std::move(now);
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
    g.drawText(s.name, 32, 0, width - 160, height, juce::Justification::centredLeft, true);
    g.setColour(Colours_::textFaint);
    g.setFont(EnsembloLookAndFeel::font(11.0f, false));
    g.drawText(s.address, width - 130, 0, 122, height, juce::Justification::centredRight, true);
}

void JoinDialog::go()
{
    JoinRequest r;
    r.text = server.getText().trim();
    r.password = password.getText();
    r.playerName = playerName.getText().trim();
    r.instrument = instrument.getText().trim();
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

    auto done = completion;
    closeSheet();
    if (done)
        done(r);
}

// ---------------------------------------------------------------------------------------------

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
    addChildComponent(codeField);

    copy.setComponentID("copyInviteCode");
    copy.setColour(juce::TextButton::buttonColourId, Colours_::accent);
    copy.onClick = [this]
    {
        juce::SystemClipboard::copyTextToClipboard(code);
        copy.setButtonText("Copied!");
    };
    addChildComponent(copy);
    codeField.setVisible(!noPublicAddress);
    copy.setVisible(!noPublicAddress);

    messageLabel = &makeLabel(message, false);
    messageLabel->setFont(EnsembloLookAndFeel::font(11.5f, false));
    messageLabel->setJustificationType(juce::Justification::topLeft);

    setUpButton(*this, done, "done", false);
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
    messageLabel->setBounds(rows.area.withHeight(juce::jmin(60, done.getY() - rows.area.getY())));
}

// ---------------------------------------------------------------------------------------------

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
    addField(playerName, "playerName", PlayerNames::systemFullName());
    instrumentLabel = &makeLabel("You play", false);
    setUpInstrumentChoice(*this, instrument, "Guitar");

    setUpButton(*this, letsJamButton, "letsJam", true);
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
    settings.setValue(SettingKeys::displayName, playerName.getText().trim());
    settings.setValue(SettingKeys::instrument, instrument.getText().trim());
    settings.setValue(SettingKeys::firstRunDone, true);
    auto done = onDone;
    closeSheet();
    if (done)
        done();
}

// ---------------------------------------------------------------------------------------------

juce::StringArray ConnectDialogs::instruments()
{
    return { "Guitar", "Bass", "Drums", "Keys", "Vocals", "Synth", "Horns", "Percussion" };
}

juce::DialogWindow* ConnectDialogs::launch(std::unique_ptr<juce::Component> sheet, const juce::String& title)
{
    return ModalDialog::launch(std::move(sheet), title);
}

juce::DialogWindow* ConnectDialogs::showJoin(AudioEngine& engine, juce::PropertySet& settings,
                                             std::function<void(const JoinRequest&)> completion,
                                             const juce::String& initialText)
{
    return launch(std::make_unique<JoinDialog>(
                      settings, [&engine] { return engine.locator.getLanServers(); }, std::move(completion),
                      initialText),
                  "Join");
}

juce::DialogWindow* ConnectDialogs::showInvite(const juce::String& serverName, const juce::String& code,
                                               const juce::String& message, bool noPublicAddress)
{
    return launch(std::make_unique<InviteSheet>(serverName, code, message, noPublicAddress),
                  "Invite your band");
}

std::unique_ptr<HostDialog> ConnectDialogs::createHost(juce::PropertySet& settings)
{
    return std::make_unique<HostDialog>(settings, [](const HostRequest&) {});
}

std::unique_ptr<JoinDialog> ConnectDialogs::createJoin(AudioEngine& engine, juce::PropertySet& settings,
                                                       const juce::String& text)
{
    return std::make_unique<JoinDialog>(
        settings, [&engine] { return engine.locator.getLanServers(); }, [](const JoinRequest&) {}, text);
}

} // namespace kt
