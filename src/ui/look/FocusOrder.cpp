/*
 * Builds the keyboard order from the parts' stops and draws the ring that marks the focused
 * control. stopsIn gathers every showing, enabled control that wants the keyboard and sorts it by
 * position. step flattens the parts again on each call, so its result always matches the window's
 * current layout. FocusRing is driven from outside: follow sets a target, and later update calls
 * keep the ring on it or hide it.
 */
#include "ui/look/FocusOrder.h"

#include <algorithm>
#include <tuple>

namespace kt
{

namespace
{
// Depth first. A hidden or disabled child is skipped together with its whole subtree. A focusable
// child is pushed before its own descendants.
void collect(juce::Component& c, std::vector<juce::Component*>& out)
{
    for (auto* child : c.getChildren())
    {
        if (!child->isVisible() || !child->isEnabled())
            continue;
        if (child->getWantsKeyboardFocus())
            out.push_back(child);
        collect(*child, out);
    }
}
} // namespace

FocusOrder::FocusOrder(std::function<std::vector<Part>()> p) : parts(std::move(p))
{
}

std::vector<juce::Component*> FocusOrder::stopsIn(juce::Component& root, Reading reading)
{
    std::vector<juce::Component*> stops;
    if (!root.isShowing())
        return stops;
    collect(root, stops);
    // Each stop's top-left corner in root's coordinates, as a tuple compared lexicographically.
    // Take stops at (x 10, y 40) and (x 30, y 5): rows puts the second first (y 5 < 40), while
    // columns puts the first first (x 10 < 30).
    const auto place = [&](const juce::Component* c)
    {
        const auto at = root.getLocalArea(c, c->getLocalBounds()).getPosition();
        return reading == Reading::rows ? std::make_tuple(at.y, at.x) : std::make_tuple(at.x, at.y);
    };
    // a row and the knob inside it: the row first (it starts above or left of its knob)
    std::stable_sort(stops.begin(), stops.end(),
                     [&](const juce::Component* a, const juce::Component* b) { return place(a) < place(b); });
    return stops;
}

std::vector<juce::Component*> FocusOrder::allStops() const
{
    std::vector<juce::Component*> all;
    for (const auto& part : parts())
        all.insert(all.end(), part.stops.begin(), part.stops.end());
    return all;
}

juce::Component* FocusOrder::step(juce::Component* current, bool forwards) const
{
    const auto list = parts();
    std::vector<juce::Component*> all;
    // A part with no stops gets the same start as the part after it, so stepping from inside it
    // lands on that next part.
    std::vector<size_t> partStart; // where each part's stops begin in `all`
    for (const auto& part : list)
    {
        partStart.push_back(all.size());
        all.insert(all.end(), part.stops.begin(), part.stops.end());
    }
    if (all.empty())
        return nullptr;

    // a stop, or inside one (the field a label opens to type in)
    for (auto* c = current; c != nullptr; c = c->getParentComponent())
    {
        if (const auto it = std::find(all.begin(), all.end(), c); it != all.end())
        {
            const auto i = (size_t) std::distance(all.begin(), it);
            // Wraps at both ends. With 5 stops, forward from index 4 gives (4+1)%5 = 0, and back
            // from index 0 gives (0+5-1)%5 = 4.
            return forwards ? all[(i + 1) % all.size()] : all[(i + all.size() - 1) % all.size()];
        }
    }

    // not a stop: start from the beginning of the part that holds it
    for (size_t p = 0; p < list.size(); ++p)
    {
        auto* area = list[p].area;
        // Only a part whose area is current itself or an ancestor of it is used. The first such
        // part in list order wins.
        if (current == nullptr || area == nullptr || !(area == current || area->isParentOf(current)))
            continue;
        const auto start = partStart[p];
        if (forwards)
            return all[start % all.size()];
        return all[(start + all.size() - 1) % all.size()];
    }
    // Reached when current is null or lies in no part's area.
    return forwards ? all.front() : all.back();
}

juce::Component* FocusOrder::getDefaultComponent(juce::Component*)
{
    return nullptr;
}

//==============================================================================

FocusRing::FocusRing()
{
    // Clicks fall through to whatever lies under the ring, and the ring stays out of the
    // accessibility tree.
    setInterceptsMouseClicks(false, false);
    setAccessible(false);
    setComponentID("focusRing");
    setVisible(false);
}

void FocusRing::follow(juce::Component* newTarget)
{
    target = newTarget;
    update();
}

void FocusRing::update()
{
    auto* parent = getParentComponent();
    auto* t = target.getComponent();
    // hasKeyboardFocus(true) also counts focus on a child of the target, such as an editor opened
    // inside it. A target outside this ring's parent is dropped, because its bounds could not be
    // mapped.
    if (parent == nullptr || t == nullptr || !t->isShowing() || !t->hasKeyboardFocus(true)
        || !parent->isParentOf(t))
    {
        target = nullptr;
        setVisible(false);
        return;
    }
    // the target's bounds, cut by every component it sits in on the way up (a scrolled mixer)
    auto area = t->getLocalBounds().expanded(2);
    juce::Component* child = t;
    for (auto* c = t->getParentComponent(); c != nullptr; c = c->getParentComponent())
    {
        // Moves the area into c's coordinates and clips it to c. The loop stops at parent, so the
        // result is in the coordinates that setBounds needs.
        area = c->getLocalArea(child, area).getIntersection(c->getLocalBounds());
        child = c;
        if (c == parent)
            break;
    }
    if (area.isEmpty())
    {
        setVisible(false);
        return;
    }
    // Avoids a repaint and relayout when the target has not moved.
    if (getBounds() != area)
        setBounds(area);
    if (!isVisible())
    {
        setVisible(true);
        // Brings the ring above siblings added since it last showed, without taking the keyboard.
        toFront(false);
    }
}

void FocusRing::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xff8cc4ff));
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(1.0f), 3.0f, 2.0f);
}

} // namespace kt
