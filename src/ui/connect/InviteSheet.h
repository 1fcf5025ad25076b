#pragma once

#include "ui/connect/ConnectSheet.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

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

} // namespace kt
