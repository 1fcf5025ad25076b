#pragma once

// What an accessible node is as a GObject, and the ways the node and each of its ATK interfaces
// (AccessibleComponent, AccessibleAction, AccessibleValue and AccessibleText) read it. Private to
// ui/access. Message thread.

#include "ui/access/NodeSource.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atk/atk.h>

#include <vector>

namespace kt::access::node
{

// What a node's GObject type carries besides AtkObject and AtkComponent.
enum Interfaces : unsigned
{
    actionInterface = 1,
    valueInterface = 2,
    textInterface = 4,
    editableTextInterface = 8,
    windowInterface = 16,
    allInterfaces = 32
};

struct Instance
{
    AtkObject parent;
    NodeSource* source;
    juce::Component::SafePointer<juce::Component>* component; ///< nullptr for the application's node
    unsigned interfaces;
};

struct Class
{
    AtkObjectClass parent;
};

Instance* instance(gpointer object);
/** The node's component, or nullptr for the application's node and for a node whose component or
    source is gone. */
juce::Component* componentOfInstance(gpointer object);
juce::AccessibilityHandler* handlerOf(gpointer object);
/** True for the application's node. */
bool isRoot(gpointer object);
/** Component::isShowing without a round trip to the X server for every control: whether the
    window is minimised is asked once per 100 ms for each window. */
bool isShowing(juce::Component& c);
/** A text for ATK, which frees it with g_free. */
gchar* copy(const juce::String& s);

/** The components a node contains: the program's windows for the application's node. */
std::vector<juce::Component*> childrenOf(gpointer object);
/** The node of a component, made by the node's source on first use. */
AtkObject* nodeOf(gpointer object, juce::Component* c);
/** The node's parent: the application's node for a window; nullptr for the application's node. */
AtkObject* getParent(AtkObject* object);
/** Where the node's component stands on the screen; empty while it is not showing. */
juce::Rectangle<int> screenBoundsOf(gpointer object);

/** Whether a control without a text interface of its own shows a text (its value as text, or
    its title for a label); a button's "On" or "Off" is told by its checked state instead. */
bool showsText(const juce::AccessibilityHandler& h);
/** The text a component shows through ATK's text interface ("" when it has none). */
juce::String textOf(juce::Component& component);

/** What can be pressed, toggled or opened, and the names ATK gives each. */
struct ActionKind
{
    juce::AccessibilityActionType type;
    const char* name;
    const char* description;
};

inline constexpr ActionKind actionKinds[] = {
    { juce::AccessibilityActionType::press, "click", "Press" },
    { juce::AccessibilityActionType::toggle, "toggle", "Toggle" },
    { juce::AccessibilityActionType::showMenu, "showMenu", "Show the menu" },
};

/** Each fills in the functions of one ATK interface for the node types that carry it. */
void initComponent(AtkComponentIface* iface);
void initAction(AtkActionIface* iface);
void initValue(AtkValueIface* iface);
void initText(AtkTextIface* iface);
void initEditableText(AtkEditableTextIface* iface);

} // namespace kt::access::node
