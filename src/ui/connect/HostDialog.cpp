/*
 * Builds the host form from stored settings and shows what the chosen player count would take of
 * this computer's upload. On Start hosting it checks the name and password, writes every field
 * back into settings, closes the sheet and passes a HostRequest to the completion. Return, Escape
 * and Cancel follow ConnectSheet's handling, with Return clicking Start hosting.
 */
#include "ui/connect/HostDialog.h"

#include "base/SettingKeys.h"
#include "engine/EngineSettings.h"
#include "ui/connect/PlayerNames.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/settings/UploadEstimate.h"

namespace kt
{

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
    // The server name falls back to one made from the player's display name, which itself falls
    // back to the system's full name.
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
        // A password character of 0 shows the text plainly, and the repaint redraws the field at
        // once.
        password.setPasswordCharacter(showPassword.getToggleState() ? 0 : bullet);
        password.repaint();
    };
    addAndMakeVisible(showPassword);

    playersLabel = &makeLabel("Max players", false);
    maxPlayers.setComponentID("maxPlayers");
    // Each item's ID is its own number, so getSelectedId() is the player count.
    for (int n = 2; n <= 12; ++n)
        maxPlayers.addItem(juce::String(n), n);
    // A stored number out of range shows the nearest one rather than an empty choice.
    maxPlayers.setSelectedId(juce::jlimit(2, 12, settings.getIntValue(SettingKeys::hostMaxMembers, 6)),
                             juce::dontSendNotification);
    addAndMakeVisible(maxPlayers);

    portLabel = &makeLabel("Port (UDP)", false);
    addField(port, "port", juce::String(settings.getIntValue(SettingKeys::hostPort, 47100)));
    // The field takes at most five digits; go() still clamps the value.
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
    // This call runs once here so that the estimate shows before any change of player count.
    showUpload();

    setUpButton(startHosting, "startHosting", true);
    setUpButton(cancel, "cancel", false);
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
    // The show toggle sits 8 px to the right of the password field, which formRow kept to 250 px.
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
    // The per-stream rate comes from the stored encoder settings; when there is none, the label is
    // emptied.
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
    // The port keeps digits only and is clamped to 1024–65535: "80" gives 1024, an empty field
    // gives 0 and so 1024, and "99999" gives 65535.
    r.port = juce::jlimit(1024, 65535, port.getText().retainCharacters("0123456789").getIntValue());
    r.upnp = upnp.getToggleState();

    // An empty name only moves the focus back to its field, and nothing is saved.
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

    // Settings are written only after both checks pass, so a rejected attempt keeps the stored
    // values.
    settings.setValue(SettingKeys::hostServerName, r.name);
    settings.setValue(SettingKeys::lastHostPassword, r.password);
    settings.setValue(SettingKeys::hostMaxMembers, r.maxPlayers);
    settings.setValue(SettingKeys::hostPort, r.port);
    settings.setValue(SettingKeys::hostUPnP, r.upnp);

    // The completion is copied before closeSheet(), because the window owns the sheet and closing
    // it may free the sheet together with its members.
    auto done = completion;
    closeSheet();
    if (done)
        done(r);
}

} // namespace kt
