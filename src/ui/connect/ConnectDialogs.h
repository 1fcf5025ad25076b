#pragma once

#include "ui/connect/HostDialog.h"
#include "ui/connect/InviteSheet.h"
#include "ui/connect/JoinDialog.h"
#include "ui/connect/WelcomeSheet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kt
{

class AudioEngine;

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
