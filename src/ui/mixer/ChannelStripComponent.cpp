#include "ui/mixer/ChannelStripComponent.h"

#include "engine/AudioEngine.h"
#include "ui/Commands.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Icons.h"
#include "ui/look/Palette.h"
#include "ui/mixer/FaderLaw.h"
#include "ui/plugins/PluginWindow.h"

#include <cmath>

namespace kt
{
namespace
{
StripKind kindOf(const AudioEngine& engine, int id)
{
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
    return "?";
}

void styleReadout(juce::Label& label)
{
    label.setFont(EnsembloLookAndFeel::font(10.5f, false));
    label.setJustificationType(juce::Justification::centred);
    label.setColour(juce::Label::backgroundColourId, juce::Colour(0xff141416));
    label.setColour(juce::Label::outlineColourId, juce::Colour(0xff0c0c0d));
    label.setBorderSize({ 0, 1, 0, 1 });
}
} // namespace

//==============================================================================

void LevelMeter::push(float peakLeft, float peakRight)
{
    const std::array<float, 2> peaks { peakLeft, peakRight };
    for (size_t i = 0; i < 2; ++i)
    {
        const float p = peaks[i];
        level[i] = p > level[i] ? p : 0.84f * level[i];
        // below what the meter can show (−96 dB) it is empty, so a silent meter stops changing
        if (level[i] < 1.6e-5f)
            level[i] = 0.0f;
        if (p >= hold[i])
        {
            hold[i] = p;
            holdTicks[i] = 45;
        }
        else if (--holdTicks[i] < 1)
        {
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
        gradient.addColour(
            juce::jlimit(0.0, 1.0, (double) ((yellowFrom - redFrom) / (area.getBottom() - redFrom))),
            Colours_::meterYellow);
        g.setGradientFill(gradient);
        g.fillRect(x, top, barWidth, area.getBottom() - 1.0f - top);
        if (hold[(size_t) i] > 0.0001f)
        {
            const float y = area.getBottom() - 1.0f - heightOf(hold[(size_t) i]);
            g.setColour(hold[(size_t) i] >= 1.0f ? Colours_::meterRed : Colours_::text.withAlpha(0.8f));
            g.fillRect(x, y, barWidth, 1.5f);
        }
    }
}

//==============================================================================

ChannelStripComponent::ChannelStripComponent(AudioEngine& e, int id)
    : muteButton("M", false, Colours_::mute), soloButton("S", false, Colours_::solo),
      monitorButton("I", false, Colours_::monitor), engine(e), stripId(id), kind(kindOf(e, id))
{
    setComponentID("strip" + juce::String(id));

    fader.setComponentID("fader");
    fader.setSliderStyle(juce::Slider::LinearVertical);
    fader.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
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
    peakLabel.addMouseListener(this, false);
    addAndMakeVisible(peakLabel);

    nameLabel.setComponentID("name");
    nameLabel.setFont(EnsembloLookAndFeel::font(11.0f, true));
    nameLabel.setJustificationType(juce::Justification::centred);
    nameLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    const bool nameEditable =
        kind == StripKind::Audio || kind == StripKind::Instrument || kind == StripKind::Aux;
    nameLabel.setEditable(false, nameEditable, false);
    nameLabel.onTextChange = [this]
    {
        const auto name = nameLabel.getText().trim();
        if (auto* s = strip(); s != nullptr && name.isNotEmpty())
            s->name = name;
        else if (s != nullptr)
            nameLabel.setText(s->name, juce::dontSendNotification);
    };
    nameLabel.addMouseListener(this, false);
    addAndMakeVisible(nameLabel);

    infoLabel.setComponentID("info");
    infoLabel.setFont(EnsembloLookAndFeel::font(9.5f, false));
    infoLabel.setJustificationType(juce::Justification::centred);
    infoLabel.setColour(juce::Label::textColourId, Colours_::textDim);
    infoLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(infoLabel);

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
    soloButton.setVisible(kind == StripKind::Audio || kind == StripKind::Instrument
                          || kind == StripKind::Remote || kind == StripKind::Aux);
    monitorButton.setVisible(kind == StripKind::Audio || kind == StripKind::Instrument);

    meter.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(meter);

    for (int i = 0; i < (int) insertSlots.size(); ++i)
    {
        auto& b = insertSlots[(size_t) i];
        b.setComponentID("insert" + juce::String(i));
        b.onClick = [this, i] { insertClicked(i); };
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
        addChildComponent(b);
    }

    setSize(80, 600);
    updateFromModel();
}

ChannelStripComponent::~ChannelStripComponent()
{
    peakLabel.removeMouseListener(this);
    nameLabel.removeMouseListener(this);
}

ChannelStrip* ChannelStripComponent::strip() const
{
    return engine.findStrip(stripId);
}

void ChannelStripComponent::updateFromModel()
{
    auto* s = strip();
    if (s == nullptr)
        return;
    fader.setValue(FaderLaw::dbToPos(s->vol.load()), juce::dontSendNotification);
    levelLabel.setText(FaderLaw::levelText(s->vol.load()), juce::dontSendNotification);
    const float pan = s->pan.load();
    panKnob.setValue(pan < 0.0f ? pan * 64.0f : pan * 63.0f, juce::dontSendNotification);
    panKnob.setTooltip(kind == StripKind::Audio && !s->stereo.load() ? "Pan" : "Balance");
    muteButton.setToggleState(s->mute.load(), juce::dontSendNotification);
    soloButton.setToggleState(s->solo.load(), juce::dontSendNotification);
    monitorButton.setToggleState(s->monitor.load(), juce::dontSendNotification);
    nameLabel.setText(s->name, juce::dontSendNotification);
    shownInput = inputText();
    shownOutput = outputText();
    labelsShown = false;
    updateSlotLabels();
    repaint();
}

void ChannelStripComponent::setVisibleInserts(int rows)
{
    rows = juce::jlimit(1, 8, rows);
    if (rows == visibleInserts)
        return;
    visibleInserts = rows;
    resized();
    repaint();
}

int ChannelStripComponent::insertsInUse() const
{
    const auto* s = strip();
    if (s == nullptr)
        return 0;
    for (int i = 7; i >= 0; --i)
        if (s->getSlot(i) != nullptr)
            return i + 1;
    return 0;
}

void ChannelStripComponent::updateSlotLabels()
{
    const auto* s = strip();
    if (s == nullptr)
        return;
    // what the slots show, without building any text: each slot's processor and its three flags
    SlotSignature signature {};
    const int skipped = s->latencySkipMask.load();
    for (int i = 0; i < 8; ++i)
        if (const auto* slot = s->getSlot(i))
        {
            signature.processors[(size_t) i] = slot->processor.get();
            signature.flags |= (slot->bypass.load() ? 1u : 0u) << (3 * i);
            signature.flags |= (((unsigned) skipped >> i) & 1u) << (3 * i + 1);
            signature.flags |= (PluginWindow::find(slot->processor.get()) != nullptr ? 1u : 0u)
                               << (3 * i + 2);
        }
    if (labelsShown && signature == labelSignature)
        return;
    labelSignature = signature;
    labelsShown = true;

    for (int i = 0; i < 8; ++i)
    {
        auto& b = insertSlots[(size_t) i];
        const auto* slot = s->getSlot(i);
        b.filled = slot != nullptr && slot->processor != nullptr;
        b.pluginName = b.filled ? slot->description.name : juce::String();
        b.bypassed = b.filled && slot->bypass.load();
        b.latencySkipped = b.filled && ((skipped >> i) & 1) != 0;
        b.windowOpen = b.filled && PluginWindow::find(slot->processor.get()) != nullptr;
        if (b.filled)
        {
            const auto& d = slot->description;
            juce::String tip = d.name + " (" + d.manufacturerName + ", " + d.pluginFormatName + ")";
            const double rate = slot->processor->getSampleRate();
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
}

void ChannelStripComponent::insertClicked(int i)
{
    auto* s = strip();
    if (s == nullptr)
        return;
    if (auto* slot = s->getSlot(i))
    {
        PluginWindow::toggle(*slot, s->name);
        updateSlotLabels();
    }
    else
        choosePlugin(i);
}

juce::PopupMenu ChannelStripComponent::insertChoiceMenu(std::map<int, juce::PluginDescription>& ids) const
{
    auto menu = engine.pluginHost.buildMenu(false, ids);
    menu.addSeparator();
    menu.addItem(1, "Plug-in Manager...");
    return menu;
}

void ChannelStripComponent::insertChoiceChosen(int i, int itemId,
                                               const std::map<int, juce::PluginDescription>& ids)
{
    if (itemId == 1)
    {
        invokeCommand(CommandIds::pluginManager);
        return;
    }
    const auto found = ids.find(itemId);
    if (found == ids.end())
        return;
    const auto description = found->second;
    juce::Component::SafePointer<ChannelStripComponent> self(this);
    auto& e = engine;
    const int id = stripId;
    engine.loadPlugin(stripId, i, description,
                      [self, &e, id, i](bool ok, const juce::String& message)
                      {
                          if (!ok)
                          {
                              juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                                                     "Couldn't load plug-in", message);
                              return;
                          }
                          // a hosted plug-in opens its window at once; the built-ins do not
                          if (auto* s = e.findStrip(id))
                              if (auto* slot = s->getSlot(i); slot != nullptr && slot->builtIn == nullptr)
                                  PluginWindow::toggle(*slot, s->name);
                          if (self != nullptr)
                              self->updateSlotLabels();
                      });
}

void ChannelStripComponent::choosePlugin(int i)
{
    auto ids = std::make_shared<std::map<int, juce::PluginDescription>>();
    auto menu = insertChoiceMenu(*ids);
    juce::Component::SafePointer<ChannelStripComponent> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&insertSlots[(size_t) i]),
                       [self, i, ids](int result)
                       {
                           if (self != nullptr && result != 0)
                               self->insertChoiceChosen(i, result, *ids);
                       });
}

juce::PopupMenu ChannelStripComponent::insertMenu(int i) const
{
    juce::PopupMenu menu;
    const auto* s = strip();
    const auto* slot = s != nullptr ? s->getSlot(i) : nullptr;
    if (slot == nullptr)
        return menu;
    menu.addSectionHeader(slot->description.name);
    menu.addItem(1, PluginWindow::find(slot->processor.get()) != nullptr ? "Close Window" : "Open Window");
    menu.addItem(2, "Bypass", true, slot->bypass.load());
    menu.addSeparator();
    menu.addItem(3, "Move Up", i > 0);
    menu.addItem(4, "Move Down", i < 7);
    menu.addItem(5, "Replace...");
    menu.addSeparator();
    menu.addItem(6, "No Plug-in (remove)");
    return menu;
}

void ChannelStripComponent::insertMenuChosen(int i, int itemId)
{
    auto* s = strip();
    auto* slot = s != nullptr ? s->getSlot(i) : nullptr;
    if (slot == nullptr)
        return;
    switch (itemId)
    {
    case 1:
        PluginWindow::toggle(*slot, s->name);
        break;
    case 2:
        slot->bypass = !slot->bypass.load();
        break;
    case 3:
    case 4:
    {
        const int to = itemId == 3 ? i - 1 : i + 1;
        if (to < 0 || to > 7)
            return;
        PluginWindow::closeFor(slot->processor.get());
        s->moveInsert(i, to);
        break;
    }
    case 5:
        choosePlugin(i);
        return;
    case 6:
        engine.removePlugin(stripId, i);
        break;
    default:
        return;
    }
    updateSlotLabels();
}

void ChannelStripComponent::showInsertMenu(int i)
{
    juce::Component::SafePointer<ChannelStripComponent> self(this);
    insertMenu(i).showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&insertSlots[(size_t) i]),
                                [self, i](int result)
                                {
                                    if (self != nullptr && result != 0)
                                        self->insertMenuChosen(i, result);
                                });
}

void ChannelStripComponent::setPanFromKnob()
{
    if (auto* s = strip())
    {
        const double v = panKnob.getValue();
        s->pan = (float) (v < 0.0 ? v / 64.0 : v / 63.0);
    }
}

std::optional<float> ChannelStripComponent::typedLevel(const juce::String& text)
{
    const auto t = text.trim();
    if (t.startsWithIgnoreCase("-inf"))
        return -96.0f;
    // a number, with an optional sign and "dB" after it; nothing else
    const auto number = t.endsWithIgnoreCase("db") ? t.dropLastCharacters(2).trim() : t;
    if (number.isEmpty() || !number.containsOnly("+-.0123456789") || number.substring(1).containsAnyOf("+-")
        || number.indexOfChar('.') != number.lastIndexOfChar('.') || !number.containsAnyOf("0123456789"))
        return std::nullopt;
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
        const int n = s->input.load() + 1;
        return s->stereo.load() ? "In " + juce::String(n) + "-" + juce::String(n + 1)
                                : "Input " + juce::String(n);
    }
    case StripKind::Remote:
    {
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
        const int p = 2 * engine.outputPair.load() + 1;
        return "Out " + juce::String(p) + "-" + juce::String(p + 1);
    }
    case StripKind::Aux:
    {
        const bool out = s->output.load(), band = s->toBand.load();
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
    if (meter.level != before || meter.hold != holdBefore)
        meter.repaint();

    // 2. peak readout, kept until clicked
    const float peak = juce::jmax(left, right);
    if (peak > 0.0f)
    {
        const float db = juce::jmax(-100.0f, 20.0f * std::log10(peak));
        if (db > shownPeakDb)
        {
            shownPeakDb = db;
            peakLabel.setText(FaderLaw::levelText(shownPeakDb), juce::dontSendNotification);
            peakLabel.setColour(juce::Label::backgroundColourId,
                                shownPeakDb > 0.0f ? Colours_::meterRed : juce::Colour(0xff141416));
        }
    }

    // 3. the status line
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
            const float loss = received + lost > 0 ? (float) lost * 100.0f / (float) (received + lost) : 0.0f;
            info = "Jit " + juce::String(jitter, 1);
            infoColour = jitter < 2.0f && loss < 1.0f ? Colours_::good
                         : jitter < 6.0f              ? Colours_::warn
                                                      : Colours_::bad;
        }
    }
    else if (kind == StripKind::Instrument)
    {
        if (const int count = s->midiActivity.load(); count != lastMidiCount)
        {
            lastMidiCount = count;
            midiTicks = 6;
        }
        info = --midiTicks > 0 ? "MIDI" : "";
        infoColour = Colours_::good;
    }
    else if (kind == StripKind::BandSend)
        info = engine.client.getState() != JamClient::State::Connected
                   ? juce::String("offline")
                   : juce::String(juce::roundToInt(engine.client.sendKbps.load())) + " kb/s";
    if (infoLabel.getText() != info)
        infoLabel.setText(info, juce::dontSendNotification);
    if (infoLabel.findColour(juce::Label::textColourId) != infoColour)
        infoLabel.setColour(juce::Label::textColourId, infoColour);

    // 4. what other views or commands changed
    if (muteButton.getToggleState() != s->mute.load())
        muteButton.setToggleState(s->mute.load(), juce::dontSendNotification);
    if (soloButton.getToggleState() != s->solo.load())
        soloButton.setToggleState(s->solo.load(), juce::dontSendNotification);
    if (!fader.isMouseButtonDown()
        && std::abs(FaderLaw::posToDb((float) fader.getValue()) - s->vol.load()) > 0.01f)
    {
        fader.setValue(FaderLaw::dbToPos(s->vol.load()), juce::dontSendNotification);
        levelLabel.setText(FaderLaw::levelText(s->vol.load()), juce::dontSendNotification);
    }
    if (!nameLabel.isBeingEdited() && nameLabel.getText() != s->name)
        nameLabel.setText(s->name, juce::dontSendNotification);
    updateSlotLabels();
    const auto in = inputText(), out = outputText();
    const bool selected = engine.selectedStripId.load() == stripId;
    if (in != shownInput || out != shownOutput || selected != wasSelected)
    {
        shownInput = in;
        shownOutput = out;
        wasSelected = selected;
        repaint();
    }
}

void ChannelStripComponent::peakReset()
{
    shownPeakDb = -100.0f;
    peakLabel.setText("-inf", juce::dontSendNotification);
    peakLabel.setColour(juce::Label::backgroundColourId, juce::Colour(0xff141416));
    meter.hold = {};
    meter.repaint();
}

void ChannelStripComponent::mouseDown(const juce::MouseEvent& e)
{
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
        engine.tuner.sourceStripId = stripId;
    }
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
    if (s.icon.isEmpty() || s.icon == "mic")
        return kind == StripKind::Instrument ? juce::String("keys") : Icons::forInstrument(s.name);
    return s.icon;
}

void ChannelStripComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    auto area = getLocalBounds().reduced(4);

    area.removeFromTop(13);
    inputBox = area.removeFromTop(19);
    area.removeFromTop(13);
    for (int i = 0; i < (int) insertSlots.size(); ++i)
    {
        auto& b = insertSlots[(size_t) i];
        b.setVisible(i < visibleInserts);
        if (i < visibleInserts)
            b.setBounds(area.removeFromTop(19));
    }
    area.removeFromTop(13);
    outputBox = area.removeFromTop(19);
    area.removeFromTop(6);

    nameLabel.setBounds(0, h - 22, w, 22);
    area.setBottom(h - 22);
    iconArea = area.removeFromBottom(30);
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
    infoLabel.setBounds(row);
    area.removeFromBottom(4);

    const int shortfall = juce::jmax(0, 34 - area.getHeight());
    panKnob.setBounds(area.getCentreX() - 17, area.getY() - shortfall / 2, 34, 34);
    area.removeFromTop(34 + 3);
    const int half = (w - 8) / 2;
    row = area.removeFromTop(15);
    levelLabel.setBounds(row.getX() + 1, row.getY(), half - 2, 15);
    peakLabel.setBounds(row.getX() + half + 1, row.getY(), (w - 8) - half - 2, 15);
    area.removeFromTop(4);

    faderArea = area;
    meter.setBounds(area.getRight() - 12, area.getY() + 17, 12, juce::jmax(0, area.getHeight() - 34));
    fader.setBounds(area.getX(), area.getY(), juce::jmax(0, (w - 8) - 12 - 16), area.getHeight());
}

void ChannelStripComponent::paint(juce::Graphics& g)
{
    const auto* s = strip();
    const int w = getWidth();
    g.fillAll(s != nullptr && engine.selectedStripId.load() == stripId ? Colours_::stripSel
                                                                       : Colours_::strip);
    g.setColour(Colours_::stripEdge);
    g.fillRect(w - 1, 0, 1, getHeight());
    if (s == nullptr)
        return;

    // captions and the input and output boxes
    g.setFont(EnsembloLookAndFeel::font(9.5f, false));
    g.setColour(Colours_::textFaint);
    g.drawText(kind == StripKind::Remote       ? "Network"
               : kind == StripKind::Instrument ? "Instrument"
                                               : "Input",
               0, inputBox.getY() - 11, w, 11, juce::Justification::centred, false);
    g.drawText("Audio FX", 0, insertSlots[0].getY() - 11, w, 11, juce::Justification::centred, false);
    g.drawText("Output", 0, outputBox.getY() - 11, w, 11, juce::Justification::centred, false);
    for (const auto& [box, text] :
         { std::pair { inputBox, shownInput }, std::pair { outputBox, shownOutput } })
    {
        g.setColour(Colours_::slot);
        g.fillRoundedRectangle(box.toFloat().reduced(0.5f), 3.0f);
        g.setColour(Colours_::slotEdge);
        g.drawRoundedRectangle(box.toFloat().reduced(0.5f), 3.0f, 1.0f);
        g.setColour(Colours_::textDim);
        g.setFont(EnsembloLookAndFeel::font(10.5f, false));
        g.drawFittedText(text, box.reduced(3, 0), juce::Justification::centred, 1, 0.8f);
    }

    // the fader scale
    const float top = (float) faderArea.getY() + 17.0f, height = (float) faderArea.getHeight() - 34.0f;
    g.setFont(EnsembloLookAndFeel::font(8.5f, false));
    for (const int mark : { 6, 0, -6, -12, -20, -30, -40, -60 })
    {
        const float y = top + height - FaderLaw::dbToPos((float) mark) * height;
        g.setColour(mark == 0 ? Colours_::text : Colours_::textFaint);
        g.drawText(juce::String(mark), meter.getX() - 16, juce::roundToInt(y - 5.0f), 14, 10,
                   juce::Justification::centredRight, false);
    }

    // the track's icon and the name's colour band
    const auto colour = juce::Colour(s->colour.load());
    Icons::draw(g, iconName(*s), iconArea.withTrimmedTop(4).withHeight(22).withX(0).withWidth(w).toFloat(),
                colour.withMultipliedSaturation(0.8f).brighter(0.2f));
    const auto nameArea = nameLabel.getBounds();
    g.setColour(colour.withMultipliedBrightness(0.55f));
    g.fillRect(nameArea);
    g.setColour(colour);
    g.fillRect(nameArea.withHeight(juce::jmin(2, nameArea.getHeight())));
}

} // namespace kt
