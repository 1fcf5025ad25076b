#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

/** The program's one command manager, shared by the main component and the strip views.
    Created on first use, destroyed at process exit. Message thread. */
juce::ApplicationCommandManager& getCommandManager();

} // namespace kt
