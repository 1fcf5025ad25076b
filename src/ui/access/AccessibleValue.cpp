// ATK's value interface: faders, knobs and sliders, in the unit the control shows.

#include "ui/access/NodeInstance.h"

namespace kt::access::node
{
namespace
{
juce::Range<double> rangeOf(const juce::AccessibilityValueInterface& v)
{
    // Made a juce::Range so setValue can clamp with clipValue.
    const auto r = v.getRange();
    return { r.getMinimumValue(), r.getMaximumValue() };
}

juce::AccessibilityValueInterface* numericValueOf(gpointer object)
{
    // Only a value with a valid range counts as numeric; a value without one is shown as text
    // through textOf.
    if (auto* h = handlerOf(object))
        if (auto* v = h->getValueInterface(); v != nullptr && v->getRange().isValid())
            return v;
    return nullptr;
}

void valueAndText(AtkValue* object, gdouble* value, gchar** text)
{
    auto* v = numericValueOf(object);
    // Either out pointer may be null; without a numeric value the answers are 0 and a null text.
    if (value != nullptr)
        *value = v != nullptr ? v->getCurrentValue() : 0.0;
    if (text != nullptr)
        *text = v != nullptr ? copy(v->getCurrentValueAsString()) : nullptr;
}

AtkRange* getRange(AtkValue* object)
{
    auto* v = numericValueOf(object);
    if (v == nullptr)
        return nullptr;
    const auto r = rangeOf(*v);
    // A new range for the caller, with no description.
    return atk_range_new(r.getStart(), r.getEnd(), nullptr);
}

gdouble getIncrement(AtkValue* object)
{
    auto* v = numericValueOf(object);
    return v != nullptr ? v->getRange().getInterval() : 0.0;
}

void setValue(AtkValue* object, gdouble value)
{
    if (auto* v = numericValueOf(object); v != nullptr && !v->isReadOnly())
        if (auto* c = componentOfInstance(object); c != nullptr && c->isEnabled())
            v->setValue(rangeOf(*v).clipValue(value));
}

void getCurrentValue(AtkValue* object, GValue* out)
{
    double value = 0.0;
    valueAndText(object, &value, nullptr);
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, value);
}

void rangeEnd(AtkValue* object, GValue* out, bool maximum)
{
    auto* v = numericValueOf(object);
    // Without a numeric value both ends read 0.
    const auto r = v != nullptr ? rangeOf(*v) : juce::Range<double>();
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, maximum ? r.getEnd() : r.getStart());
}

void getMinimumValue(AtkValue* object, GValue* out)
{
    rangeEnd(object, out, false);
}

void getMaximumValue(AtkValue* object, GValue* out)
{
    rangeEnd(object, out, true);
}

void getMinimumIncrement(AtkValue* object, GValue* out)
{
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, getIncrement(object));
}

gboolean setCurrentValue(AtkValue* object, const GValue* value)
{
    // Only a double is accepted, and only for a node with a numeric value.
    if (!G_VALUE_HOLDS_DOUBLE(value) || numericValueOf(object) == nullptr)
        return FALSE;
    setValue(object, g_value_get_double(value));
    return TRUE;
}
} // namespace

void initValue(AtkValueIface* iface)
{
    // Installed on the node types that carry valueInterface; the older GValue functions read the
    // same value interface as the newer ones.
    iface->get_value_and_text = valueAndText;
    iface->get_range = getRange;
    iface->get_increment = getIncrement;
    iface->set_value = setValue;
    iface->get_current_value = getCurrentValue;
    iface->get_maximum_value = getMaximumValue;
    iface->get_minimum_value = getMinimumValue;
    iface->get_minimum_increment = getMinimumIncrement;
    iface->set_current_value = setCurrentValue;
}

} // namespace kt::access::node
