#pragma once

#include "ui/access/NodeSource.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atk/atk.h>

namespace kt::access
{

/**
    One object of the ATK tree: the application itself, or a component that has a
    `juce::AccessibilityHandler`. Everything it answers (role, name, states, children, actions,
    value, text) is read from the component's handler when it is asked; a node whose component is
    gone answers as defunct. Message thread.
*/
namespace AccessibleNode
{
/** The node of the application (role application, named after the program). */
AtkObject* createRoot(NodeSource& source);

/** A new node for a component (one reference, for the caller). Its GObject type carries the ATK
    interfaces the component's handler has: action, value, text, editable text, window. */
AtkObject* create(NodeSource& source, juce::Component& component);

/** The component of a node, or nullptr for the root and for a node whose component is gone. */
juce::Component* componentOf(AtkObject* node);

/** Forgets the source: the node answers as defunct from now on. */
void detach(AtkObject* node);

/** True when the node's type was made for this component's handler as it is now (a label that
    became editable needs a new node). */
bool fits(AtkObject* node, juce::Component& component);

/** The text the node shows through ATK's text interface ("" when it has none). */
juce::String textOf(juce::Component& component);

/** The current states as an ATK state set (a new set; the caller unreferences it). */
AtkStateSet* statesOf(AtkObject* node);
} // namespace AccessibleNode

} // namespace kt::access
