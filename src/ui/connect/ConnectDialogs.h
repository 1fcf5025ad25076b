#pragma once

#include "discovery/ServerLocator.h"
#include "ui/connect/JamRequests.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kt
{

class AudioEngine;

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

protected:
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

/** The sheet a player joins with: the server (a name, an address or an invite code), password,
    their name and instrument, and the servers seen on the local network, kept current every
    700 ms. */
class JoinDialog : public ConnectSheet, private juce::ListBoxModel, private juce::Timer
{
public:
    using ServerList = std::function<std::vector<ServerAddress>()>;

    JoinDialog(juce::PropertySet& settings, ServerList lanServers,
               std::function<void(const JoinRequest&)> completion, const juce::String& initialText);
    ~JoinDialog() override;

    /** Join: checks the fields, stores them, closes and hands over the request. */
    void go();

    /** Looks at the local network's list and refreshes the shown one when a name changed (the
        700 ms timer calls it). */
    void refreshServers();
    const std::vector<ServerAddress>& shownServers() const { return servers; }
    int listRefreshes() const { return refreshes; }

    /** A click or double-click on a listed server: its name into the server field, the focus to
        the password. */
    void pickServer(int row);

    /** The servers joined last (names or invite codes as typed), newest first, at most five. */
    static juce::StringArray recentServers(const juce::PropertySet& settings);
    /** Puts a server the player has just joined at the top of the recent ones. */
    static void rememberServer(juce::PropertySet& settings, const juce::String& nameOrCode);
    /** A click on a recent server: it goes into the server field, the focus to the password. */
    void pickRecent(int row);

    void resized() override;

    juce::TextEditor server, password, playerName;
    juce::ComboBox instrument;
    juce::ListBox list, recentList;
    juce::TextButton join { "Join" }, cancel { "Cancel" };

private:
    /** The recent servers' rows. */
    struct RecentRows : juce::ListBoxModel
    {
        JoinDialog& dialog;
        explicit RecentRows(JoinDialog& d) : dialog(d) {}
        int getNumRows() override { return dialog.recent.size(); }
        void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemClicked(int row, const juce::MouseEvent&) override { dialog.pickRecent(row); }
    };

    int getNumRows() override { return (int) servers.size(); }
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent&) override { pickServer(row); }
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override { pickServer(row); }
    void timerCallback() override { refreshServers(); }

    juce::PropertySet& settings;
    ServerList lanServers;
    std::function<void(const JoinRequest&)> completion;
    std::vector<ServerAddress> servers;
    juce::StringArray recent;
    RecentRows recentRows { *this };
    int refreshes = 0;
    juce::Label *title, *text, *serverLabel, *passwordLabel, *nameLabel, *instrumentLabel, *listTitle,
        *recentTitle;
};

/** What a host is told once the server runs: how bandmates on the same network join, and the
    invite code for everybody else (or why there is none). */
class InviteSheet : public ConnectSheet
{
public:
    InviteSheet(const juce::String& serverName, const juce::String& code, const juce::String& message,
                bool noPublicAddress);

    void resized() override;

    juce::TextEditor codeField;
    juce::TextButton copy { "Copy Invite Code" }, done { "Done" };

private:
    juce::String code;
    juce::Label *title, *text, *messageLabel;
};

/** The first start's greeting: the player's name and instrument. "Let's Jam" stores them with
    "firstRunDone" and calls `onDone`; closing the window any other way stores nothing. */
class WelcomeSheet : public ConnectSheet
{
public:
    WelcomeSheet(juce::PropertySet& settings, std::function<void()> onDone);

    void letsJam();
    void resized() override;

    juce::TextEditor playerName;
    juce::ComboBox instrument;
    juce::TextButton letsJamButton { "Let's Jam" };

private:
    juce::PropertySet& settings;
    std::function<void()> onDone;
    juce::Label *title, *text, *nameLabel, *instrumentLabel;
};

namespace ConnectDialogs
{
/** The instruments the join dialog and the welcome sheet offer. */
juce::StringArray instruments();

/** Shows a sheet in a modal dialog window of its own, asynchronously: the window owns the sheet,
    Escape closes it, its size is the sheet's. Returns the window. */
juce::DialogWindow* launch(std::unique_ptr<juce::Component> sheet, const juce::String& title);

/** The join dialog for this engine's local-network list, titled "Join". */
juce::DialogWindow* showJoin(AudioEngine& engine, juce::PropertySet& settings,
                             std::function<void(const JoinRequest&)> completion,
                             const juce::String& initialText);

/** The invite sheet, titled "Invite your band". */
juce::DialogWindow* showInvite(const juce::String& serverName, const juce::String& code,
                               const juce::String& message, bool noPublicAddress);

/** Dialogs whose completion does nothing, for pictures of them. */
std::unique_ptr<HostDialog> createHost(juce::PropertySet& settings);
std::unique_ptr<JoinDialog> createJoin(AudioEngine& engine, juce::PropertySet& settings,
                                       const juce::String& text);
} // namespace ConnectDialogs

} // namespace kt
