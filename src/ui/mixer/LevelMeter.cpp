/*
 * Keeps a falling level and a peak hold for each of two channels and draws them as bars placed by
 * the fader law, so meter heights line up with fader positions. Each push takes one new peak per
 * channel and steps both falls; paint only reads that state, drawing one bar or two as stereo
 * says.
 */
#include "ui/mixer/LevelMeter.h"

#include "ui/look/Palette.h"
#include "ui/mixer/FaderLaw.h"

#include <cmath>

namespace kt
{

void LevelMeter::push(float peakLeft, float peakRight)
{
    const std::array<float, 2> peaks { peakLeft, peakRight };
    for (size_t i = 0; i < 2; ++i)
    {
        const float p = peaks[i];
        // Jumps at once to a higher peak, otherwise falls to 0.84 of itself per push: a level of
        // 1.0 is about 0.42 after five quiet pushes.
        level[i] = p > level[i] ? p : 0.84f * level[i];
        // below what the meter can show (−96 dB) it is empty, so a silent meter stops changing
        if (level[i] < 1.6e-5f)
            level[i] = 0.0f;
        if (p >= hold[i])
        {
            hold[i] = p;
            // The hold line stays put for 45 pushes after each peak that meets or beats it.
            holdTicks[i] = 45;
        }
        else if (--holdTicks[i] < 1)
        {
            // Once held out, it shrinks by 0.93 per push, and the count stays at 0, so every later
            // push shrinks it again until a new peak resets it.
            hold[i] *= 0.93f;
            holdTicks[i] = 0;
            if (hold[i] < 1.6e-5f)
                hold[i] = 0.0f;
        }
    }
}

void LevelMeter::paint(juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour(juce::Colour(0xff0d0d0e));
    g.fillRoundedRectangle(area, 2.0f);
    const int sides = stereo ? 2 : 1;
    const float gap = 1.0f, barWidth = (area.getWidth() - gap * (float) (sides + 1)) / (float) sides;
    const float h = area.getHeight() - 2.0f;
    const auto heightOf = [&](float linear)
    {
        // E.g. 0.5 is about −6.0 dB, which the law puts near 0.64 of the height.
        const float db = linear > 0.0f ? 20.0f * std::log10(linear) : -96.0f;
        return FaderLaw::dbToPos(db) * h;
    };
    for (int i = 0; i < sides; ++i)
    {
        const float x = area.getX() + gap + (float) i * (barWidth + gap);
        const float top = area.getBottom() - 1.0f - heightOf(level[(size_t) i]);
        // green up to −12 dB, yellow to 0 dB, red above
        const float yellowFrom = area.getBottom() - 1.0f - FaderLaw::dbToPos(-12.0f) * h;
        const float redFrom = area.getBottom() - 1.0f - FaderLaw::dbToPos(0.0f) * h;
        juce::ColourGradient gradient(Colours_::meterRed, 0.0f, redFrom, Colours_::meterGreen, 0.0f,
                                      area.getBottom(), false);
        // The yellow stop sits where the −12 dB line falls between the 0 dB line (red) and the
        // bottom (green): about 0.32 of the way on a tall meter.
        gradient.addColour(
            juce::jlimit(0.0, 1.0, (double) ((yellowFrom - redFrom) / (area.getBottom() - redFrom))),
            Colours_::meterYellow);
        g.setGradientFill(gradient);
        g.fillRect(x, top, barWidth, area.getBottom() - 1.0f - top);
        if (hold[(size_t) i] > 0.0001f)
        {
            const float y = area.getBottom() - 1.0f - heightOf(hold[(size_t) i]);
            // A hold at or above full scale (1.0, 0 dB) is drawn red.
            g.setColour(hold[(size_t) i] >= 1.0f ? Colours_::meterRed : Colours_::text.withAlpha(0.8f));
            g.fillRect(x, y, barWidth, 1.5f);
        }
    }
}

} // namespace kt
