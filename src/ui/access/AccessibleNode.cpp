/*
 * Defines the ATK node objects: GObject types derived from AtkObject whose instances hold a
 * NodeSource and a SafePointer to a component, and answer ATK's queries from that component's
 * accessibility handler. Each combination of optional interfaces gets its own type, registered the
 * first time it is needed. create records a component's interface mask so fits can later tell
 * whether the node still matches. detach cuts a node off from its source. statesOf builds the
 * state set both for ATK's queries and for the bridge's change checks.
 */
#include "AccessibleNode.h"

#include "ui/access/NodeInstance.h"

#include <algorithm>
#include <iterator>

namespace kt::access
{
namespace node
{
namespace
{
// ---- AtkObject

AtkRole roleOf(juce::Component& c, const juce::AccessibilityHandler& h)
{
    using R = juce::AccessibilityRole;
    switch (h.getRole())
    {
    // A checkable button is shown as a toggle button; any other button is a push button.
    case R::button:
        // a button that stays on or off (mute, solo, the click) is a toggle to the listener
        return h.getCurrentState().isCheckable() ? ATK_ROLE_TOGGLE_BUTTON : ATK_ROLE_PUSH_BUTTON;
    case R::toggleButton:
        return ATK_ROLE_TOGGLE_BUTTON;
    case R::radioButton:
        return ATK_ROLE_RADIO_BUTTON;
    case R::comboBox:
        return ATK_ROLE_COMBO_BOX;
    case R::image:
        return ATK_ROLE_IMAGE;
    case R::slider:
        return ATK_ROLE_SLIDER;
    case R::label:
        return ATK_ROLE_LABEL;
    case R::staticText:
        return ATK_ROLE_STATIC;
    case R::editableText:
        // Protected text takes priority, then a multi-line TextEditor; anything else is a
        // single-line entry.
        if (auto* text = h.getTextInterface(); text != nullptr && text->isDisplayingProtectedText())
            return ATK_ROLE_PASSWORD_TEXT;
        if (auto* editor = dynamic_cast<juce::TextEditor*>(&c); editor != nullptr && editor->isMultiLine())
            return ATK_ROLE_TEXT;
        return ATK_ROLE_ENTRY;
    case R::menuItem:
        return ATK_ROLE_MENU_ITEM;
    case R::menuBar:
        return ATK_ROLE_MENU_BAR;
    case R::popupMenu:
        return ATK_ROLE_MENU;
    case R::table:
        return ATK_ROLE_TABLE;
    case R::tableHeader:
        return ATK_ROLE_TABLE_COLUMN_HEADER;
    case R::column:
        return ATK_ROLE_COLUMN_HEADER;
    case R::row:
        return ATK_ROLE_TABLE_ROW;
    case R::cell:
        return ATK_ROLE_TABLE_CELL;
    case R::hyperlink:
        return ATK_ROLE_LINK;
    case R::list:
        return ATK_ROLE_LIST;
    case R::listItem:
        return ATK_ROLE_LIST_ITEM;
    case R::tree:
        return ATK_ROLE_TREE;
    case R::treeItem:
        return ATK_ROLE_TREE_ITEM;
    case R::progressBar:
        return ATK_ROLE_PROGRESS_BAR;
    case R::group:
        return ATK_ROLE_PANEL;
    case R::dialogWindow:
        // An AlertWindow is reported as an alert whether its handler calls it a dialog or a
        // window.
        return dynamic_cast<juce::AlertWindow*>(&c) != nullptr ? ATK_ROLE_ALERT : ATK_ROLE_DIALOG;
    case R::window:
        return dynamic_cast<juce::AlertWindow*>(&c) != nullptr ? ATK_ROLE_ALERT : ATK_ROLE_FRAME;
    case R::scrollBar:
        return ATK_ROLE_SCROLL_BAR;
    case R::tooltip:
        return ATK_ROLE_TOOL_TIP;
    case R::splashScreen:
        return ATK_ROLE_WINDOW;
    case R::ignored:
        return ATK_ROLE_FILLER;
    case R::unspecified:
        break;
    }
    // Roles without a mapping fall back to a window for desktop components and a panel otherwise.
    return c.isOnDesktop() ? ATK_ROLE_WINDOW : ATK_ROLE_PANEL;
}

bool takesInput(juce::AccessibilityRole role)
{
    using R = juce::AccessibilityRole;
    // Only these roles borrow the preceding label's text as their name.
    return role == R::editableText || role == R::comboBox || role == R::slider;
}

/** The text of the label just before a field that has no title of its own: dialogs put the label
    of a field in front of it ("Server name", then the field), as a sighted user reads them. */
juce::String labelBefore(AtkObject* object)
{
    // The component must have a previous sibling that is a label. Children of the root, which are
    // windows, are never searched.
    auto* c = componentOfInstance(object);
    auto* parent = getParent(object);
    if (c == nullptr || parent == nullptr || isRoot(parent))
        return {};
    const auto siblings = childrenOf(parent);
    const auto it = std::find(siblings.begin(), siblings.end(), c);
    if (it == siblings.end() || it == siblings.begin())
        return {};
    if (auto* h = (*std::prev(it))->getAccessibilityHandler();
        h != nullptr && h->getRole() == juce::AccessibilityRole::label)
        return h->getTitle().upToLastOccurrenceOf(":", false, false).trim();
    return {};
}

const gchar* getName(AtkObject* object)
{
    juce::String name;
    // The root takes the application's name, with a fixed fallback when no application instance
    // exists.
    if (isRoot(object))
        name = juce::JUCEApplicationBase::getInstance() != nullptr
                   ? juce::JUCEApplicationBase::getInstance()->getApplicationName()
                   : juce::String("Ensemblo");
    else if (auto* h = handlerOf(object))
    {
        // the title the program gave the control, before what the control shows (a label's
        // handler names it by its text: "0.0" says less than "Level - Lead Vox")
        name = h->getComponent().getTitle();
        // The order of sources is: the component's title, the preceding label for input roles, the
        // handler's title, the text for labels and static text, and finally the component's name
        // for desktop windows.
        if (name.isEmpty() && takesInput(h->getRole()))
            name = labelBefore(object);
        if (name.isEmpty())
            name = h->getTitle();
        const auto role = h->getRole();
        if (name.isEmpty()
            && (role == juce::AccessibilityRole::label || role == juce::AccessibilityRole::staticText))
            name = AccessibleNode::textOf(h->getComponent());
        if (name.isEmpty() && h->getComponent().isOnDesktop())
            name = h->getComponent().getName();
    }
    // ATK hands out the name without a copy: keep it on the object until it is asked again
    g_object_set_data_full(G_OBJECT(object), "ensemblo-name", copy(name), g_free);
    // Replacing the data frees the previous string, so a returned pointer stays valid only until
    // the next getName on the same object.
    return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "ensemblo-name"));
}

const gchar* getDescription(AtkObject* object)
{
    juce::String text;
    if (auto* h = handlerOf(object))
    {
        text = h->getDescription();
        if (text.isEmpty())
            text = h->getHelp();
        // A description that only repeats the title is dropped, so it is not read out twice.
        if (text == h->getTitle())
            text = {};
    }
    g_object_set_data_full(G_OBJECT(object), "ensemblo-description", copy(text), g_free);
    return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "ensemblo-description"));
}

gint getNChildren(AtkObject* object)
{
    return (gint) childrenOf(object).size();
}

AtkObject* refChild(AtkObject* object, gint index)
{
    const auto children = childrenOf(object);
    if (index < 0 || (size_t) index >= children.size())
        return nullptr;
    // ref_child must hand back a reference that the caller then releases, so the node is reffed
    // before it is returned.
    auto* child = nodeOf(object, children[(size_t) index]);
    return child != nullptr ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

gint getIndexInParent(AtkObject* object)
{
    // The root, a node whose parent is gone, and a component that its parent no longer lists all
    // give -1.
    if (isRoot(object))
        return -1;
    auto* parent = getParent(object);
    auto* c = componentOfInstance(object);
    if (parent == nullptr || c == nullptr)
        return -1;
    const auto siblings = childrenOf(parent);
    const auto it = std::find(siblings.begin(), siblings.end(), c);
    return it == siblings.end() ? -1 : (gint) (it - siblings.begin());
}

AtkRole getRole(AtkObject* object)
{
    if (isRoot(object))
        return ATK_ROLE_APPLICATION;
    if (auto* h = handlerOf(object))
        return roleOf(h->getComponent(), *h);
    return ATK_ROLE_UNKNOWN;
}

AtkStateSet* refStateSet(AtkObject* object)
{
    return AccessibleNode::statesOf(object);
}

AtkAttributeSet* getAttributes(AtkObject* object)
{
    AtkAttributeSet* set = nullptr;
    // Only a component with a non-empty ID gets an attribute; otherwise the list is empty.
    if (auto* c = componentOfInstance(object); c != nullptr && c->getComponentID().isNotEmpty())
    {
        // Allocated with GLib, so ATK's attribute-set free can release the name, the value and the
        // node.
        auto* a = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
        a->name = g_strdup("id");
        a->value = copy(c->getComponentID());
        set = g_slist_append(set, a);
    }
    return set;
}

// ---- the GObject types

gpointer parentClass = nullptr;

void finalize(GObject* object)
{
    // Deletes the SafePointer allocated in create. The root's pointer is null, which delete
    // accepts.
    delete instance(object)->component;
    instance(object)->component = nullptr;
    // The parent class's finalize must still run to release the AtkObject part.
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer)
{
    parentClass = g_type_class_peek_parent(klass);
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = getName;
    atk->get_description = getDescription;
    atk->get_parent = getParent;
    atk->get_n_children = getNChildren;
    atk->ref_child = refChild;
    atk->get_index_in_parent = getIndexInParent;
    atk->get_role = getRole;
    atk->ref_state_set = refStateSet;
    atk->get_attributes = getAttributes;
}

GType baseType()
{
    // Registered once, on first call. The component interface is added here, so every node, the
    // root included, has it.
    static const GType type = []
    {
        const GType t = g_type_register_static_simple(ATK_TYPE_OBJECT, "EnsembloAccessible", sizeof(Class),
                                                      classInit, sizeof(Instance), nullptr, GTypeFlags(0));
        const GInterfaceInfo component { [](gpointer iface, gpointer)
                                         { initComponent(static_cast<AtkComponentIface*>(iface)); },
                                         nullptr, nullptr };
        g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
        return t;
    }();
    return type;
}

/** The node type with these interfaces, registered on first use. */
GType typeFor(unsigned interfaces)
{
    // A cache indexed by interface mask; an empty slot means that combination has not been
    // registered yet.
    static GType types[allInterfaces] {};
    if (interfaces == 0)
        return baseType();
    if (types[interfaces] != 0)
        return types[interfaces];
    // The mask is part of the type name, because GLib requires a distinct name for each registered
    // type.
    const auto name = "EnsembloAccessible" + juce::String(interfaces);
    const GType t = g_type_register_static_simple(baseType(), name.toRawUTF8(), sizeof(Class), nullptr,
                                                  sizeof(Instance), nullptr, GTypeFlags(0));
    const auto add = [t](GType iface, GInterfaceInitFunc init)
    {
        const GInterfaceInfo info { init, nullptr, nullptr };
        g_type_add_interface_static(t, iface, &info);
    };
    if (interfaces & actionInterface)
        add(ATK_TYPE_ACTION, [](gpointer i, gpointer) { initAction(static_cast<AtkActionIface*>(i)); });
    if (interfaces & valueInterface)
        add(ATK_TYPE_VALUE, [](gpointer i, gpointer) { initValue(static_cast<AtkValueIface*>(i)); });
    if (interfaces & textInterface)
        add(ATK_TYPE_TEXT, [](gpointer i, gpointer) { initText(static_cast<AtkTextIface*>(i)); });
    if (interfaces & editableTextInterface)
        add(ATK_TYPE_EDITABLE_TEXT,
            [](gpointer i, gpointer) { initEditableText(static_cast<AtkEditableTextIface*>(i)); });
    // AtkWindow has no methods to fill in; it is added so the node can emit the create and destroy
    // signals.
    if (interfaces & windowInterface)
        add(ATK_TYPE_WINDOW, [](gpointer, gpointer) {}); // its signals only
    types[interfaces] = t;
    return t;
}

unsigned interfacesFor(juce::Component& c)
{
    auto* h = c.getAccessibilityHandler();
    if (h == nullptr)
        return 0;
    unsigned mask = 0;
    // Any one known action is enough for the action interface, which then lists only the actions
    // the handler has.
    for (const auto& kind : actionKinds)
        if (h->getActions().contains(kind.type))
            mask |= actionInterface;
    auto* value = h->getValueInterface();
    // A value with a valid range is numeric and gets the value interface; other values can still
    // show as text.
    const bool numeric = value != nullptr && value->getRange().isValid();
    if (numeric)
        mask |= valueInterface;
    if (auto* text = h->getTextInterface())
        mask |= textInterface | (text->isReadOnly() ? 0u : (unsigned) editableTextInterface);
    else if (showsText(*h))
        mask |=
            textInterface
            | (value == nullptr || numeric || value->isReadOnly() ? 0u : (unsigned) editableTextInterface);
    if (c.isOnDesktop())
        mask |= windowInterface;
    return mask;
}

bool isActiveWindow(juce::Component& c)
{
    // A TopLevelWindow knows whether it is active; any other desktop component asks whether its
    // peer has the focus.
    if (auto* w = dynamic_cast<juce::TopLevelWindow*>(&c))
        return w->isActiveWindow();
    auto* peer = c.getPeer();
    return peer != nullptr && peer->isFocused();
}
} // namespace
} // namespace node

namespace AccessibleNode
{
using namespace node;

AtkObject* createRoot(NodeSource& source)
{
    // The root has no component and reports an empty state set.
    auto* object = ATK_OBJECT(g_object_new(baseType(), nullptr));
    instance(object)->source = &source;
    instance(object)->component = nullptr;
    return object;
}

AtkObject* create(NodeSource& source, juce::Component& component)
{
    const auto interfaces = interfacesFor(component);
    auto* object = ATK_OBJECT(g_object_new(typeFor(interfaces), nullptr));
    instance(object)->source = &source;
    instance(object)->component = new juce::Component::SafePointer<juce::Component>(&component);
    // The mask is stored so statesOf can mark editable nodes and fits can compare masks later.
    instance(object)->interfaces = interfaces;
    if (component.getComponentID().isNotEmpty())
        atk_object_set_accessible_id(object, component.getComponentID().toRawUTF8());
    return object;
}

juce::Component* componentOf(AtkObject* node)
{
    return componentOfInstance(node);
}

void detach(AtkObject* node)
{
    // After this the node no longer reaches its source, which the caller is about to destroy.
    instance(node)->source = nullptr;
}

bool fits(AtkObject* node, juce::Component& component)
{
    // A component whose handler gained or lost a capability no longer fits the type its node was
    // made with.
    return instance(node)->interfaces == interfacesFor(component);
}

juce::String textOf(juce::Component& component)
{
    return node::textOf(component);
}

AtkStateSet* statesOf(AtkObject* node)
{
    // The caller owns the returned set: ATK's ref_state_set passes it on, and stateBits releases
    // it.
    auto* set = atk_state_set_new();
    if (isRoot(node))
        return set;
    auto* h = handlerOf(node);
    if (h == nullptr)
    {
        // A node whose component or handler is gone reports only DEFUNCT.
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    auto& c = h->getComponent();
    const auto state = h->getCurrentState();
    const auto add = [set](bool yes, AtkStateType type)
    {
        if (yes)
            atk_state_set_add_state(set, type);
    };
    add(c.isEnabled(), ATK_STATE_ENABLED);
    add(c.isEnabled(), ATK_STATE_SENSITIVE);
    add(c.isVisible(), ATK_STATE_VISIBLE);
    add(isShowing(c), ATK_STATE_SHOWING);
    add(state.isFocusable(), ATK_STATE_FOCUSABLE);
    add(state.isFocused(), ATK_STATE_FOCUSED);
    add(state.isCheckable(), ATK_STATE_CHECKABLE);
    add(state.isChecked(), ATK_STATE_CHECKED);
    // PRESSED is set only for a checked toggleButton role; a checkable plain button shows as
    // CHECKED alone.
    add(state.isChecked() && h->getRole() == juce::AccessibilityRole::toggleButton, ATK_STATE_PRESSED);
    add(state.isSelectable(), ATK_STATE_SELECTABLE);
    add(state.isSelected(), ATK_STATE_SELECTED);
    add(state.isMultiSelectable(), ATK_STATE_MULTISELECTABLE);
    add(state.isExpandable(), ATK_STATE_EXPANDABLE);
    add(state.isExpanded(), ATK_STATE_EXPANDED);
    add(state.isCollapsed(), ATK_STATE_COLLAPSED);
    const auto interfaces = instance(node)->interfaces;
    add((interfaces & editableTextInterface) != 0, ATK_STATE_EDITABLE);
    if (auto* editor = dynamic_cast<juce::TextEditor*>(&c))
        add(true, editor->isMultiLine() ? ATK_STATE_MULTI_LINE : ATK_STATE_SINGLE_LINE);
    if (auto* v = h->getValueInterface())
        add(v->isReadOnly(), ATK_STATE_READ_ONLY);
    if (h->getRole() == juce::AccessibilityRole::slider)
    {
        // Orientation comes from the shape: a 20 × 120 slider is vertical, and a square one counts
        // as horizontal.
        const bool vertical = c.getHeight() > c.getWidth();
        add(vertical, ATK_STATE_VERTICAL);
        add(!vertical, ATK_STATE_HORIZONTAL);
    }
    if (c.isOnDesktop())
    {
        // ACTIVE and MODAL are reported only for windows, that is, components placed directly on
        // the desktop.
        add(isActiveWindow(c), ATK_STATE_ACTIVE);
        add(c.isCurrentlyModal(false), ATK_STATE_MODAL);
    }
    return set;
}
} // namespace AccessibleNode

} // namespace kt::access
