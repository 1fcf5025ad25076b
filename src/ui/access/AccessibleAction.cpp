// ATK's action interface: what can be pressed, toggled or opened.

#include "ui/access/NodeInstance.h"

namespace kt::access::node
{
namespace
{
std::vector<const ActionKind*> actionsOf(gpointer object)
{
    std::vector<const ActionKind*> out;
    if (auto* h = handlerOf(object))
        for (const auto& kind : actionKinds)
            if (h->getActions().contains(kind.type))
                out.push_back(&kind);
    return out;
}

gboolean doAction(AtkAction* object, gint index)
{
    const auto actions = actionsOf(object);
    if (index < 0 || (size_t) index >= actions.size())
        return FALSE;
    // Later, not inside the screen reader's call: a press may open a window or a menu that runs a
    // loop of its own, and the call's answer must not wait for it.
    juce::Component::SafePointer<juce::Component> target(componentOfInstance(object));
    const auto type = actions[(size_t) index]->type;
    juce::MessageManager::callAsync(
        [target, type]
        {
            if (target != nullptr)
                if (auto* h = target->getAccessibilityHandler())
                    if (target->isEnabled())
                        h->getActions().invoke(type);
        });
    return TRUE;
}

gint getNActions(AtkAction* object)
{
    return (gint) actionsOf(object).size();
}

const gchar* getActionName(AtkAction* object, gint index)
{
    const auto actions = actionsOf(object);
    return index >= 0 && (size_t) index < actions.size() ? actions[(size_t) index]->name : nullptr;
}

const gchar* getActionDescription(AtkAction* object, gint index)
{
    const auto actions = actionsOf(object);
    return index >= 0 && (size_t) index < actions.size() ? actions[(size_t) index]->description : nullptr;
}

const gchar* getKeybinding(AtkAction*, gint)
{
    return nullptr;
}
} // namespace

void initAction(AtkActionIface* iface)
{
    iface->do_action = doAction;
    iface->get_n_actions = getNActions;
    iface->get_name = getActionName;
    iface->get_localized_name = getActionName;
    iface->get_description = getActionDescription;
    iface->get_keybinding = getKeybinding;
}

} // namespace kt::access::node
