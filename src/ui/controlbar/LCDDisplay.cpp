/*
 * Draws the control bar's counter panel and turns mouse, wheel and key input into tempo and
 * time-signature edits. computeShown() reads the engine's transport, client, device manager and
 * counters into a Shown value. Each refresh() first updates the overload countdown, then builds a
 * fresh Shown and repaints only when it differs from lastShown, which is what paint() draws. Every
 * edit path (drag, wheel, keys, typed text, signature menu) ends in applyTempo(), which edits the
 * transport and refreshes at once. The typed-tempo editor's callbacks check that it is still the
 * current editor, and the menu callback holds a weak reference, because either can run after the
 * editor or the display is gone.
 */
#include "ui/controlbar/LCDDisplay.h"

#include "engine/AudioEngine.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/KeyboardFocus.h"
#include "ui/look/Palette.h"

#include <cmath>

namespace kt
{
namespace
{
using Font = EnsembloLookAndFeel;

// Field positions, from the display's left edge.
struct Field
{
    // Horizontal span in pixels; each field runs from the top to the bottom of the display.
    int x, width;
};
// The fields sit edge to edge (0+150=150, 150+92=242, 242+54=296, 296+104=400, 400+74=474), and
// paint() draws its separators at these same boundaries.
constexpr Field barBeatField { 0, 150 }, tempoField { 150, 92 }, signatureField { 242, 54 },
    latencyField { 296, 104 }, pingField { 400, 74 };
// The sample-rate text and the CPU meter start here, right of the last separator at 474.
constexpr int rateX = 482;

juce::String tempoText(float bpm)
{
    // Whole tempos show without decimals and others with one: 120.0 gives "120", 120.5 gives
    // "120.5".
    return bpm == std::floor(bpm) ? juce::String((int) bpm) : juce::String(bpm, 1);
}

bool beginsWithNumber(const juce::String& text)
{
    // Leading spaces are skipped, so " 128" still counts as a number.
    const auto t = text.trimStart();
    // Accepts a leading digit, or a point followed by a digit (".5"); a leading minus sign or
    // letter returns false.
    return juce::CharacterFunctions::isDigit(t[0])
           || (t[0] == '.' && juce::CharacterFunctions::isDigit(t[1]));
}
} // namespace

bool LCDDisplay::Shown::operator==(const Shown& o) const
{
    // Compares every field, so a change in any text, colour, the CPU fill or the overload flag
    // makes refresh() repaint.
    return barBeat == o.barBeat && tempo == o.tempo && tempoLabel == o.tempoLabel && signature == o.signature
           && latency == o.latency && latencyLabel == o.latencyLabel && ping == o.ping && rate == o.rate
           && latencyColour == o.latencyColour && rateColour == o.rateColour && cpuPixels == o.cpuPixels
           && cpuColour == o.cpuColour && overload == o.overload;
}

LCDDisplay::LCDDisplay(AudioEngine& e) : engine(e)
{
    setComponentID("lcd");
    setTooltip("Drag or scroll the tempo to change it (shared with the band when connected). Double-click to "
               "type a tempo.");
    setTitle("Tempo and time signature");
    setDescription("Up and Down change the tempo, Return types one, Shift-F10 chooses the time signature");
    KeyboardFocus::reachableByTab(*this);
    // Starting from the engine's current gap count means gaps counted before the display existed
    // never light the overload warning.
    lastCallbackGaps = engine.callbackGaps.load();
    // Filled here so the first paint has text to draw before the first refresh().
    lastShown = computeShown();
}

LCDDisplay::~LCDDisplay()
{
    // Clearing the master makes any weak reference still held by a pending signature-menu callback
    // read as null, so that callback does nothing.
    masterReference.clear();
}

LCDDisplay::Shown LCDDisplay::computeShown() const
{
    Shown s;
    const auto transport = engine.transport.getState();
    const bool connected = engine.client.getState() == JamClient::State::Connected;
    // A bar of 0 or 1 beats is treated as 1, which keeps the modulo below away from zero; a
    // setting of 0 shows "1/4".
    const int k = transport.beatsPerBar < 2 ? 1 : transport.beatsPerBar;
    const double beat = engine.transport.beatPosition.load();

    // With 4 beats per bar, position 9.3 floors to 9, giving bar 9/4+1 = 3 and beat 9%4+1 = 2,
    // shown as "3   2". A negative position while running is the count-in: -2.5 rounds up to
    // "count 3". A stopped transport shows dashes.
    if (transport.running && beat >= 0.0)
    {
        const auto n = (juce::int64) std::floor(beat);
        s.barBeat = juce::String(n / k + 1) + "   " + juce::String(n % k + 1);
    }
    else if (transport.running)
        s.barBeat = "count " + juce::String((int) std::ceil(-beat));
    else
        s.barBeat = "-  -";

    s.tempo = tempoText(transport.bpm);
    s.tempoLabel = connected ? "TEMPO (SHARED)" : "TEMPO";
    s.signature = juce::String(k) + "/4";

    // Set only when a connected peer has a slot (slot >= 0); without one, the device's round trip
    // is shown instead.
    bool band = false;
    if (connected)
    {
        double largest = 0.0;
        for (const auto& peer : engine.client.getPeers())
            if (peer.slot >= 0)
            {
                band = true;
                // The field shows the worst estimate over all slotted peers.
                largest = juce::jmax(largest, engine.estimateLatencyFromPeerMs(peer.slot));
            }
        if (band)
        {
            s.latency = juce::String(juce::roundToInt(largest)) + " ms";
            s.latencyLabel = "BAND LATENCY";
            // Under 25 ms is good, 25 up to 45 ms a warning, and 45 ms or more bad.
            s.latencyColour = largest < 25.0   ? Colours_::good
                              : largest < 45.0 ? Colours_::warn
                                               : Colours_::bad;
        }
    }
    if (!band)
    {
        double roundTrip = 0.0;
        // With no open device, or a rate of 0, the field reads "0.0".
        if (auto* device = engine.deviceManager.getCurrentAudioDevice())
        {
            const double rate = device->getCurrentSampleRate();
            const int buffer = device->getCurrentBufferSizeSamples();
            // Input and output each add their device latency plus one buffer. With 64 samples each
            // way, a 256-sample buffer and 48 kHz, each direction is (64+256)*1000/48000 = 6.67
            // ms, shown as "13.3".
            if (rate > 0.0)
                roundTrip = (device->getInputLatencyInSamples() + buffer) * 1000.0 / rate
                            + (device->getOutputLatencyInSamples() + buffer) * 1000.0 / rate;
        }
        s.latency = juce::String(roundTrip, 1);
        s.latencyLabel = "ROUNDTRIP MS";
        s.latencyColour = Colours_::lcdText;
    }

    if (connected)
    {
        const float rtt = engine.client.meanRttMs.load();
        // One decimal below 10 ms, whole milliseconds from 10 up.
        s.ping = rtt < 10.0f ? juce::String(rtt, 1) : juce::String(juce::roundToInt(rtt));
    }
    else
        s.ping = "--";

    const double rate = engine.sampleRate.load();
    // 48000 Hz with 256-sample blocks reads "48.0 kHz  /  256".
    s.rate = juce::String(rate / 1000.0, 1) + " kHz  /  " + juce::String(engine.deviceBlockSize.load());
    // every rate jams (through the resamplers); one the engine can't jam at stands out
    s.rateColour = AudioEngine::canJamAt(rate) ? Colours_::lcdText : Colours_::warn;

    const double cpu = juce::jlimit(0.0, 1.0, engine.deviceManager.getCpuUsage());
    // The meter gets the width left past 490 pixels, up to 90. Because this depends on getWidth(),
    // a resize changes cpuPixels and so makes refresh() repaint. A width of 580 gives 90 px, and
    // 50 % CPU then fills 45 px.
    const int barWidth = juce::jlimit(0, 90, getWidth() - 490);
    s.cpuPixels = juce::jmax(0, (int) std::lround(barWidth * cpu));
    // Below 60 % is good, 60 up to 85 % a warning, and above that bad.
    s.cpuColour = cpu < 0.6 ? Colours_::good : cpu < 0.85 ? Colours_::warn : Colours_::bad;
    s.overload = overloadTicks > 0;
    return s;
}

void LCDDisplay::refresh()
{
    // Only a change in this count since the last call matters, not its value.
    const int gaps = engine.callbackGaps.load();
    if (gaps != lastCallbackGaps)
    {
        lastCallbackGaps = gaps;
        // Lights the overload flag for this call and the next 58; each call without a new gap
        // counts down by one.
        overloadTicks = 59;
    }
    else if (overloadTicks > 0)
        --overloadTicks;

    auto shown = computeShown();
    if (shown != lastShown)
    {
        // lastShown is what paint() draws, so it is only replaced together with a repaint.
        lastShown = std::move(shown);
        repaint();
    }
}

void LCDDisplay::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto& s = lastShown;
    g.setColour(Colours_::lcd);
    g.fillRoundedRectangle(0.0f, 0.0f, (float) w, (float) h, 6.0f);
    g.setColour(juce::Colour(0xff2a2e33));
    g.drawRoundedRectangle(0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f, 6.0f, 1.0f);

    auto field = [&](Field f, const juce::String& value, const juce::String& label, juce::Colour colour)
    {
        g.setColour(colour);
        g.setFont(Font::font(21.0f, false));
        // The value is bottom-aligned in the band above the last 14 pixels, and the label is
        // top-aligned in the last 16. jmax keeps the value box at zero height on a very short
        // display.
        g.drawText(value, f.x, 0, f.width, juce::jmax(h - 14, 0), juce::Justification::centredBottom, true);
        g.setColour(Colours_::lcdDim);
        g.setFont(Font::font(9.5f, true));
        g.drawText(label, f.x, h - 16, f.width, 16, juce::Justification::centredTop, true);
    };
    auto separator = [&](int x)
    {
        // Separators run from 8 pixels below the top to 8 above the bottom, so they are drawn only
        // when the display is taller than 16 pixels.
        if (h - 8 > 8)
        {
            g.setColour(juce::Colour(0xff262a2f));
            g.fillRect(x, 8, 1, h - 16);
        }
    };

    field(barBeatField, s.barBeat, "BAR       BEAT", Colours_::lcdText);
    separator(150);
    field(tempoField, s.tempo, s.tempoLabel, Colours_::lcdText);
    separator(242);
    field(signatureField, s.signature, "TIME", Colours_::lcdText);
    separator(296);
    field(latencyField, s.latency, s.latencyLabel, s.latencyColour);
    separator(400);
    field(pingField, s.ping, "PING MS", Colours_::lcdText);
    separator(474);

    // The rate line takes up to 16 pixels below an 8-pixel top margin, and less on a short
    // display.
    const int t = juce::jmin(h - 16, 16);
    g.setColour(s.rateColour);
    g.setFont(Font::font(11.0f, true));
    g.drawText(s.rate, rateX, 8, w - 490, t, juce::Justification::centredLeft, true);

    const int q = h - 16 - t;
    // The CPU bar is the smaller of the remaining height and 12, minus 6. A height of 52 gives t =
    // 16, q = 20 and a 6-pixel bar.
    const int barHeight = juce::jmax(juce::jmin(q, 12) - 6, 0);
    // Uses the same width rule as computeShown(), so cpuPixels never exceeds the track drawn here.
    const int barWidth = juce::jlimit(0, 90, w - 490);
    g.setColour(juce::Colour(0xff23272c));
    g.fillRoundedRectangle((float) rateX, (float) (t + 11), (float) barWidth, (float) barHeight, 2.0f);
    g.setColour(s.cpuColour);
    g.fillRoundedRectangle((float) rateX, (float) (t + 11), (float) s.cpuPixels, (float) barHeight, 2.0f);
    g.setColour(s.overload ? Colours_::bad : Colours_::lcdDim);
    g.setFont(Font::font(9.5f, true));
    // The label follows the track's right end, so a narrower meter moves it left.
    g.drawText(s.overload ? "OVERLOAD" : "CPU", 488 + barWidth, t + 8, 60, barHeight + 6,
               juce::Justification::centredLeft, true);
}

bool LCDDisplay::inTempoZone(juce::Point<int> p) const
{
    // These bounds match tempoField (150 to 241), inclusive at the right.
    return p.x >= tempoX && p.x <= tempoRight && p.y >= 0 && p.y < getHeight();
}

bool LCDDisplay::inSignatureZone(juce::Point<int> p) const
{
    return p.x >= signatureX && p.x <= signatureRight && p.y >= 0 && p.y < getHeight();
}

void LCDDisplay::applyTempo(float bpm, int beatsPerBar)
{
    engine.transport.edit(bpm, beatsPerBar); // held to 30-300 bpm and 1-16 beats there
    // Refreshing here updates the display without waiting for the next timer tick; it repaints
    // only if what is shown changed.
    refresh();
}

juce::PopupMenu LCDDisplay::createSignatureMenu() const
{
    juce::PopupMenu menu;
    const int current = engine.transport.getState().beatsPerBar;
    // Item ids are the beat counts, so a chosen id can be passed straight on as beatsPerBar,
    // leaving 0 for a dismissed menu.
    for (int beats : { 2, 3, 4, 5, 6, 7, 9, 12 })
        menu.addItem(beats, juce::String(beats) + "/4", true, beats == current);
    return menu;
}

void LCDDisplay::mouseDown(const juce::MouseEvent& e)
{
    // The drag base is recorded on every press, but only a press inside the tempo field enables
    // dragging.
    dragging = inTempoZone(e.getPosition());
    dragStartBpm = engine.transport.getState().bpm;
    if (inSignatureZone(e.getPosition()))
        showSignatureMenu();
}

void LCDDisplay::showSignatureMenu()
{
    // The menu callback runs later and this display may be deleted by then; the weak reference
    // reads null in that case.
    juce::WeakReference<LCDDisplay> self(this);
    createSignatureMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this),
                                        [self](int id)
                                        {
                                            // An id of 0 means the menu closed without a choice.
                                            // The tempo is read when the choice is made, so only
                                            // the beats change.
                                            if (self != nullptr && id > 0)
                                                self->applyTempo(self->engine.transport.getState().bpm, id);
                                        });
}

bool LCDDisplay::keyPressed(const juce::KeyPress& key)
{
    const auto state = engine.transport.getState();
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
        applyTempo(state.bpm + (key == juce::KeyPress::upKey ? 1.0f : -1.0f), state.beatsPerBar);
    else if (KeyboardFocus::isPress(key))
        editTempo();
    else if (KeyboardFocus::isMenu(key))
        showSignatureMenu();
    else
        return false;
    // Keys not handled above return false and are left to the parent components.
    return true;
}

void LCDDisplay::mouseDrag(const juce::MouseEvent& e)
{
    if (!dragging)
        return;
    // Distance is measured from the press, not from the last event, so the tempo is always the
    // start tempo plus an offset and rounding never builds up.
    const int dy = juce::roundToInt((float) e.getDistanceFromDragStartY());
    const bool fine = e.mods.isShiftDown();
    const double step = fine ? 0.1 : 0.5, resolution = fine ? 10.0 : 1.0;
    // Dragging up (negative dy) raises the tempo. From 120 bpm, 10 pixels up gives 125; with
    // Shift, 7 pixels down gives 119.3.
    const double raw = (double) dragStartBpm - dy * step;
    // Normal drags land on whole bpm, and fine drags on tenths.
    const double value = std::round(raw * resolution) / resolution; // halves away from zero
    applyTempo((float) value, engine.transport.getState().beatsPerBar);
    repaint();
}

void LCDDisplay::mouseUp(const juce::MouseEvent&)
{
    dragging = false;
}

void LCDDisplay::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!inTempoZone(e.getPosition()))
        return;
    const auto state = engine.transport.getState();
    // Only the sign of deltaY counts: a positive value raises the tempo by 1 bpm, and any other
    // lowers it by 1.
    applyTempo(state.bpm + (wheel.deltaY > 0.0f ? 1.0f : -1.0f), state.beatsPerBar);
}

void LCDDisplay::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (inTempoZone(e.getPosition()))
        editTempo();
}

void LCDDisplay::editTempo()
{
    tempoEditor.reset(); // a second double-click replaces the editor at once
    tempoEditor = std::make_unique<juce::TextEditor>();
    tempoEditor->setComponentID("tempoEditor");
    addAndMakeVisible(*tempoEditor);
    // Placed inside the tempo field (150 to 242), 10 pixels in from the top and bottom.
    tempoEditor->setBounds(158, 10, 76, juce::jmax(getHeight() - 20, 0));
    tempoEditor->setFont(Font::font(18.0f, false));
    tempoEditor->setJustification(juce::Justification::centred);
    // The text is shown with one decimal and fully selected, so typing replaces it.
    tempoEditor->setText(juce::String(engine.transport.getState().bpm, 1), false);
    tempoEditor->selectAll();

    auto* editor = tempoEditor.get();
    // The editor is captured by pointer and compared with the member. An editor that was replaced
    // or closed therefore commits nothing when it fires Return or a focus loss.
    auto commit = [this, editor]
    {
        if (tempoEditor.get() == editor)
        {
            commitTypedTempo(editor->getText());
            closeTempoEditor();
        }
    };
    editor->onReturnKey = commit;
    // Clicking elsewhere commits the typed value just as Return does.
    editor->onFocusLost = commit;
    // Escape closes the editor without committing.
    editor->onEscapeKey = [this, editor]
    {
        if (tempoEditor.get() == editor)
            closeTempoEditor();
    };
    editor->grabKeyboardFocus();
}

void LCDDisplay::commitTypedTempo(const juce::String& text)
{
    // A text that is not a number cancels the edit: it never becomes a tempo of 30 for the band.
    if (!beginsWithNumber(text))
        return;
    // getFloatValue() reads the leading number, so "128 bpm" sets 128.
    applyTempo(text.trimStart().getFloatValue(), engine.transport.getState().beatsPerBar);
}

void LCDDisplay::closeTempoEditor()
{
    // The member is emptied at once, so that a later focus loss commits nothing; the editor
    // itself is deleted after its own callback has returned.
    auto* closing = tempoEditor.release();
    // With no editor open, the call does nothing.
    if (closing == nullptr)
        return;
    closing->setVisible(false);
    // The editor is hidden now and deleted on a later pass of the message loop.
    juce::MessageManager::callAsync([closing] { delete closing; });
}

} // namespace kt
