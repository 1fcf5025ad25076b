/*
 * Edits one ChannelEQ through knobs, slope menus, buttons and draggable nodes on a frequency plot,
 * and keeps a list of windows, each hosting one editor. The editor works on its own copy, params:
 * every control callback writes into it and calls apply(), which pushes it to the EQ and records
 * the EQ's change count. syncControls() pushes params back into every control with syncing set, so
 * their callbacks do not write again. A 100 ms timer compares the change count with the recorded
 * one and reloads params when the EQ was changed elsewhere, except during a node drag. The plot
 * maps 20 Hz to 20 kHz logarithmically across its width and +24 to -24 dB down its height, and
 * xOf(), yOf(), nodePosition() and hitNode() share that mapping with paint() and the mouse
 * handlers.
 */
#include "ui/eq/EQEditor.h"

#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Palette.h"

#include <cmath>

namespace kt
{
namespace
{
// A node reacts to the mouse within this many pixels of its centre.
constexpr float nodeReach = 14.0f;
// Natural log of 20000 / 20, the span of the plot's frequency axis.
constexpr float ln1000 = 6.9077554f;

/** The window of one EQ; closing it deletes it after the click has been handled. */
class EQWindow : public juce::DocumentWindow
{
public:
    EQWindow(const juce::String& title, const ChannelEQ& edited)
        : juce::DocumentWindow(title, Colours_::panel, juce::DocumentWindow::closeButton), eq(edited)
    {
    }

    void closeButtonPressed() override;

    // Kept so that openWindow(), closeFor() and findWindow() can find a given EQ's window by
    // address.
    const ChannelEQ& eq;
};

juce::OwnedArray<EQWindow>& windows()
{
    // Owns every open window; removing one from this list deletes it.
    static juce::OwnedArray<EQWindow> list;
    return list;
}

void EQWindow::closeButtonPressed()
{
    // The window may already be gone when the queued call runs, for example removed by closeFor();
    // the safe pointer then reads null.
    juce::Component::SafePointer<EQWindow> self(this);
    // Deletion is deferred because the window is still inside its own button handler at this
    // point.
    juce::MessageManager::callAsync(
        [self]
        {
            if (self != nullptr)
                windows().removeObject(self.getComponent());
        });
}

void styleKnob(juce::Slider& knob, juce::Colour arc)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 62, 16);
    knob.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    knob.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    knob.setColour(juce::Slider::rotarySliderFillColourId, arc);
}

juce::String frequencyText(double hz)
{
    // 1500 Hz shows as "1.50 kHz". Below 1 kHz the value is cut to whole hertz, so 440.7 shows
    // "440 Hz".
    return hz >= 1000.0 ? juce::String(hz / 1000.0, 2) + " kHz" : juce::String((int) hz) + " Hz";
}

double frequencyFromText(const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    const double v = t.getDoubleValue();
    // Any "k" in the text multiplies by 1000: "1.5k" and "2 kHz" give 1500 and 2000, while "440
    // Hz" gives 440.
    return t.contains("k") ? v * 1000.0 : v;
}

void fillSlopes(juce::ComboBox& box)
{
    // Item ids equal the slope in dB per octave, so getSelectedId() is the slope itself and 0
    // means nothing is selected.
    for (const int slope : { 12, 24, 36, 48 })
        box.addItem(juce::String(slope) + " dB/Oct", slope);
}
} // namespace

juce::Colour eqBandColour(int band)
{
    static const juce::uint32 colours[] = { 0xffe5534b, 0xffe8883a, 0xffe6c73c, 0xff6ccc4f,
                                            0xff3fc6c0, 0xff4a8fe8, 0xff9a6ae6, 0xffe05fa8 };
    // Indices outside 0 to 7 are clamped, so they reuse the first or last colour.
    return juce::Colour(colours[juce::jlimit(0, 7, band)]);
}

EQEditor::EQEditor(ChannelEQ& e, const juce::String&) : power("power", true, Colours_::accent), eq(e)
{
    // The editor starts from the EQ's settings and its current change count, so the first timer
    // tick sees nothing new.
    params = eq.getParams();
    seenChanges = eq.getChangeCount();

    power.setComponentID("power");
    power.setClickingTogglesState(true);
    power.setTooltip("Channel EQ on/off");
    power.setTitle("Channel EQ on");
    // Control callbacks return early while syncing is set, because syncControls() is then moving
    // the controls to params and nothing should be written back.
    power.onClick = [this]
    {
        if (syncing)
            return;
        params.enabled = power.getToggleState();
        apply();
        syncControls();
    };
    addAndMakeVisible(power);

    for (int i = 0; i < ChannelEQ::numBands; ++i)
    {
        const auto b = (size_t) i;
        bandButtons[b] = std::make_unique<EnsembloButton>(ChannelEQ::bandName(i), false, eqBandColour(i));
        auto& button = *bandButtons[b];
        button.setComponentID("band" + juce::String(i));
        button.setClickingTogglesState(true);
        button.fontSize = 10.5f;
        button.onClick = [this, b, &button]
        {
            if (syncing)
                return;
            params.bands[b].on = button.getToggleState();
            // Switching a band on also switches the whole EQ on, so the band is heard.
            if (params.bands[b].on)
                params.enabled = true;
            apply();
            syncControls();
        };
        addAndMakeVisible(button);

        auto& freq = freqKnobs[b];
        freq.setComponentID("freq" + juce::String(i));
        freq.setTitle("Frequency - " + ChannelEQ::bandName(i));
        styleKnob(freq, eqBandColour(i));
        freq.setRange(20.0, 20000.0, 1.0);
        // The middle of the knob's travel lands on 1 kHz.
        freq.setSkewFactorFromMidPoint(1000.0);
        freq.textFromValueFunction = frequencyText;
        freq.valueFromTextFunction = frequencyFromText;
        freq.onValueChange = [this, b]
        {
            if (syncing)
                return;
            params.bands[b].frequency = (float) freqKnobs[b].getValue();
            apply();
        };
        addAndMakeVisible(freq);

        auto& gain = gainKnobs[b];
        gain.setComponentID("gain" + juce::String(i));
        gain.setTitle("Gain - " + ChannelEQ::bandName(i));
        styleKnob(gain, eqBandColour(i));
        gain.setRange(-24.0, 24.0, 0.1);
        gain.setTextValueSuffix(" dB");
        gain.getProperties().set("bipolar", true);
        gain.onValueChange = [this, b]
        {
            if (syncing)
                return;
            params.bands[b].gain = (float) gainKnobs[b].getValue();
            apply();
        };
        addChildComponent(gain);
        // Only bands 1 to 6 have a gain knob. Bands 0 and 7 sit at 0 dB on the plot and get slope
        // menus instead.
        gain.setVisible(i >= 1 && i <= 6);

        auto& q = qKnobs[b];
        q.setComponentID("q" + juce::String(i));
        q.setTitle("Q - " + ChannelEQ::bandName(i));
        styleKnob(q, eqBandColour(i));
        q.setRange(0.1, 12.0, 0.01);
        // The middle of the knob's travel lands on Q 1.
        q.setSkewFactorFromMidPoint(1.0);
        q.textFromValueFunction = [](double v) { return "Q " + juce::String(v, 2); };
        q.valueFromTextFunction = [](const juce::String& t)
        { return t.trim().trimCharactersAtStart("Qq ").getDoubleValue(); };
        q.onValueChange = [this, b]
        {
            if (syncing)
                return;
            params.bands[b].q = (float) qKnobs[b].getValue();
            apply();
        };
        addAndMakeVisible(q);
    }

    for (auto* box : { &lowCutSlope, &highCutSlope })
    {
        fillSlopes(*box);
        // The low cut slope edits band 0, and the high cut slope band 7.
        const size_t band = box == &lowCutSlope ? 0 : 7;
        box->setComponentID(band == 0 ? "lowCutSlope" : "highCutSlope");
        box->setTitle(band == 0 ? "Low cut slope" : "High cut slope");
        box->onChange = [this, box, band]
        {
            // Id 0 is the box with no item chosen, which carries no slope.
            if (syncing || box->getSelectedId() == 0)
                return;
            params.bands[band].slope = box->getSelectedId();
            apply();
        };
        addAndMakeVisible(*box);
    }

    outputGain.setComponentID("output");
    outputGain.setTitle("Output gain");
    styleKnob(outputGain, Colours_::accent);
    outputGain.setRange(-24.0, 24.0, 0.1);
    outputGain.setTextValueSuffix(" dB");
    outputGain.getProperties().set("bipolar", true);
    outputGain.onValueChange = [this]
    {
        if (syncing)
            return;
        params.gain = (float) outputGain.getValue();
        apply();
    };
    addAndMakeVisible(outputGain);

    reset.setComponentID("reset");
    reset.onClick = [this]
    {
        // Back to default-constructed Params; the controls are then synced to show the defaults.
        params = ChannelEQ::Params();
        apply();
        syncControls();
    };
    addAndMakeVisible(reset);

    syncControls();
    setSize(920, 470);
    // Polls the EQ for changes made elsewhere; see timerCallback().
    startTimer(100);
}

EQEditor::~EQEditor() = default;

void EQEditor::apply()
{
    eq.setParams(params);
    // Recording the count right after this editor's own change keeps the next timer tick from
    // reloading params over it.
    seenChanges = eq.getChangeCount();
    repaint();
}

void EQEditor::timerCallback()
{
    // a reset, a pasted or loaded setting or a session changed the EQ behind the editor's back
    if (const int changes = eq.getChangeCount(); changes != seenChanges && dragNode < 0)
    {
        // The check is skipped during a node drag, so the drag's params are not overwritten; a
        // pending change is picked up on the first tick after mouseUp().
        seenChanges = changes;
        params = eq.getParams();
        syncControls();
        repaint();
    }
}

void EQEditor::syncControls()
{
    // Puts back the previous value of syncing on return, so nested calls leave it set until the
    // outermost one ends.
    const juce::ScopedValueSetter<bool> guard(syncing, true);
    power.setToggleState(params.enabled, juce::dontSendNotification);
    for (size_t b = 0; b < (size_t) ChannelEQ::numBands; ++b)
    {
        const auto& band = params.bands[b];
        bandButtons[b]->setToggleState(band.on, juce::dontSendNotification);
        freqKnobs[b].setValue(band.frequency, juce::dontSendNotification);
        gainKnobs[b].setValue(band.gain, juce::dontSendNotification);
        qKnobs[b].setValue(band.q, juce::dontSendNotification);
        // Knobs of a band that is off, or of a switched-off EQ, are dimmed to 45 %.
        const float alpha = band.on && params.enabled ? 1.0f : 0.45f;
        for (auto* knob : { &freqKnobs[b], &gainKnobs[b], &qKnobs[b] })
            knob->setAlpha(alpha);
    }
    // A slope below 12 still selects the 12 dB/Oct item, so the box never shows no choice.
    lowCutSlope.setSelectedId(juce::jmax(params.bands[0].slope, 12), juce::dontSendNotification);
    highCutSlope.setSelectedId(juce::jmax(params.bands[7].slope, 12), juce::dontSendNotification);
    outputGain.setValue(params.gain, juce::dontSendNotification);
}

float EQEditor::plotWidth() const
{
    // Leaves 16 pixels of margin on each side.
    return (float) juce::jmax(getWidth() - 32, 0);
}

float EQEditor::plotHeight() const
{
    // Each step of the subtraction is held at 0. At the default height of 470 pixels: 470 - 44 -
    // 150 - 12 = 264.
    return (float) juce::jmax(juce::jmax(juce::jmax(getHeight() - 44, 0) - 150, 0) - 12, 0);
}

float EQEditor::xOf(float frequency) const
{
    // 20 Hz maps to x = 16 and 20 kHz to 16 + plotWidth(); about 632 Hz, the geometric middle,
    // lands halfway.
    return 16.0f + plotWidth() * std::log(frequency / 20.0f) / ln1000;
}

float EQEditor::yOf(float gain) const
{
    const float h = plotHeight();
    // 0 dB is the plot's middle, +24 dB its top at y = 50, and -24 dB its bottom at 50 +
    // plotHeight().
    return 50.0f + h / 2.0f - gain / 24.0f * (h / 2.0f);
}

juce::Point<float> EQEditor::nodePosition(int band) const
{
    const auto& b = params.bands[(size_t) band];
    const bool cut = band == 0 || band == 7;
    // The two cut bands use no gain here, so their nodes sit on the 0 dB line.
    return { xOf(b.frequency), yOf(cut ? 0.0f : b.gain) };
}

int EQEditor::hitNode(juce::Point<float> p) const
{
    int best = -1;
    // Starting at nodeReach means only nodes strictly closer count. Only a smaller distance
    // replaces the best, so on a tie the lower band wins.
    float bestDistance = nodeReach;
    for (int b = 0; b < ChannelEQ::numBands; ++b)
    {
        const float d = nodePosition(b).getDistanceFrom(p);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = b;
        }
    }
    return best;
}

void EQEditor::mouseMove(const juce::MouseEvent& e)
{
    if (const int hit = hitNode(e.position); hit != hoverNode)
    {
        hoverNode = hit;
        repaint();
    }
}

void EQEditor::mouseExit(const juce::MouseEvent&)
{
    if (hoverNode >= 0)
    {
        hoverNode = -1;
        repaint();
    }
}

void EQEditor::mouseDown(const juce::MouseEvent& e)
{
    // A press away from every node gives -1, which makes mouseDrag() do nothing.
    dragNode = hitNode(e.position);
    pressX = juce::roundToInt(e.position.x);
    // The second press of a double-click keeps switchedOnByPress, so mouseDoubleClick() can tell
    // that the first press just switched the band on.
    if (e.getNumberOfClicks() == 1)
        switchedOnByPress = -1;
    if (dragNode >= 0 && !params.bands[(size_t) dragNode].on)
    {
        // Pressing the node of a band that is off switches the band, and the EQ, on.
        params.bands[(size_t) dragNode].on = true;
        params.enabled = true;
        switchedOnByPress = dragNode;
        apply();
        syncControls();
    }
}

void EQEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (dragNode < 0)
        return;
    auto& band = params.bands[(size_t) dragNode];
    const float wp = plotWidth(), h = plotHeight();
    // With Command held, only the gain moves and the frequency stays as it is.
    if (!e.mods.isCommandDown())
    {
        // With Shift, each drag event multiplies the current frequency by 1.0005 raised to the
        // pixel distance from the press point; 100 pixels give a factor of about 1.051.
        if (e.mods.isShiftDown())
            band.frequency *= std::pow(1.0005f, e.position.x - (float) pressX);
        else
        {
            // A plain drag sets the frequency from the pointer's position, the inverse of xOf().
            // Halfway across the plot gives 20 * 1000^0.5, about 632 Hz.
            const float t = wp > 0.0f ? juce::jlimit(0.0f, 1.0f, (e.position.x - 16.0f) / wp) : 0.0f;
            band.frequency = 20.0f * std::pow(1000.0f, t);
        }
    }
    // Only bands 1 to 6 take gain, as the inverse of yOf() clamped to ±24 dB. A pointer a quarter
    // of the plot height below its top gives +12 dB.
    if (dragNode >= 1 && dragNode <= 6 && h > 0.0f)
        band.gain = juce::jlimit(-24.0f, 24.0f, (50.0f + h / 2.0f - e.position.y) / (h / 2.0f) * 24.0f);
    // Shift scaling can leave the range, so the result is clamped to 20 Hz to 20 kHz here.
    band.frequency = juce::jlimit(20.0f, 20000.0f, band.frequency);
    apply();
    syncControls();
}

void EQEditor::mouseUp(const juce::MouseEvent&)
{
    // Ends the drag, which lets timerCallback() reload again, and repaints so the node shrinks
    // back.
    dragNode = -1;
    repaint();
}

void EQEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    const int hit = hitNode(e.position);
    if (hit < 0)
        return;
    // the first press of this double-click switched the band on: it stays on
    if (hit == switchedOnByPress)
    {
        switchedOnByPress = -1;
        return;
    }
    // Any other double-click on a node toggles its band; the EQ's own switch is left as it is.
    params.bands[(size_t) hit].on = !params.bands[(size_t) hit].on;
    apply();
    syncControls();
}

void EQEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    int node = hitNode(e.position);
    // Over no node, the wheel acts on the last hovered node.
    if (node < 0)
        node = hoverNode;
    if (node < 0)
        return;
    auto& band = params.bands[(size_t) node];
    // Each wheel step multiplies Q by 1.15 to the power 8 × deltaY, held to 0.1 to 12. A deltaY of
    // 0.125 gives ×1.15, and -0.125 gives ÷1.15.
    band.q = juce::jlimit(0.1f, 12.0f, band.q * std::pow(1.15f, 8.0f * wheel.deltaY));
    apply();
    syncControls();
}

void EQEditor::resized()
{
    const int w = getWidth(), hc = getHeight();
    // The header row is 26 pixels tall when the editor is at least 40 pixels tall.
    const int headerHeight = juce::jmax(juce::jmin(hc, 40) - 14, 0);
    power.setBounds(10, 7, 26, headerHeight);
    reset.setBounds(w - 70, 7, 60, headerHeight);
    // Band buttons share the width between the power button and reset, at most 88 pixels each. At
    // 920 wide, (920 - 126) / 8 = 99, so 88.
    const int cw = juce::jmin((w - 126) / 8, 88);
    for (int i = 0; i < ChannelEQ::numBands; ++i)
        bandButtons[(size_t) i]->setBounds(48 + i * cw, 7, juce::jmax(cw - 4, 0), headerHeight);

    // Eight knob columns. At 920 wide, g = (896 - 80) / 8 = 102, giving m = 96 and n = 48.
    const int g = (juce::jmax(w - 24, 0) - 80) / 8;
    const int m = juce::jmax(g - 6, 0), n = m / 2, y0 = hc - 140;
    for (int i = 0; i < ChannelEQ::numBands; ++i)
    {
        const auto b = (size_t) i;
        const int xi = 12 + i * g;
        // Frequency fills the left half of a column and Q the right, with the gain knob centred
        // below; y0 is 330 at the default height.
        freqKnobs[b].setBounds(xi + 3, y0, n, 66);
        qKnobs[b].setBounds(xi + 3 + n, y0, m - n, 66);
        gainKnobs[b].setBounds(xi + 3 + (m - n - 10) / 2, y0 + 66, n + 10, 66);
        // The slope menus sit in the first and last columns, where the gain knobs are hidden.
        if (i == 0)
            lowCutSlope.setBounds(xi + 3, y0 + 85, m, 22);
        if (i == 7)
            highCutSlope.setBounds(xi + 3, y0 + 85, m, 22);
    }
    // Aligned under the "Output" caption that paint() draws.
    outputGain.setBounds(w - 92, hc - 124, 80, 70);
}

void EQEditor::paint(juce::Graphics& g)
{
    const int w = getWidth(), hc = getHeight();
    const float wp = plotWidth(), h = plotHeight(), cy = 50.0f + h / 2.0f;
    g.fillAll(Colours_::panel);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3a3a3d), 0.0f, 0.0f, juce::Colour(0xff2c2c2e),
                                           0.0f, 40.0f, false));
    g.fillRect(0, 0, w, 40);

    g.setColour(juce::Colour(0xff101214));
    // The plot's background reaches 4 pixels past the plot on each side.
    g.fillRoundedRectangle(12.0f, 46.0f, wp + 8.0f, h + 8.0f, 6.0f);

    // the grid
    g.setFont(EnsembloLookAndFeel::font(10.5f, false));
    // Grid lines and labels at 1-2-5 steps; labels from 1 kHz up read like "2k".
    for (const float f :
         { 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f })
    {
        const float x = xOf(f);
        if (h > 0.0f)
        {
            g.setColour(juce::Colour(0xff22262a));
            g.fillRect((float) (int) x, 50.0f, 1.0f, h);
        }
        g.setColour(Colours_::textFaint);
        const auto label = f >= 1000.0f ? juce::String((int) (f / 1000.0f)) + "k" : juce::String((int) f);
        g.drawText(label, juce::Rectangle<float>(x - 15.0f, (float) (int) (50.0f + h) - 14.0f, 30.0f, 12.0f),
                   juce::Justification::centred, false);
    }
    for (const int db : { -18, -12, -6, 0, 6, 12, 18 })
    {
        // Cut to whole pixels so the 1-pixel lines stay sharp.
        const float y = (float) (int) yOf((float) db);
        if (wp > 0.0f)
        {
            g.setColour(db == 0 ? juce::Colour(0xff353b42) : juce::Colour(0xff1e2226));
            g.fillRect(16.0f, y, wp, 1.0f);
        }
        g.setColour(Colours_::textFaint);
        g.drawText((db > 0 ? "+" : "") + juce::String(db),
                   juce::Rectangle<float>(18.0f, y - 12.0f, 30.0f, 11.0f), juce::Justification::centredLeft,
                   false);
    }

    // the curves, one value per pixel
    const int n = (int) wp;
    if (n > 1 && h > 0.0f)
    {
        // frequencies and curve are members reused between paints, resized here to one entry per
        // plot pixel.
        frequencies.resize((size_t) n);
        curve.resize((size_t) n);
        for (int i = 0; i < n; ++i)
            frequencies[(size_t) i] = 20.0f * std::pow(1000.0f, juce::jmin((float) i / wp, 1.0f));
        const auto pathOf = [&]
        {
            juce::Path p;
            for (int i = 0; i < n; ++i)
            {
                // Values are clamped to ±26 dB, just past the plot's ±24, and the clip region cuts
                // off the overshoot.
                const float y = cy - juce::jlimit(-26.0f, 26.0f, curve[(size_t) i]) / 24.0f * (h / 2.0f);
                if (i == 0)
                    p.startNewSubPath(16.0f, y);
                else
                    p.lineTo(16.0f + (float) i, y);
            }
            return p;
        };
        // The clip is restored on leaving this block, so the nodes drawn later can reach past the
        // plot's edge.
        const juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(juce::Rectangle<float>(16.0f, 50.0f, wp, h).getSmallestIntegerContainer());
        if (params.enabled)
            for (int b = 0; b < ChannelEQ::numBands; ++b)
                if (params.bands[(size_t) b].on)
                {
                    // Each switched-on band draws its own faint curve, but only while the EQ is
                    // enabled.
                    ChannelEQ::bandCurve(params, b, frequencies.data(), curve.data(), n);
                    g.setColour(eqBandColour(b).withAlpha((juce::uint8) 0x59));
                    g.strokePath(pathOf(), juce::PathStrokeType(1.0f));
                }
        // The overall response comes from the EQ itself and is drawn over the band curves.
        eq.responseCurve(frequencies.data(), curve.data(), n);
        auto whole = pathOf();
        auto fill = whole;
        // The fill closes the curve back along the 0 dB line, shading the area between the
        // response and 0 dB.
        fill.lineTo(16.0f + wp, cy);
        fill.lineTo(16.0f, cy);
        fill.closeSubPath();
        // A switched-off EQ still draws its curve, only fainter.
        g.setColour(juce::Colour(params.enabled ? 0x2459b4ffu : 0x0d59b4ffu));
        g.fillPath(fill);
        g.setColour(params.enabled ? juce::Colour(0xffb9dcff) : Colours_::textFaint);
        g.strokePath(whole, juce::PathStrokeType(2.0f));
    }

    // the nodes
    for (int b = 0; b < ChannelEQ::numBands; ++b)
    {
        const auto p = nodePosition(b);
        // The dragged or hovered node is drawn larger.
        const float r = b == dragNode || b == hoverNode ? 8.0f : 6.0f;
        const bool lit = params.bands[(size_t) b].on && params.enabled;
        g.setColour(lit ? eqBandColour(b) : eqBandColour(b).withAlpha((juce::uint8) 0x4c));
        g.fillEllipse(p.x - r, p.y - r, 2.0f * r, 2.0f * r);
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 0x99));
        g.drawEllipse(p.x - r, p.y - r, 2.0f * r, 2.0f * r, 1.0f);
    }

    // the read-out of the dragged or hovered node
    if (const int shown = dragNode >= 0 ? dragNode : hoverNode; shown >= 0)
    {
        // The read-out shows the dragged node first, otherwise the hovered one; gain is listed
        // only for bands 1 to 6.
        const auto& band = params.bands[(size_t) shown];
        auto text = ChannelEQ::bandName(shown) + "   " + frequencyText(band.frequency);
        if (shown >= 1 && shown <= 6)
            text << "   " << juce::String(band.gain, 1) << " dB";
        text << "   Q " << juce::String(band.q, 2);
        g.setColour(Colours_::text);
        g.setFont(EnsembloLookAndFeel::font(12.0f, true));
        g.drawText(text,
                   juce::Rectangle<float>(26.0f, 56.0f, juce::jmax(wp - 20.0f, 0.0f),
                                          juce::jmin(juce::jmax((float) hc - 12.0f, 0.0f), 16.0f)),
                   juce::Justification::topRight, false);
    }

    g.setColour(Colours_::textDim);
    g.setFont(EnsembloLookAndFeel::font(11.0f, false));
    g.drawText("Output", juce::Rectangle<int>(w - 86, hc - 146, 70, 14), juce::Justification::centred, false);
}

//==============================================================================

void EQEditor::openWindow(ChannelEQ& eq, const juce::String& stripName)
{
    // One window per EQ: a second request raises the existing window.
    for (auto* w : windows())
        if (&w->eq == &eq)
        {
            w->toFront(true);
            return;
        }
    auto* window = windows().add(new EQWindow("Channel EQ  -  " + stripName, eq));
    window->setUsingNativeTitleBar(true);
    // The window owns the editor and takes its 920 by 470 size, which centreWithSize() then keeps.
    window->setContentOwned(new EQEditor(eq, stripName), true);
    window->setResizable(true, false);
    window->setResizeLimits(720, 420, 1600, 1000);
    window->centreWithSize(window->getWidth(), window->getHeight());
    window->setVisible(true);
    window->toFront(true);
}

void EQEditor::closeFor(const ChannelEQ* eq)
{
    auto& list = windows();
    // Walks backwards so that removing an entry does not skip the next one. A null eq closes every
    // window, and removing a window from the owning list deletes it.
    for (int i = list.size(); --i >= 0;)
        if (eq == nullptr || &list[i]->eq == eq)
            list.remove(i);
}

juce::DocumentWindow* EQEditor::findWindow(const ChannelEQ& eq)
{
    for (auto* w : windows())
        if (&w->eq == &eq)
            return w;
    return nullptr;
}

int EQEditor::numWindows()
{
    return windows().size();
}

} // namespace kt
