/*
 * Holds the helpers through which a node's GObject instance reaches its component, handler, parent
 * and children, shared by the code behind each ATK interface. Each node's memory is read as an
 * Instance struct: a source pointer and a SafePointer to the component decide what it answers. A
 * cleared source or a deleted component makes every lookup return nullptr or empty. Parents and
 * children are found through the NodeSource, which makes their nodes on first use, and the
 * application's node lists the source's windows as its children.
 */
#include "ui/access/NodeInstance.h"

#include <map>

namespace kt::access::node
{

// The cast holds only because Instance starts with its AtkObject and the object passed in is one
// of these nodes.
Instance* instance(gpointer object)
{
    return reinterpret_cast<Instance*>(object);
}

juce::Component* componentOfInstance(gpointer object)
{
    auto* self = instance(object);
    // Both the source and the SafePointer are checked, so a detached node and a node whose
    // component was deleted both give nullptr.
    return self->source != nullptr && self->component != nullptr ? self->component->getComponent() : nullptr;
}

juce::AccessibilityHandler* handlerOf(gpointer object)
{
    if (auto* c = componentOfInstance(object))
        return c->getAccessibilityHandler();
    return nullptr;
}

bool isRoot(gpointer object)
{
    return instance(object)->component == nullptr;
}

bool isShowing(juce::Component& c)
{
    juce::Component* top = &c;
    // Any hidden ancestor hides the component; the walk leaves top at the outermost component,
    // whose peer stands for the window.
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        if (!p->isVisible())
            return false;
        top = p;
    }
    auto* peer = top->getPeer();
    if (peer == nullptr)
        return false;
    // Keeps, for each peer, when it was last asked and whether it was minimised; a new entry has
    // time 0.0, so it is asked at once.
    static std::map<juce::ComponentPeer*, std::pair<double, bool>> minimised;
    if (minimised.size() > 64)
        minimised.clear(); // windows come and go; their peers' addresses are all this holds
    const double now = juce::Time::getMillisecondCounterHiRes();
    auto& known = minimised[peer];
    // A cached answer is reused for 100 ms, then asked again.
    if (known.first == 0.0 || now - known.first > 100.0)
        known = { now, peer->isMinimised() };
    return !known.second;
}

gchar* copy(const juce::String& s)
{
    return g_strdup(s.toRawUTF8());
}

std::vector<juce::Component*> childrenOf(gpointer object)
{
    auto* self = instance(object);
    if (self->source == nullptr)
        return {};
    if (isRoot(object))
        return self->source->windows();
    std::vector<juce::Component*> out;
    if (auto* h = handlerOf(object))
        for (auto* child : h->getChildren())
            out.push_back(&child->getComponent());
    return out;
}

AtkObject* nodeOf(gpointer object, juce::Component* c)
{
    auto* self = instance(object);
    return self->source != nullptr && c != nullptr ? self->source->nodeFor(c) : nullptr;
}

AtkObject* getParent(AtkObject* object)
{
    auto* self = instance(object);
    if (isRoot(object) || self->source == nullptr)
        return nullptr;
    auto* c = componentOfInstance(object);
    if (c == nullptr)
        return nullptr;
    // A window on the desktop hangs under the application's node, and so does a component whose
    // handler has no parent.
    if (c->isOnDesktop())
        return self->source->rootNode();
    if (auto* h = c->getAccessibilityHandler())
        if (auto* parent = h->getParent())
            return nodeOf(object, &parent->getComponent());
    return self->source->rootNode();
}

juce::Rectangle<int> screenBoundsOf(gpointer object)
{
    if (auto* c = componentOfInstance(object))
        if (isShowing(*c))
            return c->getScreenBounds();
    return {};
}

bool showsText(const juce::AccessibilityHandler& h)
{
    using R = juce::AccessibilityRole;
    const auto role = h.getRole();
    // Only these roles show text; others without a text interface answer with an empty text.
    return role == R::label || role == R::staticText || role == R::editableText || role == R::comboBox;
}

} // namespace kt::access::node
