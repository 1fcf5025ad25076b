#pragma once

#include "discovery/ServerLocator.h"
#include "ui/connect/ConnectSheet.h"
#include "ui/connect/JamRequests.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kt
{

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

} // namespace kt
