#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kt
{

/**
    The order Tab and Shift-Tab follow in a window made of parts (the main window: the control bar
    left to right, the selected strip top to bottom, then the band panel), wrapping round at the
    ends. Only the stops the parts list are reached. The parts are asked for again at every step,
    so a newly selected strip or a hidden panel counts at once. Message thread.
*/
class FocusOrder : public juce::ComponentTraverser
{
public:
    /** One part of the window: where it is, and its stops in order. */
    struct Part
    {
        juce::Component* area = nullptr;
        std::vector<juce::Component*> stops;
    };

    explicit FocusOrder(std::function<std::vector<Part>()> parts);

    enum class Reading
    {
        rows,   ///< top to bottom, left to right within a row (a strip, a panel)
        columns ///< left to right (a bar of buttons)
    };
    /** The controls inside `root` that want the keyboard, are showing and enabled, in reading order. */
    static std::vector<juce::Component*> stopsIn(juce::Component& root, Reading reading);

    /** Every stop, part after part. */
    std::vector<juce::Component*> allStops() const;

    /** The stop after (or before) `current` (or the stop it is inside). From a control that is not a stop
       (the window itself, or a control of a strip that is no longer selected) Tab goes to the first stop of
       the part holding it (or the next part with stops) and Shift-Tab to the last stop before that part. */
    juce::Component* step(juce::Component* current, bool forwards) const;

    /** None: a click on an empty part of the window (the mixer's background, the panel's) gives
        the keyboard to the window's content, where the program's keys are, and not to some
        control inside that part. */
    juce::Component* getDefaultComponent(juce::Component*) override;
    juce::Component* getNextComponent(juce::Component* current) override { return step(current, true); }
    juce::Component* getPreviousComponent(juce::Component* current) override { return step(current, false); }
    std::vector<juce::Component*> getAllComponents(juce::Component*) override { return allStops(); }

private:
    std::function<std::vector<Part>()> parts;
};

/**
    The ring drawn round the control that has the keyboard after Tab or Shift-Tab. A child of the
    window's content, sized to the ring and kept in front; clipped to what is visible of the
    control (a strip scrolled half out of the mixer is ringed where it shows), and letting every
    click through. Message thread.
*/
class FocusRing : public juce::Component
{
public:
    FocusRing();

    /** Rings `target` (a descendant of this ring's parent); nothing hides the ring. */
    void follow(juce::Component* target);
    juce::Component* getTarget() const noexcept { return target.getComponent(); }

    /** Follows the target when it has moved, hides the ring when the target has gone or lost the
        keyboard. Cheap when nothing changed. */
    void update();

    void paint(juce::Graphics&) override;

private:
    juce::Component::SafePointer<juce::Component> target;
};

} // namespace kt
