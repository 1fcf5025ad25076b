/*
 * Paints EnsembloButton as a rounded face with a top-to-bottom gradient, then a text or a named
 * icon in a colour chosen to contrast with the face, then an optional count badge. While the
 * toggle state is on, the face takes onColour. A disabled face is dimmed first, and the pressed or
 * hover shade is applied after that.
 */
#include "ui/look/EnsembloButton.h"

#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Icons.h"
#include "ui/look/Palette.h"

namespace kt
{

// Passing the label to juce::Button makes it the component name as well as the drawn text.
EnsembloButton::EnsembloButton(const juce::String& labelText, bool icon, juce::Colour on)
    : juce::Button(labelText), label(labelText), isIcon(icon), onColour(on)
{
}

void EnsembloButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = getToggleState();
    const bool enabled = isEnabled();
    auto base = on ? onColour : juce::Colour(0xff3a3a3d);
    if (!enabled)
        base = base.withMultipliedAlpha(0.4f);
    base = down ? base.darker(0.2f) : highlighted ? base.brighter(0.1f) : base;

    const auto h = (float) getHeight();
    const auto r = getLocalBounds().toFloat().reduced(0.5f);
    g.setGradientFill(
        juce::ColourGradient(base.brighter(0.05f), 0.0f, 0.5f, base.darker(0.08f), 0.0f, h - 0.5f, false));
    g.fillRoundedRectangle(r, cornerRadius);
    g.setColour(juce::Colour(0xff101011));
    g.drawRoundedRectangle(r, cornerRadius, 1.0f);

    juce::Colour foreground;
    // A bright on colour (perceived brightness above 0.6) gets near-black text and a darker one
    // gets white; off text has its alpha halved when the button is disabled.
    if (on)
        foreground =
            onColour.getPerceivedBrightness() > 0.6f ? juce::Colour(0xff1a1a1a) : juce::Colours::white;
    else
        foreground = enabled ? Colours_::text : Colours_::text.withMultipliedAlpha(0.5f);

    if (isIcon)
    {
        // The icon is inset by a fifth of the height on every side: on a 21-pixel button, r is 20
        // high and the icon box is 12 high.
        Icons::draw(g, label, r.reduced(0.2f * (h - 1.0f)), foreground);
    }
    else
    {
        g.setColour(foreground);
        g.setFont(EnsembloLookAndFeel::font(fontSize, true));
        g.drawFittedText(label, getLocalBounds().reduced(2, 0), juce::Justification::centred, 1);
    }
    if (badge.isNotEmpty())
    {
        // a red dot with the count, over the top right corner
        const float d = juce::jmax(13.0f, 6.0f + 6.5f * (float) badge.length());
        const juce::Rectangle<float> dot((float) getWidth() - d, 0.0f, d, 13.0f);
        g.setColour(Colours_::record);
        g.fillRoundedRectangle(dot, 6.5f);
        g.setColour(juce::Colours::white);
        g.setFont(EnsembloLookAndFeel::font(9.5f, true));
        g.drawText(badge, dot, juce::Justification::centred, false);
    }
}

} // namespace kt
