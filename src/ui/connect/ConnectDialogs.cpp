/*
 * Thin entry points that build the connect sheets and hand them to ModalDialog, which shows each
 * in a window of its own. The create functions return dialogs that are not launched, with
 * completions that do nothing.
 */
#include "ui/connect/ConnectDialogs.h"

#include "engine/AudioEngine.h"
#include "ui/look/ModalDialog.h"

namespace kt
{

juce::StringArray ConnectDialogs::instruments()
{
    return ConnectSheet::instruments();
}

juce::DialogWindow* ConnectDialogs::launch(std::unique_ptr<juce::Component> sheet, const juce::String& title)
{
    return ModalDialog::launch(std::move(sheet), title);
}

juce::DialogWindow* ConnectDialogs::showJoin(AudioEngine& engine, juce::PropertySet& settings,
                                             std::function<void(const JoinRequest&)> completion,
                                             const juce::String& initialText)
{
    // The local-server list is fetched through a lambda that holds the engine by reference, so the
    // engine must outlive the dialog.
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
    // The empty completion leaves go() to validate, save the settings and close, with nothing more
    // happening after.
    return std::make_unique<HostDialog>(settings, [](const HostRequest&) {});
}

std::unique_ptr<JoinDialog> ConnectDialogs::createJoin(AudioEngine& engine, juce::PropertySet& settings,
                                                       const juce::String& text)
{
    return std::make_unique<JoinDialog>(
        settings, [&engine] { return engine.locator.getLanServers(); }, [](const JoinRequest&) {}, text);
}

} // namespace kt
