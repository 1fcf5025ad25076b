/*
 * Draws a small picture of an EQ's response curve and turns any press into a call of onClick.
 * refresh compares the EQ's change counter with the one last shown and repaints only when they
 * differ, so calling it often costs little while the settings stay the same. paint asks the EQ for
 * its curve at one frequency per pixel and shades it only while the EQ reports it is processing.
 * Mouse, key and accessibility presses all end in onClick, and each does nothing while onClick is
 * unset.
 */
#include "ui/eq/EQThumbnail.h"

#include "dsp/ChannelEQ.h"
#include "ui/look/KeyboardFocus.h"
#include "ui/look/Palette.h"

#include <cmath>

namespace kt
{

EQThumbnail::EQThumbnail(const ChannelEQ& e) : eq(e)
{
    setRepaintsOnMouseActivity(false);
    KeyboardFocus::reachableByTab(*this);
}

void EQThumbnail::refresh()
{
    // shownChanges starts at −1, so the first call repaints unless the counter itself reads −1.
    if (const int changes = eq.getChangeCount(); changes != shownChanges)
    {
        shownChanges = changes;
        repaint();
    }
}

void EQThumbnail::paint(juce::Graphics& g)
{
    // One pixel less than the bounds, shifted by half a pixel, puts the 1-pixel outline on pixel
    // centres; a component 0 or 1 pixel wide gets a zero-width box.
    const float ww = (float) juce::jmax(getWidth() - 1, 0), hh = (float) juce::jmax(getHeight() - 1, 0);
    const juce::Rectangle<float> box(0.5f, 0.5f, ww, hh);
    g.setColour(juce::Colour(0xff0e1012));
    g.fillRoundedRectangle(box, 3.0f);
    const float centre = hh / 2.0f + 0.5f;
    if (ww > 4.0f)
    {
        g.setColour(juce::Colour(0xff23272b));
        g.fillRect(2.5f, std::trunc(centre), ww - 4.0f, 1.0f);
    }

    // one point per pixel, 20 Hz … 20 kHz on a log scale, ±18 dB over 84 % of the height
    const int n = juce::jmax((int) ww, 8);
    // The buffers are members, so after the first paint they are only resized, and responseCurve
    // fills them in place.
    frequencies.resize((size_t) n);
    curve.resize((size_t) n);
    for (int i = 0; i < n; ++i)
        frequencies[(size_t) i] = 20.0f * std::pow(1000.0f, (float) i / (float) (n - 1));
    eq.responseCurve(frequencies.data(), curve.data(), n);
    juce::Path path;
    for (int i = 0; i < n; ++i)
    {
        const float v = juce::jlimit(-18.0f, 18.0f, curve[(size_t) i]);
        // +18 dB lands 0.42 × hh above the centre, which leaves about 8 % of the height free at
        // the top and bottom; values past ±18 dB are clamped to those edges.
        const float x = (float) i * ww / (float) (n - 1) + 0.5f, y = centre - v / 18.0f * 0.42f * hh;
        if (i == 0)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
    if (eq.isProcessing())
    {
        auto fill = path;
        // Closing the fill along the centre line shades the area between the curve and 0 dB, on
        // either side of it.
        fill.lineTo(ww + 0.5f, centre);
        fill.lineTo(0.5f, centre);
        fill.closeSubPath();
        g.setColour(juce::Colour(0x2e59b4ff));
        g.fillPath(fill);
        g.setColour(juce::Colour(0xff59b4ff));
    }
    else
        g.setColour(Colours_::textFaint);
    g.strokePath(path, juce::PathStrokeType(1.2f));

    g.setColour(Colours_::slotEdge);
    g.drawRoundedRectangle(box, 3.0f, 1.0f);
}

std::unique_ptr<juce::AccessibilityHandler> EQThumbnail::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction(juce::AccessibilityActionType::press,
                                               [this]
                                               {
                                                   if (onClick)
                                                       onClick();
                                               }));
}

bool EQThumbnail::keyPressed(const juce::KeyPress& key)
{
    if (!KeyboardFocus::isPress(key) || !onClick)
        return false;
    onClick();
    return true;
}

void EQThumbnail::mouseDown(const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

} // namespace kt
