#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atk/atk.h>

#include <vector>

namespace kt::access
{

/**
    What the accessibility tree needs from its owner: the application's own node, the windows of the
    program that are on the screen, and the node of a component (made on first use). Implemented by
    `AccessibilityBridge`. Message thread.
*/
class NodeSource
{
public:
    virtual ~NodeSource() = default;

    virtual AtkObject* rootNode() = 0;
    /** The program's windows on the screen, front of the list first. */
    virtual std::vector<juce::Component*> windows() = 0;
    /** The node of a component that has an accessibility handler (not referenced for the caller). */
    virtual AtkObject* nodeFor(juce::Component* component) = 0;
};

} // namespace kt::access
