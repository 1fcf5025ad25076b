/*
 * Holds the program's single command manager, made on the first call.
 */
#include "app/CommandManager.h"

namespace kt
{

juce::ApplicationCommandManager& getCommandManager()
{
    static juce::ApplicationCommandManager manager;
    return manager;
}

} // namespace kt
