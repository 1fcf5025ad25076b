/*
 * Keeps the process's single command manager in a function-local static pointer: getCommandManager
 * creates it on first use, deleteCommandManager destroys it, and invokeCommand sends a command
 * through it.
 */
#include "ui/Commands.h"

namespace kt
{

namespace
{
std::unique_ptr<juce::ApplicationCommandManager>& theManager()
{
    static std::unique_ptr<juce::ApplicationCommandManager> manager;
    return manager;
}
} // namespace

juce::ApplicationCommandManager& getCommandManager()
{
    auto& manager = theManager();
    // After deleteCommandManager, the next call here makes a fresh manager.
    if (manager == nullptr)
        manager = std::make_unique<juce::ApplicationCommandManager>();
    return *manager;
}

void deleteCommandManager()
{
    theManager().reset();
}

void invokeCommand(juce::CommandID id)
{
    juce::ApplicationCommandTarget::InvocationInfo info(id);
    info.invocationMethod = juce::ApplicationCommandTarget::InvocationInfo::direct;
    getCommandManager().invoke(info, true);
}

} // namespace kt
