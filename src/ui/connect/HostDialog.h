#pragma once

#include "ui/connect/ConnectSheet.h"
#include "ui/connect/JamRequests.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kt
{

/** The sheet a host fills in: server name, password, max players, port and UPnP. Its main button
    stores the values and hands a `HostRequest` to the completion after the sheet has closed. */
class HostDialog : public ConnectSheet
{
public:
    HostDialog(juce::PropertySet& settings, std::function<void(const HostRequest&)> completion);

    /** Start Hosting: checks the fields, stores them, closes and hands over the request. */
    void go();

    /** What a band of the chosen size takes of this computer's upload, with the stream the
        settings make (when the player picks another number of players, and at the start). */
    void showUpload();

    void resized() override;

    juce::Label* upload = nullptr;
    juce::TextEditor serverName, password, port;
    juce::TextButton showPassword { "Show" };
    juce::ComboBox maxPlayers;
    juce::ToggleButton upnp { "Open the port on my router automatically (UPnP)" };
    juce::TextButton startHosting { "Start Hosting" }, cancel { "Cancel" };

private:
    juce::PropertySet& settings;
    std::function<void(const HostRequest&)> completion;
    juce::Label *title, *text, *nameLabel, *passwordLabel, *playersLabel, *portLabel;
};

} // namespace kt
