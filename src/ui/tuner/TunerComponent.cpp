/*
 * Draws the engine tuner's reading as a needle meter, note name and text lines, and lets the user
 * pick the reference pitch. A 40 ms timer calls tick, which runs the analysis and repaints only
 * when the drawn text changes. headerText and infoText feed paint, the change key and the
 * accessibility handler alike, so screen readers hear what is drawn. The reference menu writes the
 * chosen pitch back into the engine's tuner.
 */
#include "ui/tuner/TunerComponent.h"

#include "engine/AudioEngine.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Palette.h"

#include <cmath>

namespace kt
{
namespace
{
// The offered reference pitches in Hz; referenceChosen accepts only these values as menu ids.
constexpr int referencePitches[] = { 432, 438, 440, 441, 442, 443, 444 };

juce::Colour centsColour(float cents)
{
    const float c = std::abs(cents);
    // The colour bands by size of deviation: under 3 cents is good and under 15 is warn, so -8
    // shows warn and 20 shows bad.
    return c < 3.0f ? Colours_::good : c < 15.0f ? Colours_::warn : Colours_::bad;
}
} // namespace

TunerComponent::TunerComponent(AudioEngine& e) : engine(e)
{
    setComponentID("tuner");
    setSize(380, 220);
    startTimer(40);
}

TunerComponent::~TunerComponent()
{
    stopTimer();
}

void TunerComponent::tick()
{
    // The analysis runs here on the message thread, once per tick, before the reading is compared.
    engine.tuner.analyse();
    // the reading as drawn (cents to a tenth), so that nothing repaints while nothing moves
    const auto& r = engine.tuner.getReading();
    // A drift from 2.14 to 2.16 cents changes the info text from "+2.1" to "+2.2" and triggers a
    // repaint, while 2.14 to 2.12 does not.
    const auto now = headerText() + "|" + infoText() + "|" + (r.hasNote ? r.noteName : juce::String("-"));
    if (now != shown)
    {
        shown = now;
        repaint();
    }
}

juce::String TunerComponent::headerText() const
{
    const auto* strip = engine.findStrip(engine.tuner.sourceStripId.load());
    return "TUNER  -  " + (strip != nullptr ? strip->name : juce::String("No track selected"))
           + "   (A = " + juce::String((int) engine.tuner.referenceA.load()) + " Hz)";
}

juce::String TunerComponent::infoText() const
{
    const auto& r = engine.tuner.getReading();
    if (!r.hasNote)
        return "Play a single note on the selected track";
    // signed as shown: a deviation that rounds to 0.0 reads "+0.0", never "-0.0"
    const float cents = std::round(r.displayCents * 10.0f) / 10.0f;
    return juce::String(r.frequency, 1) + " Hz   " + (cents >= 0.0f ? "+" : "")
           + juce::String(cents + 0.0f, 1) + " cents";
}

juce::String TunerComponent::spokenReading() const
{
    const auto& r = engine.tuner.getReading();
    return r.hasNote ? r.noteName + "  " + infoText() : infoText();
}

std::unique_ptr<juce::AccessibilityHandler> TunerComponent::createAccessibilityHandler()
{
    struct Reading : public juce::AccessibilityTextValueInterface
    {
        explicit Reading(TunerComponent& t) : tuner(t) {}
        bool isReadOnly() const override { return true; }
        // A screen reader gets the note plus the info line, as a read-only value.
        juce::String getCurrentValueAsString() const override { return tuner.spokenReading(); }
        void setValueAsString(const juce::String&) override {}
        TunerComponent& tuner;
    };
    struct Handler : public juce::AccessibilityHandler
    {
        // Exposed as static text whose title is the header and whose value is the spoken reading.
        explicit Handler(TunerComponent& t)
            : juce::AccessibilityHandler(t, juce::AccessibilityRole::staticText, {},
                                         { std::make_unique<Reading>(t) }),
              tuner(t)
        {
        }
        juce::String getTitle() const override { return tuner.headerText(); }
        TunerComponent& tuner;
    };
    return std::make_unique<Handler>(*this);
}

juce::PopupMenu TunerComponent::referenceMenu() const
{
    juce::PopupMenu menu;
    const int current = (int) engine.tuner.referenceA.load();
    // Each item id is the pitch itself, so every id is nonzero as popup menus need, and the
    // current pitch is ticked.
    for (const int hz : referencePitches)
        menu.addItem(hz, "A = " + juce::String(hz) + " Hz", true, hz == current);
    return menu;
}

void TunerComponent::referenceChosen(int itemId)
{
    // Ids not in the list are ignored; tick refreshes the shown text at once instead of waiting
    // for the timer.
    for (const int hz : referencePitches)
        if (hz == itemId)
        {
            engine.tuner.referenceA = (float) hz;
            tick();
        }
}

void TunerComponent::mouseDown(const juce::MouseEvent& e)
{
    // the right button, or the left one with Ctrl
    if (!e.mods.isPopupMenu() && !(e.mods.isLeftButtonDown() && e.mods.isCtrlDown()))
        return;
    // The menu returns asynchronously, so the component may be gone by the time a choice arrives;
    // id 0 means the menu was dismissed.
    juce::Component::SafePointer<TunerComponent> self(this);
    referenceMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this),
                                  [self](int id)
                                  {
                                      if (self != nullptr && id > 0)
                                          self->referenceChosen(id);
                                  });
}

void TunerComponent::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::lcd);
    auto area = getLocalBounds().reduced(16);

    g.setColour(Colours_::lcdDim);
    g.setFont(EnsembloLookAndFeel::font(11.0f, true));
    g.drawText(headerText(), area.removeFromTop(16), juce::Justification::centred, true);

    const auto& r = engine.tuner.getReading();
    const int h = juce::jmin(area.getHeight(), 110);
    const auto meter = area.removeFromTop(h);
    const juce::Point<float> pivot((float) meter.getCentreX(), (float) meter.getBottom());
    // Leaves 6 px above the arc and keeps the arc within 90% of the meter's width.
    const float radius = juce::jmin((float) h - 6.0f, (float) meter.getWidth() * 0.45f);
    const auto pointAt = [&](float cents, float fraction)
    {
        // ±50 cents maps to ±1.1 radians either side of vertical; with sin and -cos, 0 cents
        // points straight up from the pivot at the bottom centre.
        const float a = cents / 50.0f * 1.1f;
        return pivot + juce::Point<float>(std::sin(a), -std::cos(a)) * (radius * fraction);
    };
    // A tick every 10 cents; the centre and edge ticks start at 0.82 of the radius, longer than
    // the others at 0.9.
    for (int cents = -50; cents <= 50; cents += 10)
    {
        const bool centre = cents == 0, edge = std::abs(cents) == 50;
        g.setColour(centre ? Colours_::good : Colours_::lcdDim);
        g.drawLine(juce::Line<float>(pointAt((float) cents, centre || edge ? 0.82f : 0.9f),
                                     pointAt((float) cents, 1.0f)),
                   centre ? 2.0f : 1.0f);
    }
    if (r.hasNote)
    {
        g.setColour(centsColour(r.displayCents));
        // The needle's angle is clamped to the ±50 cent scale, while its colour comes from the
        // unclamped value.
        g.drawLine(juce::Line<float>(pivot, pointAt(juce::jlimit(-50.0f, 50.0f, r.displayCents), 0.95f)),
                   2.5f);
    }

    const auto noteRow = area.removeFromTop(juce::jmin(area.getHeight(), 48));
    g.setFont(EnsembloLookAndFeel::font(40.0f, true));
    if (r.hasNote)
    {
        g.setColour(std::abs(r.displayCents) < 3.0f ? Colours_::good : Colours_::lcdText);
        g.drawText(r.noteName, noteRow, juce::Justification::centred, false);
    }
    else
    {
        g.setColour(Colours_::lcdDim);
        g.drawText("-", noteRow, juce::Justification::centred, false);
    }

    g.setColour(Colours_::lcdDim);
    g.setFont(EnsembloLookAndFeel::font(12.0f, false));
    g.drawText(infoText(), area, juce::Justification::centred, true);
}

TunerWindow::TunerWindow(AudioEngine& engine) : juce::DocumentWindow("Tuner", Colours_::lcd, closeButton)
{
    setUsingNativeTitleBar(true);
    setContentOwned(new TunerComponent(engine), true);
    // Stays above other windows.
    setAlwaysOnTop(true);
    centreWithSize(getWidth(), getHeight());
}

} // namespace kt
