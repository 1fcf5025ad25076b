// ATK's component interface: where a node stands on the screen, its layer, and taking the focus.

#include "ui/access/NodeInstance.h"

namespace kt::access::node
{
namespace
{
// Reports the node's screen rectangle, in the coordinate system ATK asks for. An empty rectangle,
// or a node without a component, is reported as it is.
void getExtents(AtkComponent* object, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords)
{
    auto r = screenBoundsOf(object);
    if (auto* c = componentOfInstance(object); c != nullptr && !r.isEmpty())
    {
        // Window coordinates subtract the top-level component's screen position: a control at
        // (500, 300) in a window at (400, 200) reports (100, 100).
        if (coords == ATK_XY_WINDOW)
            r -= c->getTopLevelComponent()->getScreenPosition();
        else if (coords == ATK_XY_PARENT)
            if (auto* parent = getParent(ATK_OBJECT(object)))
                r -= screenBoundsOf(parent).getPosition();
    }
    *x = r.getX();
    *y = r.getY();
    *w = r.getWidth();
    *h = r.getHeight();
}

gboolean grabFocus(AtkComponent* object)
{
    if (auto* h = handlerOf(object))
    {
        // Reports TRUE whenever a handler exists, without checking that the focus was actually
        // taken.
        h->grabFocus();
        return TRUE;
    }
    return FALSE;
}

AtkLayer getLayer(AtkComponent* object)
{
    auto* c = componentOfInstance(object);
    // Components placed directly on the desktop are windows; everything else is a widget inside
    // one.
    return c != nullptr && c->isOnDesktop() ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}
} // namespace

void initComponent(AtkComponentIface* iface)
{
    iface->get_extents = getExtents;
    iface->grab_focus = grabFocus;
    iface->get_layer = getLayer;
}

} // namespace kt::access::node
