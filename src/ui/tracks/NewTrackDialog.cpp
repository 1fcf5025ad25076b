/*
 * Builds the "New Tracks" dialog and turns its choices into engine strips. The constructor fills
 * the combo boxes from the current audio device and the plug-in host's known instrument types.
 * select switches between the two modes and sets which controls show, and paint draws the two
 * cards from the same flag. go decodes the chosen combo ids back into input channels or an
 * instrument description and adds one strip per requested track. For instrument strips it starts
 * an asynchronous plug-in load, then closes the dialog.
 */
#include "ui/tracks/NewTrackDialog.h"

#include "dsp/BuiltInPlugin.h"
#include "engine/AudioEngine.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Icons.h"
#include "ui/look/ModalDialog.h"
#include "ui/look/Palette.h"

namespace kt
{
namespace
{
// The combo-box item ids encode the choice. Mono inputs use channel + 1, stereo pairs use
// stereoBase + the pair's first channel index, and instruments use firstInstrumentId + their index
// in instruments. go decodes the ids by these ranges.
constexpr int stereoBase = 1000, firstInstrumentId = 100;

const char* const audioText = "Audio: record or play through microphones and instruments plugged into your "
                              "interface (guitar, bass, vocals, drum mics).";
const char* const instrumentText =
    "Software Instrument: play an LV2 or VST3 instrument (synths, pianos, drum "
    "machines) from a MIDI keyboard or Musical Typing.";

// A dim caption label added as a visible child of the given parent.
void caption(juce::Component& parent, juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setColour(juce::Label::textColourId, Colours_::textDim);
    parent.addAndMakeVisible(label);
}
} // namespace

NewTrackContent::NewTrackContent(AudioEngine& e) : engine(e)
{
    setComponentID("newTracks");
    setWantsKeyboardFocus(true);

    heading.setText("Choose a track type:", juce::dontSendNotification);
    heading.setFont(EnsembloLookAndFeel::font(16.0f, true));
    addAndMakeVisible(heading);
    caption(*this, inputLabel, "Input:");
    caption(*this, tracksLabel, "Number of tracks:");
    caption(*this, instrumentLabel, "Instrument:");
    caption(*this, description, {});
    description.setJustificationType(juce::Justification::topLeft);
    description.setMinimumHorizontalScale(1.0f); // wraps onto a second line rather than squeezing

    // Inputs: each mono channel, then each whole pair as a stereo input.
    inputBox.setComponentID("input");
    // With no open audio device the names stay empty and the input box gets no items.
    juce::StringArray names;
    if (auto* device = engine.deviceManager.getCurrentAudioDevice())
        names = device->getInputChannelNames();
    const int n = names.size();
    for (int k = 1; k <= n; ++k)
        inputBox.addItem("Input " + juce::String(k), k);
    // Only whole pairs become stereo inputs: with 4 channels, "Input 1-2" gets id 1000 and "Input
    // 3-4" gets id 1002; with 5 channels the fifth has no pair.
    if (n > 1)
        for (int a = 1; a + 1 <= n; a += 2)
            inputBox.addItem("Input " + juce::String(a) + "-" + juce::String(a + 1) + " (stereo)",
                             stereoBase + (a - 1));
    // the mono input after the ones the existing tracks would use, at most the last
    inputBox.setSelectedItemIndex(juce::jmin(juce::jmax(n, 1) - 1, (int) engine.getLocalStrips().size()),
                                  juce::dontSendNotification);
    addAndMakeVisible(inputBox);

    tracksBox.setComponentID("tracks");
    for (int k = 1; k <= 8; ++k)
        tracksBox.addItem(juce::String(k), k);
    tracksBox.setSelectedId(1, juce::dontSendNotification);
    addAndMakeVisible(tracksBox);

    instrumentBox.setComponentID("instrument");
    instrumentBox.addItem("Choose later", 1);
    // The id is taken before the add, so the first instrument gets 100, matching its index 0 in
    // instruments.
    for (const auto& d : engine.pluginHost.known.getTypes())
        if (d.isInstrument && !BuiltInPlugin::isBuiltIn(d))
        {
            instrumentBox.addItem(d.name + "  (" + d.manufacturerName + ", " + d.pluginFormatName + ")",
                                  firstInstrumentId + instruments.size());
            instruments.add(d);
        }
    instrumentBox.setSelectedId(1, juce::dontSendNotification);
    // Added hidden; the select(true) call at the end of the constructor sets which of the input
    // and instrument boxes shows.
    addChildComponent(instrumentBox);

    cancel.setComponentID("cancel");
    create.setComponentID("create");
    create.setColour(juce::TextButton::buttonColourId, Colours_::accent);
    cancel.onClick = [this] { close(); };
    create.onClick = [this] { go(); };
    addAndMakeVisible(cancel);
    addAndMakeVisible(create);

    setSize(560, 380);
    // Opens in Audio mode, which sets the control visibility and the description text.
    select(true);
}

void NewTrackContent::select(bool audio)
{
    audioChosen = audio;
    inputLabel.setVisible(audio);
    inputBox.setVisible(audio);
    instrumentLabel.setVisible(!audio);
    instrumentBox.setVisible(!audio);
    description.setText(audio ? audioText : instrumentText, juce::dontSendNotification);
    repaint();
}

void NewTrackContent::go()
{
    // getSelectedId returns 0 when nothing is selected, so the clamp gives at least one track.
    const int count = juce::jlimit(1, 8, tracksBox.getSelectedId());
    for (int i = 0; i < count; ++i)
    {
        if (audioChosen)
        {
            const int id = inputBox.getSelectedId();
            const bool stereo = id >= stereoBase;
            // Each further track moves one channel, or one pair for stereo: mono id 3 with 3
            // tracks gives channels 2, 3 and 4; stereo id 1002 gives first channels 2, 4 and 6.
            const int channel = stereo ? (id - stereoBase) + 2 * i : id - 1 + i;
            // With an empty input box the id is 0, so the mono channel is -1 and clamps to 0.
            engine.addStrip(StripKind::Audio, {}, juce::jmax(channel, 0), stereo);
            continue;
        }

        const int id = instrumentBox.getSelectedId();
        // "Choose later" (id 1), or any id outside the list, adds an instrument strip with no
        // plug-in.
        if (id < firstInstrumentId || id - firstInstrumentId >= instruments.size())
        {
            engine.addStrip(StripKind::Instrument, {}, -1, false);
            continue;
        }
        // A copy of the description, used for both the strip's name and the load.
        const auto d = instruments[id - firstInstrumentId];
        auto* strip = engine.addStrip(StripKind::Instrument, d.name, -1, false);
        if (strip == nullptr)
            continue;
        const int stripId = strip->id;
        // The completion captures the engine, the strip id and a copy of the callback, but not
        // this content, because go closes the dialog right after starting the loads.
        auto& e = engine;
        auto loaded = onInstrumentLoaded;
        engine.loadPlugin(stripId, -1, d,
                          [&e, stripId, loaded](bool ok, const juce::String& message)
                          {
                              if (!ok)
                              {
                                  juce::AlertWindow::showMessageBoxAsync(
                                      juce::MessageBoxIconType::WarningIcon, "Couldn't load instrument",
                                      message);
                                  return;
                              }
                              // The strip may have been removed before the load finished; the
                              // callback runs only if the strip still exists and a callback was
                              // given.
                              if (auto* s = e.findStrip(stripId); s != nullptr && loaded)
                                  loaded(stripId);
                          });
    }
    close();
}

void NewTrackContent::close()
{
    ModalDialog::close(*this);
}

void NewTrackContent::resized()
{
    const int w = getWidth(), h = getHeight();
    // b is the width inside the 24 px side margins, and e is the height less 32 px.
    const int b = juce::jmax(w - 48, 0), e = juce::jmax(h - 32, 0);
    // fit clips a height to the space left below y and never goes negative: with h 250, y 226 and
    // height 26 it gives 24.
    const auto fit = [&](int y, int height) { return juce::jmax(0, juce::jmin(height, h - y)); };

    heading.setBounds(24, 16, b, juce::jmin(e, 28));
    // With w 560, b is 512 and each card is 250 wide; the audio card starts at x 286, with a 12 px
    // gap between the cards.
    const int cardWidth = b / 2 - 6;
    instrumentCard = { 24, 52, cardWidth, fit(52, 120) };
    audioCard = { 24 + cardWidth + 12, 52, b - cardWidth - 12, fit(52, 120) };
    description.setBounds(24, 182, b, fit(182, 38));
    inputLabel.setBounds(24, 226, 130, fit(226, 26));
    instrumentLabel.setBounds(24, 226, 130, fit(226, 26));
    inputBox.setBounds(154, 226, juce::jmin(240, juce::jmax(b - 130, 0)), fit(226, 26));
    instrumentBox.setBounds(154, 226, juce::jmin(340, juce::jmax(b - 130, 0)), fit(226, 26));
    tracksLabel.setBounds(24, 260, 130, fit(260, 26));
    tracksBox.setBounds(154, 260, 70, fit(260, 26));
    // Works out to h - 46: 334 at the default height of 380.
    const int buttonY = juce::jmax(e - 30 + 16, 0);
    create.setBounds(w - 124, buttonY, 100, 30);
    cancel.setBounds(create.getX() - 10 - 90, buttonY, 90, 30);
}

void NewTrackContent::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::panel);
    paintCard(g, instrumentCard, "keys", "Software Instrument", !audioChosen);
    paintCard(g, audioCard, "mic", "Audio", audioChosen);
}

void NewTrackContent::paintCard(juce::Graphics& g, juce::Rectangle<int> card, const juce::String& icon,
                                const juce::String& title, bool chosen)
{
    const auto r = card.toFloat();
    // The chosen card gets a translucent accent fill and a 2 px accent border; the other card
    // stays grey with a 1 px border.
    g.setColour(chosen ? Colours_::accent.withAlpha((juce::uint8) 0x40) : juce::Colour(0xff303033));
    g.fillRoundedRectangle(r, 8.0f);
    g.setColour(chosen ? Colours_::accent : juce::Colour(0xff444448));
    g.drawRoundedRectangle(r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax(r.getWidth() - 1.0f, 0.0f),
                           juce::jmax(r.getHeight() - 1.0f, 0.0f), 8.0f, chosen ? 2.0f : 1.0f);
    Icons::draw(g, icon, { r.getX() + 30.0f, r.getY() + 14.0f, r.getWidth() - 60.0f, r.getHeight() - 52.0f },
                chosen ? juce::Colours::white : Colours_::text);
    g.setColour(Colours_::text);
    g.setFont(EnsembloLookAndFeel::font(13.0f, true));
    // The title sits in the card's bottom 28 px, or in the whole card if it is shorter than that.
    g.drawText(title, card.withTop(card.getBottom() - juce::jmin(card.getHeight(), 28)),
               juce::Justification::centred, true);
}

void NewTrackContent::mouseUp(const juce::MouseEvent& e)
{
    // A click outside both cards leaves the choice as it is.
    if (instrumentCard.contains(e.getPosition()))
        select(false);
    else if (audioCard.contains(e.getPosition()))
        select(true);
}

void NewTrackContent::mouseDoubleClick(const juce::MouseEvent& e)
{
    // By the time the double-click arrives, the first click's mouseUp has already chosen the card
    // under the pointer, so go uses that choice.
    juce::Component::mouseDoubleClick(e);
    go();
}

bool NewTrackContent::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only a Return with no modifiers creates; every other key returns false so it passes on.
    if (key.getKeyCode() == juce::KeyPress::returnKey && !mods.isShiftDown() && !mods.isCtrlDown()
        && !mods.isAltDown() && !mods.isCommandDown())
    {
        go();
        return true;
    }
    return false;
}

juce::DialogWindow* NewTrackDialog::show(AudioEngine& engine,
                                         std::function<void(int stripId)> onInstrumentLoaded)
{
    // The callback is set before launch so that it is in place before go can run.
    auto content = std::make_unique<NewTrackContent>(engine);
    content->onInstrumentLoaded = std::move(onInstrumentLoaded);
    return ModalDialog::launch(std::move(content), "New Tracks");
}

} // namespace kt
