#pragma once

#include "ui/mixer/FaderLaw.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

/**
    The strip's fader: a vertical slider over the fader's travel (0 … 1) that screen readers and
    other assistive tools read and set in dB, as the strip shows the level: −96 … +6 dB in steps of
    0.5 dB, spoken as the level read-out writes it ("-12.0 dB", "-inf dB"). Message thread.
*/
class FaderSlider : public juce::Slider
{
public:
    FaderSlider() = default;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return std::make_unique<juce::AccessibilityHandler>(
            *this, juce::AccessibilityRole::slider, juce::AccessibilityActions {},
            juce::AccessibilityHandler::Interfaces { std::make_unique<DecibelValue>(*this) });
    }

private:
    struct DecibelValue : public juce::AccessibilityValueInterface
    {
        explicit DecibelValue(FaderSlider& f) : fader(f) {}

        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return FaderLaw::posToDb((float) fader.getValue()); }
        juce::String getCurrentValueAsString() const override
        {
            return FaderLaw::levelText((float) getCurrentValue()) + " dB";
        }
        void setValue(double db) override
        {
            // as a drag does: the strip hears of it at once, and undo-minded listeners see a gesture
            juce::Slider::ScopedDragNotification drag(fader);
            fader.setValue(FaderLaw::dbToPos((float) db), juce::sendNotificationSync);
        }
        void setValueAsString(const juce::String& text) override
        {
            const auto t = text.trim();
            if (t.startsWithIgnoreCase("-inf"))
                setValue(FaderLaw::dbPts.front());
            else if (t.containsAnyOf("0123456789"))
                setValue(t.getDoubleValue());
        }
        AccessibleValueRange getRange() const override
        {
            return { { FaderLaw::dbPts.front(), FaderLaw::dbPts.back() }, 0.5 };
        }

        FaderSlider& fader;
    };
};

} // namespace kt
