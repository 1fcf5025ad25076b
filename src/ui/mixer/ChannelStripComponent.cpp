/*
 * Draws one mixer channel strip and keeps it in step with the engine's strip model, which it finds
 * by id through `strip()` on every use, so each handler does nothing once the strip is gone. The
 * constructor wires each control's callbacks to write straight into the model's atomics.
 * `updateFromModel` pushes the whole model into the controls without notifications. `refresh`,
 * called repeatedly by its owner, reads meters and status, takes up changes made elsewhere and
 * calls `updateSlotLabels`, which repaints the slot buttons only when a `LabelSignature` of their
 * state differs from the last one. `resized` and `paint` share the rectangles it stores (fader,
 * icon and gain-reduction areas).
 */
#include "ui/mixer/ChannelStripComponent.h"

#include "engine/AudioEngine.h"
#include "ui/CodecNames.h"
#include "ui/Commands.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Icons.h"
#include "ui/look/KeyboardFocus.h"
#include "ui/look/Palette.h"
#include "ui/mixer/FaderLaw.h"
#include "ui/plugins/PluginWindow.h"

#include <cmath>

namespace kt
{
namespace
{
// Audio and instrument tracks are the player's own; every strip kind decides its band send, aux
// sends, monitor button and selection from this and the helpers below.
bool isLocalTrack(StripKind kind)
{
    return kind == StripKind::Audio || kind == StripKind::Instrument;
}

bool hasBandSend(StripKind kind)
{
    return isLocalTrack(kind);
}

bool hasAuxSends(StripKind kind)
{
    return isLocalTrack(kind) || kind == StripKind::Remote;
}

juce::String jitterTooltip(const JitterBuffer& b)
{
    // Takes 48000 samples per second, so a 240-sample frame is 5 ms; the buffer level and target
    // count frames and are turned into milliseconds with it.
    const double msPerFrame = b.getFrameSamples() * 1000.0 / 48000.0;
    return "Network input\nBuffer " + juce::String(b.level.load() * msPerFrame, 1) + " ms (target "
           + juce::String(b.target.load() * msPerFrame, 1) + " ms)\nJitter "
           + juce::String(b.jitterMs.load(), 2) + " ms\nLost " + juce::String(b.lost.load()) + "  Underruns "
           + juce::String(b.underruns.load()) + "\n" + codecDisplayName(b.getLastCodec())
           + (b.getLastChannels() == 2 ? " stereo" : " mono") + "\nClick for buffer options";
}

StripKind kindOf(const AudioEngine& engine, int id)
{
    // A missing strip counts as Audio, so a strip view built for an id that has just gone still
    // gets a kind.
    const auto* s = engine.findStrip(id);
    return s != nullptr ? s->kind : StripKind::Audio;
}

juce::String codecText(CodecType codec)
{
    switch (codec)
    {
    case CodecType::opus:
        return "Opus";
    case CodecType::pcm16:
        return "PCM16";
    case CodecType::pcm24:
        return "PCM24";
    }
    // Reached only by a codec value outside the three cases, which shows as "?".
    return "?";
}

void styleReadout(juce::Label& label)
{
    label.setFont(EnsembloLookAndFeel::font(10.5f, false));
    label.setJustificationType(juce::Justification::centred);
    label.setColour(juce::Label::backgroundColourId, juce::Colour(0xff141416));
    label.setColour(juce::Label::outlineColourId, juce::Colour(0xff0c0c0d));
    // One pixel of padding on the left and right only, so the 10.5 pt readout text fits the narrow
    // boxes.
    label.setBorderSize({ 0, 1, 0, 1 });
}
} // namespace

//==============================================================================

std::function<void(AudioEngine&, int)> ChannelStripComponent::openEqWindow;
std::function<void(const ChannelEQ&)> ChannelStripComponent::closeEqWindow;

ChannelStripComponent::ChannelStripComponent(AudioEngine& e, int id)
    : settingButton("Setting", false, Colours_::accent), muteButton("M", false, Colours_::mute),
      soloButton("S", false, Colours_::solo), monitorButton("I", false, Colours_::monitor), engine(e),
      stripId(id), kind(kindOf(e, id))
{
    setComponentID("strip" + juce::String(id));
    auto* model = strip();
    jassert(model != nullptr);

    settingButton.setComponentID("setting");
    settingButton.fontSize = 10.5f;
    settingButton.setTooltip("Channel Strip Setting - save, load, copy and paste the whole strip");
    settingButton.onClick = [this] { showSettingMenu(); };
    addAndMakeVisible(settingButton);

    // the strip view never outlives the mixer's strips of its id by more than one rebuild, but
    // the EQ lives in the strip: the thumbnail is only made for a strip that exists now
    static const ChannelEQ spareEq;
    // The thumbnail keeps a reference to the EQ it is given, so a missing strip gets the static
    // spare, which lives for the whole program, rather than a dangling one.
    eqThumbnail = std::make_unique<EQThumbnail>(model != nullptr ? model->eq : spareEq);
    eqThumbnail->setComponentID("eq");
    eqThumbnail->setTooltip("Channel EQ - double-click to open");
    eqThumbnail->onClick = [this]
    {
        // Both the hook and the strip are checked at click time: the hook may never be set, and
        // the strip may have been removed since the thumbnail was made.
        if (openEqWindow && strip() != nullptr)
            openEqWindow(engine, stripId);
    };
    addAndMakeVisible(*eqThumbnail);

    inputSlot.setComponentID("input");
    inputSlot.isInstrumentSlot = kind == StripKind::Instrument;
    switch (kind)
    {
    case StripKind::Audio:
        inputSlot.setTooltip("Input - choose which interface input this track listens to");
        break;
    case StripKind::Instrument:
        inputSlot.setTooltip("Instrument - click to choose a software instrument (LV2 or VST3), click again "
                             "to open it");
        break;
    case StripKind::Remote:
        inputSlot.setTooltip("Network input - click for jitter buffer options");
        break;
    case StripKind::Aux:
        inputSlot.setTooltip("Everything sent to this bus plays through this aux. Add effects (100% wet) to "
                             "its Audio FX slots.");
        break;
    case StripKind::BandSend:
    case StripKind::Master:
        break;
    }
    inputSlot.onClick = [this] { inputClicked(false); };
    inputSlot.onMenu = [this] { inputClicked(true); };
    // Only instrument strips have slot -1; on other kinds the lookup finds nothing and this only
    // relabels.
    inputSlot.onBypass = [this]
    {
        if (auto* s = strip())
            if (auto* instrument = s->getSlot(-1))
                instrument->bypass = !instrument->bypass.load();
        updateSlotLabels();
    };
    addAndMakeVisible(inputSlot);

    outputSlot.setComponentID("output");
    // A plain click and the menu gesture both open the output menu.
    outputSlot.onClick = outputSlot.onMenu = [this] { showOutputMenu(); };
    addAndMakeVisible(outputSlot);

    bandSendSlot.setComponentID("bandSend");
    bandSendSlot.setTooltip("Band send - how loud this track is in what your bandmates hear");
    bandSendSlot.onClick = [this] { showSendMenu(); };
    bandSendSlot.knob.onValueChange = [this]
    {
        if (auto* s = strip())
            s->send = (float) bandSendSlot.knob.getValue();
    };
    // Added hidden and then shown only for local tracks; its row is still laid out on every strip
    // (see `resized`).
    addChildComponent(bandSendSlot);
    bandSendSlot.setVisible(hasBandSend(kind));

    for (int i = 0; i < (int) auxSendSlots.size(); ++i)
    {
        auto& slot = auxSendSlots[(size_t) i];
        slot.setComponentID("send" + juce::String(i));
        slot.onClick = [this, i] { showAuxSendMenu(i); };
        slot.knob.onValueChange = [this, i]
        {
            if (auto* s = strip())
                s->sends[(size_t) i].level = (float) auxSendSlots[(size_t) i].knob.getValue();
        };
        // Aux send rows start hidden; `resized` shows them per kind and per number of visible
        // rows.
        addChildComponent(slot);
    }

    fader.setComponentID("fader");
    fader.setSliderStyle(juce::Slider::LinearVertical);
    fader.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // The fader works in positions 0 to 1; `FaderLaw` turns a position into decibels and back, so
    // the model only ever holds decibels.
    fader.setRange(0.0, 1.0);
    fader.getProperties().set("fader", true);
    // double-click, or Ctrl-click (Alt-click moves windows on many Linux desktops), for 0 dB
    fader.setDoubleClickReturnValue(true, FaderLaw::dbToPos(0.0f), juce::ModifierKeys::ctrlModifier);
    fader.setTooltip("Volume (Ctrl-click or double-click for 0 dB)");
    fader.onValueChange = [this]
    {
        if (auto* s = strip())
        {
            const float db = FaderLaw::posToDb((float) fader.getValue());
            s->vol = db;
            levelLabel.setText(FaderLaw::levelText(db), juce::dontSendNotification);
        }
    };
    addAndMakeVisible(fader);

    panKnob.setComponentID("pan");
    panKnob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    panKnob.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // Whole steps from -64 to 63, so centre is exactly 0; `setPanFromKnob` scales each side on its
    // own to reach -1 and +1.
    panKnob.setRange(-64.0, 63.0, 1.0);
    panKnob.getProperties().set("bipolar", true);
    panKnob.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xff7fb8f0));
    panKnob.setDoubleClickReturnValue(true, 0.0, juce::ModifierKeys::ctrlModifier);
    panKnob.setPopupDisplayEnabled(true, true, nullptr, 2000);
    panKnob.textFromValueFunction = [](double v)
    { return v == 0.0 ? juce::String("Pan: centre") : "Pan: " + juce::String((int) v); };
    panKnob.onValueChange = [this] { setPanFromKnob(); };
    addAndMakeVisible(panKnob);

    levelLabel.setComponentID("level");
    styleReadout(levelLabel);
    // Edited by double-click only (or Return, in `keyPressed`), so a single click does not open
    // the editor.
    levelLabel.setEditable(false, true, false);
    levelLabel.onTextChange = [this]
    {
        // a number (or "-inf") moves the fader; anything else puts the level back as it was
        if (const auto db = typedLevel(levelLabel.getText()))
            fader.setValue(FaderLaw::dbToPos(*db), juce::sendNotificationAsync);
        else if (auto* s = strip())
            levelLabel.setText(FaderLaw::levelText(s->vol.load()), juce::dontSendNotification);
    };
    addAndMakeVisible(levelLabel);

    peakLabel.setComponentID("peak");
    styleReadout(peakLabel);
    peakLabel.setTooltip("Peak level - click to reset");
    peakLabel.setText("-inf", juce::dontSendNotification);
    // The strip listens to the label's mouse so that a click on the peak readout resets it in
    // `mouseDown`.
    peakLabel.addMouseListener(this, false);
    addAndMakeVisible(peakLabel);

    nameLabel.setComponentID("name");
    nameLabel.setFont(EnsembloLookAndFeel::font(11.0f, true));
    nameLabel.setJustificationType(juce::Justification::centred);
    nameLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    const bool nameEditable =
        kind == StripKind::Audio || kind == StripKind::Instrument || kind == StripKind::Aux;
    // Only audio, instrument and aux strips can be renamed; the names of bandmates, the band send
    // and the master are left as they are.
    nameLabel.setEditable(false, nameEditable, false);
    nameLabel.onTextChange = [this]
    {
        const auto name = nameLabel.getText().trim();
        auto* s = strip();
        if (s == nullptr)
            return;
        // An empty or all-blank name is refused and the model's name put back.
        if (name.isEmpty())
        {
            nameLabel.setText(s->name, juce::dontSendNotification);
            return;
        }
        s->name = name;
        // an aux's name is what the sends to it show
        if (onLayoutChange)
            onLayoutChange();
    };
    nameLabel.addMouseListener(this, false);
    addAndMakeVisible(nameLabel);

    infoLabel.setComponentID("info");
    infoLabel.setFont(EnsembloLookAndFeel::font(9.5f, false));
    infoLabel.setJustificationType(juce::Justification::centred);
    infoLabel.setColour(juce::Label::textColourId, Colours_::textDim);
    infoLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(infoLabel);

    // Mute, solo and monitor latch on click and carry their state to the model through their
    // `onClick` handlers.
    for (auto* b : { &muteButton, &soloButton, &monitorButton })
    {
        b->setClickingTogglesState(true);
        b->fontSize = 10.5f;
    }
    muteButton.setComponentID("mute");
    soloButton.setComponentID("solo");
    monitorButton.setComponentID("monitor");
    muteButton.setTooltip(kind == StripKind::BandSend ? "Mute everything you send to the band" : "Mute");
    soloButton.setTooltip("Solo (only affects what you hear, not what the band hears)");
    monitorButton.setTooltip(
        "Input Monitoring - hear this track locally. Turn off if you use your interface's "
        "direct monitoring.");
    muteButton.onClick = [this]
    {
        if (auto* s = strip())
            s->mute = muteButton.getToggleState();
    };
    soloButton.onClick = [this]
    {
        if (auto* s = strip())
            s->solo = soloButton.getToggleState();
    };
    monitorButton.onClick = [this]
    {
        if (auto* s = strip())
            s->monitor = monitorButton.getToggleState();
    };
    addAndMakeVisible(muteButton);
    addChildComponent(soloButton);
    addChildComponent(monitorButton);
    // Solo is hidden only on the band send and master strips.
    soloButton.setVisible(kind == StripKind::Audio || kind == StripKind::Instrument
                          || kind == StripKind::Remote || kind == StripKind::Aux);
    monitorButton.setVisible(isLocalTrack(kind));

    meter.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(meter);

    for (int i = 0; i < (int) insertSlots.size(); ++i)
    {
        auto& b = insertSlots[(size_t) i];
        b.setComponentID("insert" + juce::String(i));
        b.onClick = [this, i] { insertClicked(i); };
        // The menu gesture on a filled slot opens its options; on an empty one it goes straight to
        // choosing a plug-in.
        b.onMenu = [this, i]
        {
            if (auto* s = strip(); s != nullptr && s->getSlot(i) != nullptr)
                showInsertMenu(i);
            else
                choosePlugin(i);
        };
        b.onBypass = [this, i]
        {
            if (auto* s = strip())
                if (auto* slot = s->getSlot(i))
                    slot->bypass = !slot->bypass.load();
            updateSlotLabels();
        };
        // Insert slots start hidden; `resized` shows the first `visibleInserts` of them.
        addChildComponent(b);
    }

    // every control is a stop for Tab; the buttons are already
    for (auto* c :
         std::initializer_list<juce::Component*> { &fader, &panKnob, &levelLabel, &peakLabel, &nameLabel })
        KeyboardFocus::reachableByTab(*c);

    // The width is the strip's own; the height is normally set again by the mixer that holds it,
    // which runs `resized`.
    setSize(80, 600);
    // Fills every control from the model once, before the first `refresh`.
    updateFromModel();
}

bool ChannelStripComponent::keyPressed(const juce::KeyPress& key)
{
    // Return acts on whichever readout or label has the keyboard; any other key returns false, so
    // it goes on up to the parents and the window's key listeners, where the program's command
    // keys are handled.
    const bool press = KeyboardFocus::isPress(key);
    if (press && levelLabel.hasKeyboardFocus(false))
        levelLabel.showEditor();
    else if (press && peakLabel.hasKeyboardFocus(false))
        peakReset();
    else if (press && nameLabel.hasKeyboardFocus(false) && nameLabel.isEditableOnDoubleClick())
        nameLabel.showEditor();
    else if (KeyboardFocus::isMenu(key) && nameLabel.hasKeyboardFocus(false))
        showNameMenu();
    else
        return false;
    return true;
}

ChannelStripComponent::~ChannelStripComponent()
{
    // The strip added itself as a mouse listener to these two labels in the constructor, so it
    // takes itself off before it goes.
    peakLabel.removeMouseListener(this);
    nameLabel.removeMouseListener(this);
}

ChannelStrip* ChannelStripComponent::strip() const
{
    // Looked up anew on each call instead of kept, since the engine can remove or rebuild strips;
    // callers must handle null.
    return engine.findStrip(stripId);
}

void ChannelStripComponent::updateFromModel()
{
    auto* s = strip();
    if (s == nullptr)
        return;
    // Every value goes in with `dontSendNotification`, so the controls' change handlers do not
    // write the same values back into the model.
    fader.setValue(FaderLaw::dbToPos(s->vol.load()), juce::dontSendNotification);
    levelLabel.setText(FaderLaw::levelText(s->vol.load()), juce::dontSendNotification);
    const float pan = s->pan.load();
    // The inverse of `setPanFromKnob`: model pan -1 gives knob -64 and +1 gives 63.
    panKnob.setValue(pan < 0.0f ? pan * 64.0f : pan * 63.0f, juce::dontSendNotification);
    panKnob.setTooltip(kind == StripKind::Audio && !s->stereo.load() ? "Pan" : "Balance");
    muteButton.setToggleState(s->mute.load(), juce::dontSendNotification);
    soloButton.setToggleState(s->solo.load(), juce::dontSendNotification);
    monitorButton.setToggleState(s->monitor.load(), juce::dontSendNotification);
    bandSendSlot.knob.setValue(s->send.load(), juce::dontSendNotification);
    bandSendSlot.on = s->sendOn.load();
    bandSendSlot.pre = s->sendPre.load();
    bandSendSlot.repaint();
    for (size_t i = 0; i < auxSendSlots.size(); ++i)
        auxSendSlots[i].knob.setValue(s->sends[i].level.load(), juce::dontSendNotification);
    nameLabel.setText(s->name, juce::dontSendNotification);
    nameControls(*s);
    // Clearing the stored signature makes `updateSlotLabels` redraw every slot even when nothing
    // in it looks changed.
    labelSignature = {};
    updateSlotLabels();
    repaint();
}

void ChannelStripComponent::nameControls(const ChannelStrip& s)
{
    // a bandmate is named with what they play
    const auto who = kind == StripKind::Remote && s.icon.isNotEmpty() ? s.name + ", " + s.icon : s.name;
    // The titles are rebuilt only when the name text changes; `refresh` calls this whenever the
    // shown name is updated from the model.
    if (who == namedFor)
        return;
    namedFor = who;
    // Each control's title is what it is plus whose it is, for example "Fader - Drums" or, for a
    // bandmate with an icon, "Fader - Drums, kit".
    const auto title = [&](juce::Component& c, const juce::String& what) { c.setTitle(what + " - " + who); };
    title(settingButton, "Channel strip setting");
    title(*eqThumbnail, "Channel EQ");
    title(inputSlot, kind == StripKind::Instrument ? "Instrument"
                     : kind == StripKind::Remote   ? "Network input"
                                                   : "Input");
    for (int i = 0; i < (int) insertSlots.size(); ++i)
        title(insertSlots[(size_t) i], "Audio FX " + juce::String(i + 1));
    title(bandSendSlot, "Band send");
    title(bandSendSlot.knob, "Band send level");
    for (int i = 0; i < (int) auxSendSlots.size(); ++i)
    {
        title(auxSendSlots[(size_t) i], "Aux send " + juce::String(i + 1));
        title(auxSendSlots[(size_t) i].knob, "Aux send " + juce::String(i + 1) + " level");
    }
    title(outputSlot, "Output");
    title(panKnob, kind == StripKind::Audio && !s.stereo.load() ? "Pan" : "Balance");
    title(fader, "Fader");
    title(levelLabel, "Level");
    title(peakLabel, "Peak level");
    title(nameLabel, "Name");
    title(muteButton, "Mute");
    title(soloButton, "Solo");
    title(monitorButton, "Input monitoring");
}

void ChannelStripComponent::labelsChanged(bool layout)
{
    // Forces a full relabel; when `layout` is true the owner also lays the strips out again.
    labelSignature = {};
    updateSlotLabels();
    if (layout && onLayoutChange)
        onLayoutChange();
}

int ChannelStripComponent::insertsInUse() const
{
    const auto* s = strip();
    if (s == nullptr)
        return 0;
    // The highest filled slot plus one, so gaps count: with slots 2 and 5 filled this is 6.
    for (int i = 7; i >= 0; --i)
        if (s->getSlot(i) != nullptr)
            return i + 1;
    return 0;
}

int ChannelStripComponent::sendsInUse() const
{
    const auto* s = strip();
    if (s == nullptr || !hasAuxSends(kind))
        return 0;
    // Same rule as `insertsInUse`: a send counts when its bus is 0 or more, and the last such send
    // sets the count.
    for (int i = ChannelStrip::numSends - 1; i >= 0; --i)
        if (s->sends[(size_t) i].bus.load() >= 0)
            return i + 1;
    return 0;
}

void ChannelStripComponent::setVisibleRows(int inserts, int sends)
{
    // The layout always keeps at least one insert row and one send row, and at most eight and
    // four.
    inserts = juce::jlimit(1, 8, inserts);
    sends = juce::jlimit(1, 4, sends);
    if (inserts == visibleInserts && sends == visibleSends)
        return;
    visibleInserts = inserts;
    visibleSends = sends;
    // `resized` places rows by these counts, so it must run before the repaint.
    resized();
    repaint();
}

juce::String ChannelStripComponent::busLabel(int bus) const
{
    if (bus < 0 || bus >= 4)
        return {};
    const auto fallback = "Bus " + juce::String(bus + 1);
    const auto& name = engine.getAuxStrip(bus).name;
    // An aux that still has its default name shows as "Bus N": aux 0 named "Aux 1" gives "Bus 1",
    // while a name such as "Reverb" is shown as it is.
    return name.isNotEmpty() && name != "Aux " + juce::String(bus + 1) ? name : fallback;
}

bool ChannelStripComponent::LabelSignature::operator==(const LabelSignature& o) const
{
    // Every field of the signature takes part, so any difference makes `updateSlotLabels` redraw.
    return valid == o.valid && processors == o.processors && flags == o.flags && input == o.input
           && output == o.output && sendBus == o.sendBus && sendFlags == o.sendFlags
           && busNames == o.busNames;
}

ChannelStripComponent::LabelSignature ChannelStripComponent::labelSignatureNow(const ChannelStrip& s) const
{
    LabelSignature sig;
    sig.valid = true;
    const int skipped = s.latencySkipMask.load();
    // Slot -1 is the instrument and 0 to 7 are the inserts; each slot present takes three bits
    // starting at 3 * (i + 1), so the instrument uses bits 0 to 2 and insert 7 bits 24 to 26.
    for (int i = -1; i < 8; ++i)
        if (const auto* slot = s.getSlot(i))
        {
            // Per slot: the first bit is bypass, the second is skipped by low latency (inserts
            // only, from `latencySkipMask`), the third is whether its plug-in window is open.
            const auto bit = (unsigned) (3 * (i + 1));
            sig.processors[(size_t) (i + 1)] = slot->processor.get();
            sig.flags |= (juce::uint64)(slot->bypass.load() ? 1 : 0) << bit;
            if (i >= 0)
                sig.flags |= (juce::uint64)((skipped >> i) & 1) << (bit + 1);
            sig.flags |= (juce::uint64)(PluginWindow::find(slot->processor.get()) != nullptr ? 1 : 0)
                         << (bit + 2);
        }
    // The input and output texts are included because they change with things outside the slots
    // (routing, codec, a bandmate's latency).
    sig.input = inputText();
    sig.output = outputText();
    if (hasAuxSends(kind))
        for (size_t i = 0; i < sig.sendBus.size(); ++i)
        {
            const auto& send = s.sends[i];
            const int bus = send.bus.load();
            sig.sendBus[i] = bus;
            // Two bits per send: bit 2i is pre-fader and bit 2i+1 is whether the target aux goes
            // to the band, which makes a remote strip's send inactive.
            sig.sendFlags |= (send.pre.load() ? 1u : 0u) << (2 * i);
            if (bus >= 0 && bus < 4)
            {
                const auto& aux = engine.getAuxStrip(bus);
                sig.sendFlags |= (aux.toBand.load() ? 2u : 0u) << (2 * i);
                sig.busNames[i] = aux.name; // shares the text; nothing is copied
            }
        }
    return sig;
}

void ChannelStripComponent::updateSlotLabels()
{
    const auto* s = strip();
    if (s == nullptr)
        return;
    auto signature = labelSignatureNow(*s);
    // Nothing shown has changed: the buttons keep their state and are not repainted.
    if (signature == labelSignature)
        return;
    labelSignature = std::move(signature);

    // the input button: an instrument slot, or the input's text
    if (kind == StripKind::Instrument)
    {
        const auto* instrument = s->getSlot(-1);
        inputSlot.caption = "Instrument";
        // An instrument slot without a processor shows as empty, like a missing one.
        inputSlot.filled = instrument != nullptr && instrument->processor != nullptr;
        inputSlot.pluginName = inputSlot.filled ? instrument->description.name : juce::String();
        inputSlot.bypassed = inputSlot.filled && instrument->bypass.load();
        inputSlot.latencySkipped = false;
        inputSlot.windowOpen = inputSlot.filled && PluginWindow::find(instrument->processor.get()) != nullptr;
    }
    else
    {
        inputSlot.caption = labelSignature.input;
        // On other kinds the input button only ever shows its caption, never plug-in state.
        inputSlot.filled = inputSlot.bypassed = inputSlot.latencySkipped = inputSlot.windowOpen = false;
        inputSlot.pluginName = {};
    }
    inputSlot.repaint();

    const int skipped = s->latencySkipMask.load();
    for (int i = 0; i < 8; ++i)
    {
        auto& b = insertSlots[(size_t) i];
        const auto* slot = s->getSlot(i);
        b.filled = slot != nullptr && slot->processor != nullptr;
        b.pluginName = b.filled ? slot->description.name : juce::String();
        b.bypassed = b.filled && slot->bypass.load();
        // Bit i of the mask marks insert i as skipped by low latency mode.
        b.latencySkipped = b.filled && ((skipped >> i) & 1) != 0;
        b.windowOpen = b.filled && PluginWindow::find(slot->processor.get()) != nullptr;
        if (b.filled)
        {
            const auto& d = slot->description;
            juce::String tip = d.name + " (" + d.manufacturerName + ", " + d.pluginFormatName + ")";
            const double rate = slot->processor->getSampleRate();
            // Latency in samples over the processor's rate: 480 samples at 48000 Hz shows as 10.0
            // ms; a zero rate shows no latency line.
            if (slot->latency > 0 && rate > 0.0)
                tip << "\nLatency: " << juce::String(slot->latency * 1000.0 / rate, 1) << " ms";
            if (b.latencySkipped)
                tip << "\nBypassed by Low Latency Mode";
            tip << "\nClick: open  |  Ctrl-click: bypass  |  Right-click: options";
            b.setTooltip(tip);
        }
        else
            b.setTooltip("Audio FX - click to insert a plug-in");
        b.repaint();
    }

    outputSlot.caption = labelSignature.output;
    outputSlot.repaint();

    for (size_t i = 0; i < auxSendSlots.size(); ++i)
    {
        auto& row = auxSendSlots[i];
        const auto& send = s->sends[i];
        const int bus = send.bus.load();
        // Only buses 0 to 3 are real auxes; any other value means the send has no target.
        row.hasBus = bus >= 0 && bus < 4;
        row.busText = row.hasBus ? busLabel(bus) : juce::String();
        row.pre = send.pre.load();
        // A bandmate's send to an aux that returns to the band would send them back to themselves,
        // so that send's knob is disabled.
        row.inactive = row.hasBus && kind == StripKind::Remote && engine.getAuxStrip(bus).toBand.load();
        row.knob.setVisible(row.hasBus);
        row.knob.setEnabled(!row.inactive);
        if (!row.hasBus)
            row.setTooltip("Send - click to send this channel to an aux (e.g. a shared reverb)");
        else if (row.inactive)
            row.setTooltip(
                "Inactive: this aux returns to the band, and a bandmate can't be sent back to the "
                "band (they'd hear themselves echoed). Set the aux output to Stereo Out to use it.");
        else
            row.setTooltip("Send to " + row.busText + (row.pre ? " (pre fader)" : " (post fader)")
                           + " - drag the knob for level, click the name for options");
        row.repaint();
    }
}

void ChannelStripComponent::inputClicked(bool menuZone)
{
    // Each kind opens something different from its input button; band send, master and aux have
    // nothing there.
    switch (kind)
    {
    case StripKind::Audio:
        showInputMenu();
        return;
    case StripKind::Remote:
        showJitterMenu();
        return;
    case StripKind::Instrument:
    {
        auto* s = strip();
        auto* instrument = s != nullptr ? s->getSlot(-1) : nullptr;
        // A plain click on a loaded instrument opens or closes its window; the menu gesture, or no
        // instrument yet, opens the instrument menu.
        if (instrument != nullptr && !menuZone)
        {
            PluginWindow::toggle(*instrument, s->name);
            updateSlotLabels();
        }
        else
            showInstrumentMenu();
        return;
    }
    case StripKind::BandSend:
    case StripKind::Master:
    case StripKind::Aux:
        return;
    }
}

void ChannelStripComponent::insertClicked(int i)
{
    auto* s = strip();
    if (s == nullptr)
        return;
    // A filled insert toggles its plug-in window; an empty one opens the plug-in chooser.
    if (auto* slot = s->getSlot(i))
    {
        PluginWindow::toggle(*slot, s->name);
        updateSlotLabels();
    }
    else
        choosePlugin(i);
}

void ChannelStripComponent::setPanFromKnob()
{
    if (auto* s = strip())
    {
        const double v = panKnob.getValue();
        // The left side is divided by 64 and the right by 63, so both ends reach full pan: -64
        // gives -1.0, 63 gives 1.0 and 32 gives about 0.51.
        s->pan = (float) (v < 0.0 ? v / 64.0 : v / 63.0);
    }
}

std::optional<float> ChannelStripComponent::typedLevel(const juce::String& text)
{
    const auto t = text.trim();
    // Anything that starts with "-inf" means silence, taken as -96 dB, the bottom of the accepted
    // range.
    if (t.startsWithIgnoreCase("-inf"))
        return -96.0f;
    // a number, with an optional sign and "dB" after it; nothing else
    const auto number = t.endsWithIgnoreCase("db") ? t.dropLastCharacters(2).trim() : t;
    // Refused unless it is only signs, digits and dots, a sign only in first place, at most one
    // dot and at least one digit: "+3.5 dB" gives 3.5, while "1-2", "." and "3.5.1" give nothing.
    if (number.isEmpty() || !number.containsOnly("+-.0123456789") || number.substring(1).containsAnyOf("+-")
        || number.indexOfChar('.') != number.lastIndexOfChar('.') || !number.containsAnyOf("0123456789"))
        return std::nullopt;
    // Clamped to -96..6 dB, so "12" moves the fader to +6 dB.
    return juce::jlimit(-96.0f, 6.0f, number.getFloatValue());
}

juce::String ChannelStripComponent::inputText() const
{
    const auto* s = strip();
    if (s == nullptr)
        return {};
    switch (kind)
    {
    case StripKind::Audio:
    {
        // The model's input is 0-based; input 0 shows as "Input 1" in mono and "In 1-2" in stereo.
        const int n = s->input.load() + 1;
        return s->stereo.load() ? "In " + juce::String(n) + "-" + juce::String(n + 1)
                                : "Input " + juce::String(n);
    }
    case StripKind::Remote:
    {
        // Remote strips take their ids from `firstRemote` upward; the difference is the jitter
        // buffer slot, checked against the number of slots before it is used.
        const int slot = stripId - StripIds::firstRemote;
        if (slot < 0 || slot >= JamClient::numSlots || !engine.client.getJitterBuffer(slot).playing.load())
            return "Waiting";
        return juce::String(juce::roundToInt(engine.estimateLatencyFromPeerMs(slot))) + " ms";
    }
    case StripKind::BandSend:
        return "Band Bus";
    case StripKind::Aux:
        return "Bus " + juce::String(stripId - StripIds::firstAux + 1);
    case StripKind::Instrument:
    case StripKind::Master:
        break;
    }
    return {};
}

juce::String ChannelStripComponent::outputText() const
{
    const auto* s = strip();
    if (s == nullptr)
        return {};
    switch (kind)
    {
    case StripKind::Audio:
    case StripKind::Instrument:
        return s->output.load() ? "Stereo Out" : "No Output";
    case StripKind::Remote:
        return "Stereo Out";
    case StripKind::BandSend:
    {
        const auto settings = engine.client.getEncoderSettings();
        return codecText(settings.codec) + (settings.channels == 2 ? " Stereo" : " Mono");
    }
    case StripKind::Master:
    {
        // Output pair 0 shows as "Out 1-2", pair 1 as "Out 3-4".
        const int p = 2 * engine.outputPair.load() + 1;
        return "Out " + juce::String(p) + "-" + juce::String(p + 1);
    }
    case StripKind::Aux:
    {
        const bool out = s->output.load(), band = s->toBand.load();
        // An aux can go to the stereo out, to the band, to both or to neither; each combination
        // has its own text.
        return out && band ? "Out + Band" : out ? "Stereo Out" : band ? "Band" : "No Output";
    }
    }
    return {};
}

void ChannelStripComponent::refresh()
{
    auto* s = strip();
    if (s == nullptr)
        return;

    // 1. meter: the peaks since the last tick, and a new maximum for the audio side
    const float left = s->peakL.exchange(0.0f), right = s->peakR.exchange(0.0f);
    meter.stereo = kind != StripKind::Audio || s->stereo.load();
    const auto before = meter.level;
    const auto holdBefore = meter.hold;
    meter.push(left, right);
    // The meter repaints only when its level or hold actually moved.
    if (meter.level != before || meter.hold != holdBefore)
        meter.repaint();

    // 2. peak readout, kept until clicked
    const float peak = juce::jmax(left, right);
    if (peak > 0.0f)
    {
        // 20 * log10 of the linear peak, floored at -100: a peak of 1.0 shows 0.0 and 2.0 shows
        // about +6.0, which also turns the readout red.
        const float db = juce::jmax(-100.0f, 20.0f * std::log10(peak));
        // The readout only ever climbs; it goes back down only through `peakReset`.
        if (db > shownPeakDb)
        {
            shownPeakDb = db;
            peakLabel.setText(FaderLaw::levelText(shownPeakDb), juce::dontSendNotification);
            peakLabel.setColour(juce::Label::backgroundColourId,
                                shownPeakDb > 0.0f ? Colours_::meterRed : juce::Colour(0xff141416));
        }
    }

    // 3. gain reduction of the first dynamics insert, falling back smoothly
    if (const float g = s->gainReductionMeter.load(); std::abs(g - shownGainReduction) > 0.05f)
    {
        // Rises at once to a new value and falls by 15 % per call otherwise: 10 dB becomes 8.5,
        // then 7.2; under 0.05 it drops to zero, so the bar ends instead of shrinking forever.
        shownGainReduction = g > shownGainReduction ? g : 0.85f * shownGainReduction;
        if (shownGainReduction < 0.05f)
            shownGainReduction = 0.0f;
        repaint(gainReductionArea);
    }
    eqThumbnail->refresh();

    // 4. the status line
    juce::String info;
    juce::Colour infoColour = Colours_::textDim;
    if (kind == StripKind::Remote)
    {
        const int slot = stripId - StripIds::firstRemote;
        if (slot >= 0 && slot < JamClient::numSlots)
        {
            const auto& b = engine.client.getJitterBuffer(slot);
            const float jitter = b.jitterMs.load();
            const int received = b.received.load(), lost = b.lost.load();
            // Loss is the lost share of all frames as a percentage, and 0 when nothing has arrived
            // yet, so there is no division by zero.
            const float loss = received + lost > 0 ? (float) lost * 100.0f / (float) (received + lost) : 0.0f;
            info = "Jit " + juce::String(jitter, 1);
            // Green needs both jitter under 2 ms and loss under 1 %; otherwise jitter alone
            // chooses, so 1.5 ms jitter with 2 % loss shows yellow.
            infoColour = jitter < 2.0f && loss < 1.0f ? Colours_::good
                         : jitter < 6.0f              ? Colours_::warn
                                                      : Colours_::bad;
            // Set on each call so the buffer figures in the tooltip stay current.
            inputSlot.setTooltip(jitterTooltip(b));
        }
    }
    else if (kind == StripKind::Instrument)
    {
        if (const int count = s->midiActivity.load(); count != lastMidiCount)
        {
            lastMidiCount = count;
            // A new MIDI count restarts the flash: with the decrement below, "MIDI" shows for this
            // call and the four after it.
            midiTicks = 6;
        }
        info = --midiTicks > 0 ? "MIDI" : "";
        infoColour = Colours_::good;
    }
    else if (kind == StripKind::BandSend)
        info = engine.client.getState() != JamClient::State::Connected
                   ? juce::String("offline")
                   : juce::String(juce::roundToInt(engine.client.sendKbps.load()))
                         + " kb/s"
                         // each frame goes out twice (with the next one): the rate includes the copies
                         + (engine.client.isSendingPrevious() ? " x2" : "");
    // The label is set and recoloured only when the text or colour differ, which avoids a repaint
    // on every call.
    if (infoLabel.getText() != info)
        infoLabel.setText(info, juce::dontSendNotification);
    if (infoLabel.findColour(juce::Label::textColourId) != infoColour)
        infoLabel.setColour(juce::Label::textColourId, infoColour);

    // 5. what other views or commands changed
    if (muteButton.getToggleState() != s->mute.load())
        muteButton.setToggleState(s->mute.load(), juce::dontSendNotification);
    if (soloButton.getToggleState() != s->solo.load())
        soloButton.setToggleState(s->solo.load(), juce::dontSendNotification);
    // Leaves the fader alone while it is being dragged, and ignores differences of 0.01 dB or less
    // caused by the round trip through positions.
    if (!fader.isMouseButtonDown()
        && std::abs(FaderLaw::posToDb((float) fader.getValue()) - s->vol.load()) > 0.01f)
    {
        fader.setValue(FaderLaw::dbToPos(s->vol.load()), juce::dontSendNotification);
        levelLabel.setText(FaderLaw::levelText(s->vol.load()), juce::dontSendNotification);
    }
    // The name is not overwritten while the player is typing a new one.
    if (!nameLabel.isBeingEdited() && nameLabel.getText() != s->name)
    {
        nameLabel.setText(s->name, juce::dontSendNotification);
        nameControls(*s);
    }
    // Cheap when nothing changed, since the signature comparison stops it early.
    updateSlotLabels();
    const bool selected = engine.selectedStripId.load() == stripId;
    if (selected != wasSelected)
    {
        wasSelected = selected;
        repaint();
    }
}

bool ChannelStripComponent::isAtRest() const noexcept
{
    const auto floor = [](const std::array<float, 2>& v) { return v[0] <= 0.0f && v[1] <= 0.0f; };
    // True when both channels of meter level and hold are at zero, no gain reduction is shown and
    // the MIDI flash is over: nothing on the strip would still change without new input.
    return floor(meter.level) && floor(meter.hold) && shownGainReduction <= 0.0f && midiTicks <= 0;
}

void ChannelStripComponent::peakReset()
{
    shownPeakDb = -100.0f;
    peakLabel.setText("-inf", juce::dontSendNotification);
    peakLabel.setColour(juce::Label::backgroundColourId, juce::Colour(0xff141416));
    // Clearing the model's clip flag and the meter's hold goes with the readout, so the whole peak
    // display starts again.
    if (auto* s = strip())
        s->clip = false;
    meter.hold = {};
    meter.repaint();
}

void ChannelStripComponent::mouseDown(const juce::MouseEvent& e)
{
    // Presses on the peak readout arrive here through the mouse listener added in the constructor.
    if (e.eventComponent == &peakLabel)
    {
        peakReset();
        return;
    }
    // a press anywhere else on a local track or aux selects it (and points the tuner at it)
    if (kind == StripKind::Audio || kind == StripKind::Instrument || kind == StripKind::Aux
        || kind == StripKind::Remote)
    {
        engine.selectedStripId = stripId;
        // An instrument strip that is pressed also becomes the target of incoming MIDI.
        if (kind == StripKind::Instrument)
            engine.midiTargetStripId = stripId;
        engine.tuner.sourceStripId = stripId;
        // The parent is repainted so the strip that was selected before loses its highlight as
        // well.
        if (auto* parent = getParentComponent())
            parent->repaint();
    }
    // The strip menu opens only from the strip's own background or its name, not from its
    // controls.
    if (e.mods.isPopupMenu() && (e.eventComponent == this || e.eventComponent == &nameLabel))
        showNameMenu();
}

juce::String ChannelStripComponent::iconName(const ChannelStrip& s) const
{
    switch (kind)
    {
    case StripKind::Remote:
        return Icons::forInstrument(s.icon);
    case StripKind::BandSend:
        return "band";
    case StripKind::Master:
        return "speaker";
    case StripKind::Audio:
    case StripKind::Instrument:
    case StripKind::Aux:
        break;
    }
    // A local strip with no icon, or the plain "mic", gets one chosen from its name, or "keys" on
    // an instrument track.
    if (s.icon.isEmpty() || s.icon == "mic")
        return kind == StripKind::Instrument ? juce::String("keys") : Icons::forInstrument(s.name);
    return s.icon;
}

void ChannelStripComponent::resized()
{
    const int w = getWidth(), h = getHeight();

    // The rows as drawn in a tall window; when that would leave the fader too short (eight
    // inserts and four sends in a small window), the rows close up and the icon goes, so the
    // fader stays usable at every window size.
    struct Metrics
    {
        int settingHeight, settingGap, eqHeight, gap, row, iconBand, knob;
    };
    // For example, with eight inserts and four sends the roomy rows take 557 px, which leaves 43
    // px for the fader in a 600 px strip; whenever the roomy rows leave less than
    // `minimumFaderHeight`, the tight set is used.
    constexpr Metrics roomy { 16, 10, 32, 13, 19, 30, 34 }, tight { 14, 6, 12, 3, 14, 0, 30 };
    const auto fixedHeight = [&](const Metrics& m)
    {
        return 4 + m.settingHeight + m.settingGap + m.eqHeight + m.gap + m.row + m.gap
               + visibleInserts * m.row + m.gap + m.row + visibleSends * m.row + m.gap + m.row
               + 6                                 // to the output
               + 22 + m.iconBand + 19 + 4 + 17 + 4 // name to info row
               + m.knob + 3 + 15 + 4;              // pan and readouts
    };
    const auto& m = h - fixedHeight(roomy) >= minimumFaderHeight ? roomy : tight;

    auto area = getLocalBounds().reduced(4);
    settingButton.setBounds(area.removeFromTop(m.settingHeight));
    const int barHeight = juce::jmin(6, m.settingGap - 2);
    // The gain reduction bar sits centred in the gap under the setting button: 6 px in the roomy
    // gap of 10, 4 px in the tight gap of 6.
    gainReductionArea = { 4, settingButton.getBottom() + (m.settingGap - barHeight) / 2, w - 8, barHeight };
    area.removeFromTop(m.settingGap);
    eqThumbnail->setBounds(area.removeFromTop(m.eqHeight));
    area.removeFromTop(m.gap);
    inputSlot.setBounds(area.removeFromTop(m.row));
    area.removeFromTop(m.gap);
    for (int i = 0; i < (int) insertSlots.size(); ++i)
    {
        auto& b = insertSlots[(size_t) i];
        b.setVisible(i < visibleInserts);
        if (i < visibleInserts)
            b.setBounds(area.removeFromTop(m.row));
    }
    area.removeFromTop(m.gap);
    // the band send's row is taken on every strip, so that the sends line up across the row
    bandSendSlot.setBounds(area.removeFromTop(m.row));
    for (int i = 0; i < (int) auxSendSlots.size(); ++i)
    {
        auto& row = auxSendSlots[(size_t) i];
        row.setVisible(hasAuxSends(kind) && i < visibleSends);
        // Rows up to `visibleSends` keep their space even on strips that hide them, so the rows
        // below line up across the mixer.
        if (i < visibleSends)
            row.setBounds(area.removeFromTop(m.row));
    }
    area.removeFromTop(m.gap);
    outputSlot.setBounds(area.removeFromTop(m.row));
    area.removeFromTop(6);

    // From here the strip is laid out from the bottom up: the name at the foot, then the icon
    // band, mute and solo, then monitor and the info line.
    nameLabel.setBounds(0, h - 22, w, 22);
    area.setBottom(h - 22);
    iconArea = area.removeFromBottom(m.iconBand);
    // Two buttons with a 6 px gap inside the 4 px margins: an 80 px strip gives buttons 33 px
    // wide.
    const int buttonWidth = (w - 14) / 2;
    auto row = area.removeFromBottom(19);
    muteButton.setBounds(row.getX(), row.getY(), buttonWidth, 19);
    soloButton.setBounds(row.getX() + buttonWidth + 6, row.getY(), buttonWidth, 19);
    area.removeFromBottom(4);
    row = area.removeFromBottom(17);
    if (monitorButton.isVisible())
    {
        monitorButton.setBounds(row.removeFromLeft(buttonWidth));
        row.removeFromLeft(4);
    }
    // Without a monitor button the info line takes the whole row.
    infoLabel.setBounds(row);
    area.removeFromBottom(4);

    // When too little height is left for the knob, it is centred over the shortfall, sticking out
    // by half of it above and below.
    const int shortfall = juce::jmax(0, m.knob - area.getHeight());
    panKnob.setBounds(area.getCentreX() - m.knob / 2, area.getY() - shortfall / 2, m.knob, m.knob);
    area.removeFromTop(m.knob + 3);
    const int half = (w - 8) / 2;
    row = area.removeFromTop(15);
    levelLabel.setBounds(row.getX() + 1, row.getY(), half - 2, 15);
    peakLabel.setBounds(row.getX() + half + 1, row.getY(), (w - 8) - half - 2, 15);
    area.removeFromTop(4);

    faderArea = area;
    // The meter is inset 17 px at top and bottom, the same as the scale drawn in `paint`, so its
    // marks line up with the meter.
    meter.setBounds(area.getRight() - 12, area.getY() + 17, 12, juce::jmax(0, area.getHeight() - 34));
    // The 16 px between fader and meter hold the scale numbers that `paint` draws: an 80 px strip
    // gives a 44 px fader.
    fader.setBounds(area.getX(), area.getY(), juce::jmax(0, (w - 8) - 12 - 16),
                    juce::jmax(0, area.getHeight()));
}

void ChannelStripComponent::paint(juce::Graphics& g)
{
    const auto* s = strip();
    const int w = getWidth();
    g.fillAll(s != nullptr && engine.selectedStripId.load() == stripId ? Colours_::stripSel
                                                                       : Colours_::strip);
    g.setColour(Colours_::stripEdge);
    g.fillRect(w - 1, 0, 1, getHeight());
    // Without a model only the background and edge are drawn.
    if (s == nullptr)
        return;

    // captions in the gaps above their controls
    g.setFont(EnsembloLookAndFeel::font(9.5f, false));
    g.setColour(Colours_::textFaint);
    const auto caption = [&](const juce::String& text, int controlTop)
    {
        if (controlTop - 11 > eqThumbnail->getBottom() - 1)
            g.drawText(text, 0, controlTop - 11, w, 11, juce::Justification::centred, false);
    };
    // Captions need at least 11 px of gap, so they show in the roomy layout (13 px gaps) and are
    // left out in the tight one (3 px).
    if (inputSlot.getY() - eqThumbnail->getBottom() >= 11)
    {
        caption(kind == StripKind::Remote       ? "Network"
                : kind == StripKind::Instrument ? "Instrument"
                                                : "Input",
                inputSlot.getY());
        caption("Audio FX", insertSlots[0].getY());
        // Strips with neither a band send nor aux sends get no "Sends" caption over the empty row.
        if (bandSendSlot.isVisible() || hasAuxSends(kind))
            caption("Sends", bandSendSlot.getY());
        caption("Output", outputSlot.getY());
    }

    // gain reduction, right to left, 20 dB full scale
    g.setColour(juce::Colour(0xff0d0d0e));
    g.fillRect(gainReductionArea);
    if (shownGainReduction > 0.1f)
    {
        // 20 dB of reduction fills the bar, which grows from the right: 10 dB on a 72 px bar fills
        // its right 36 px.
        const int bar = juce::roundToInt(juce::jmin(shownGainReduction / 20.0f, 1.0f)
                                         * (float) gainReductionArea.getWidth());
        g.setColour(juce::Colour(0xffe6a33a));
        g.fillRect(gainReductionArea.withTrimmedLeft(gainReductionArea.getWidth() - bar));
    }

    // the fader scale
    const float top = (float) faderArea.getY() + 17.0f, height = (float) faderArea.getHeight() - 34.0f;
    g.setFont(EnsembloLookAndFeel::font(8.5f, false));
    for (const int mark : { 6, 0, -6, -12, -20, -30, -40, -60 })
    {
        // Position 1 is the top of the scale and 0 its bottom, within the same 17 px insets used
        // for the meter.
        const float y = top + height - FaderLaw::dbToPos((float) mark) * height;
        g.setColour(mark == 0 ? Colours_::text : Colours_::textFaint);
        g.drawText(juce::String(mark), meter.getX() - 16, juce::roundToInt(y - 5.0f), 14, 10,
                   juce::Justification::centredRight, false);
    }

    // the track's icon and the name's colour band
    const auto colour = juce::Colour(s->colour.load());
    // The icon needs at least 26 px, so only the roomy layout, with its 30 px icon band, draws it.
    if (iconArea.getHeight() >= 26)
        Icons::draw(g, iconName(*s),
                    iconArea.withTrimmedTop(4).withHeight(22).withX(0).withWidth(w).toFloat(),
                    colour.withMultipliedSaturation(0.8f).brighter(0.2f));
    const auto nameArea = nameLabel.getBounds();
    g.setColour(colour.withMultipliedBrightness(0.55f));
    g.fillRect(nameArea);
    g.setColour(colour);
    // A 2 px stripe in the track's full colour runs across the top of the darker name band.
    g.fillRect(nameArea.withHeight(juce::jmin(2, nameArea.getHeight())));
}

} // namespace kt
