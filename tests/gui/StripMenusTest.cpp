/*
 * Tests the popup menus of the mixer's channel strip views and what choosing their items does to
 * the engine, the settings store and the strip's slots. The `lines` and `topLevel` helpers flatten
 * a `juce::PopupMenu` into strings, so each expectation compares a whole menu at once. `findItem`
 * reaches single items by id. The `Strips` fixture owns an engine with one audio track and one
 * instrument track, and builds a fresh view for any strip kind. Each test builds a menu, checks
 * its text, then feeds item ids to the view's `*Chosen` handlers and checks the model, captions
 * and later menus.
 */
#include "GuiFixtures.h"
#include "engine/AudioEngine.h"
#include "ui/look/ExplainedMenuItem.h"
#include "ui/mixer/ChannelStripComponent.h"
#include "ui/plugins/PluginWindow.h"

namespace kt
{
namespace
{
/** A menu as lines: "text", "text [x]" when ticked, "text (off)" when disabled, "# text" for a
    section header, "---" for a separator, "Sub > item" inside a sub-menu. */
juce::StringArray lines(const juce::PopupMenu& menu, const juce::String& prefix = {})
{
    // The iterator walks one level only; sub-menus are handled by recursing with a longer prefix,
    // so a nested item reads "Outer > Inner > item". A ticked, disabled item ends in " [x] (off)",
    // ticks before the disabled mark.
    juce::StringArray out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            out.add(prefix + "---");
        else if (item.isSectionHeader)
            out.add(prefix + "# " + item.text);
        else if (item.subMenu != nullptr)
            out.addArray(lines(*item.subMenu, prefix + item.text + " > "));
        else
            out.add(prefix + item.text + (item.isTicked ? " [x]" : "") + (item.isEnabled ? "" : " (off)"));
    }
    return out;
}

/** The top level only (sub-menus by their names). */
juce::StringArray topLevel(const juce::PopupMenu& menu)
{
    juce::StringArray out;
    // Unlike `lines`, headers keep their bare text with no "# ", sub-menus show only their own
    // name, and ticks and disabled state are dropped.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        out.add(it.getItem().isSeparator ? juce::String("---") : it.getItem().text);
    return out;
}

const juce::PopupMenu::Item* findItem(const juce::PopupMenu& menu, int id)
{
    // The second argument makes the search descend into sub-menus, so ids inside the Colour and
    // Icon sub-menus are found. The returned pointer points into `menu` and is only usable while
    // that menu object lives.
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (it.getItem().itemID == id)
            return &it.getItem();
    return nullptr;
}

// `e` is declared before the strip pointers, so the engine exists when the member initialisers
// call `addStrip`. The two tracks are therefore added in this order on every construction.
struct Strips
{
    test::GuiEngine e;
    ChannelStrip* audio = e.engine.addStrip(StripKind::Audio, "Gtr", 0, false);
    ChannelStrip* keys = e.engine.addStrip(StripKind::Instrument, "Inst 1", 0, true);

    std::unique_ptr<ChannelStripComponent> view(const ChannelStrip& s)
    {
        // The view is built from the engine and the strip's id, not from the strip object.
        return std::make_unique<ChannelStripComponent>(e.engine, s.id);
    }
    std::unique_ptr<ChannelStripComponent> view(StripKind kind)
    {
        // Picks one representative strip per kind: bandmate 0 for Remote, and aux 1 for Aux. Aux 1
        // is the bus later shown as "Bus 2". A kind outside the switch yields an empty pointer.
        switch (kind)
        {
        case StripKind::Audio:
            return view(*audio);
        case StripKind::Instrument:
            return view(*keys);
        case StripKind::Remote:
            return view(e.engine.getRemoteStrip(0));
        case StripKind::BandSend:
            return view(e.engine.getBandSendStrip());
        case StripKind::Master:
            return view(e.engine.getStereoOutStrip());
        case StripKind::Aux:
            return view(e.engine.getAuxStrip(1));
        }
        return {};
    }
};
} // namespace

// What the name and output menus offer on each kind of strip.
TEST(StripMenus, NameAndOutputMenusByKind)
{
    Strips s;
    struct Case
    {
        StripKind kind;
        juce::StringArray name, output;
    };
    const juce::StringArray trackNames {
        "Rename", "Colour", "Icon", "---", "Duplicate Track", "Delete Track"
    };
    const std::vector<Case> cases {
        { StripKind::Audio, trackNames, { "Stereo Out [x]", "No Output (band only)" } },
        { StripKind::Instrument, trackNames, { "Stereo Out [x]", "No Output (band only)" } },
        { StripKind::Remote, { "Colour" }, {} },
        { StripKind::BandSend,
          { "Colour" },
          { "# What your bandmates receive", "Opus (low bandwidth, +2.5 ms) [x]",
            "PCM 16-bit (lowest latency)", "PCM 24-bit (studio quality)", "---", "Mono [x]", "Stereo", "---",
            "More network settings..." } },
        { StripKind::Master, { "Colour" }, { "Output 1-2 [x]", "Output 3-4", "Output 5-6" } },
        { StripKind::Aux,
          { "Rename", "Remove Aux", "Colour" },
          { "# Who hears this aux", "Stereo Out - only me [x]", "Band - only my bandmates",
            "Stereo Out + Band - everyone", "---", "Remove Aux (clears its sends and plug-ins)" } },
    };
    // `name` is compared with the top level only, while `output` is the fully flattened output
    // menu.
    for (const auto& c : cases)
    {
        auto v = s.view(c.kind);
        // Adds the component ID to any failure message, so a failing case names its strip.
        SCOPED_TRACE(v->getComponentID());
        EXPECT_EQ(topLevel(v->nameMenu()), c.name);
        // Seven channel names give the Master three whole pairs (1-2, 3-4, 5-6); the unpaired
        // seventh channel is not offered. Track strips ignore these names and offer Stereo Out or
        // no output.
        EXPECT_EQ(lines(v->outputMenu({ "1", "2", "3", "4", "5", "6", "7" })), c.output);
    }

    // the colour items, each in its own colour, and the icons with the strip's own ticked
    auto v = s.view(*s.audio);
    // The icon is set after the view exists, yet the menu ticks it, so `nameMenu` reads the model
    // each time it is built.
    s.audio->icon = "guitar";
    const auto menu = v->nameMenu();
    // Colour items use ids from 100 by zero-based index: 102 is the third colour, labelled "Colour
    // 3" and drawn in `defaultColour(2)`. The label starts with a symbol given as UTF-8 bytes.
    const auto* colour3 = findItem(menu, 102);
    ASSERT_NE(colour3, nullptr);
    EXPECT_EQ(colour3->text, juce::String(juce::CharPointer_UTF8("\xe2\x96\xa0  Colour 3")));
    EXPECT_EQ(colour3->colour, juce::Colour(ChannelStrip::defaultColour(2)));
    // Joining with "|" and cutting from "Icon > " to the next "|---" isolates the Icon sub-menu,
    // which is followed by a separator.
    EXPECT_EQ(lines(menu)
                  .joinIntoString("|")
                  .fromFirstOccurrenceOf("Icon > ", true, false)
                  .upToFirstOccurrenceOf("|---", false, false),
              "Icon > Mic|Icon > Vocals|Icon > Guitar [x]|Icon > Bass|Icon > Keys|Icon > Drums|Icon > Horn");

    // a device with a single output still offers the first pair
    EXPECT_EQ(lines(s.view(StripKind::Master)->outputMenu({ "mono" })),
              juce::StringArray({ "Output 1-2 [x]" }));
}

// The input, jitter and instrument menus.
TEST(StripMenus, InputJitterAndInstrumentMenus)
{
    Strips s;
    auto audio = s.view(*s.audio);
    // Each named channel shows its name after two spaces, and the empty third name leaves plain
    // "Input 3". Four channels give the stereo pairs 1-2 and 3-4. The default input is mono
    // channel 0, so "Input 1" is ticked.
    EXPECT_EQ(lines(audio->inputMenu({ "Input 1", "Mic Pre", "", "Line R" })),
              juce::StringArray({ "# Mono", "Input 1 [x]", "Input 2  (Mic Pre)", "Input 3",
                                  "Input 4  (Line R)", "# Stereo", "Input 1-2", "Input 3-4" }));
    EXPECT_EQ(lines(audio->inputMenu({})),
              juce::StringArray({ "No inputs - choose an input device in Preferences (off)" }));
    // Id 502 picks the stereo pair starting at zero-based channel 2, that is Input 3-4. The view
    // updates the pan tooltip, the input text and the slot caption straight away.
    audio->inputChosen(502);
    EXPECT_TRUE(s.audio->stereo.load());
    EXPECT_EQ(s.audio->input.load(), 2);
    EXPECT_EQ(audio->panKnob.getTooltip(), "Balance");
    EXPECT_EQ(audio->inputText(), "In 3-4");
    EXPECT_EQ(audio->inputSlot.caption, "In 3-4");
    // Index 7 is the last line of the eight-line menu, the second stereo pair, now ticked.
    EXPECT_EQ(lines(audio->inputMenu({ "a", "b", "c", "d" }))[7], "Input 3-4 [x]");
    // A plain id picks a mono channel: 2 is zero-based channel 1.
    audio->inputChosen(2);
    EXPECT_FALSE(s.audio->stereo.load());
    EXPECT_EQ(s.audio->input.load(), 1);
    EXPECT_EQ(audio->panKnob.getTooltip(), "Pan");

    // a bandmate streaming 120-sample frames: 2.5 ms a frame
    auto remote = s.view(StripKind::Remote);
    // Each fixed depth is the frame count times 2.5 ms, e.g. 6 frames give 15.0 ms. Only 1, 2, 3,
    // 4, 6, 8, 12, 16 and 24 frames are offered.
    juce::StringArray jitter { "Auto (recommended) [x]",    "---",
                               "Fixed 2.5 ms (1 frames)",   "Fixed 5.0 ms (2 frames)",
                               "Fixed 7.5 ms (3 frames)",   "Fixed 10.0 ms (4 frames)",
                               "Fixed 15.0 ms (6 frames)",  "Fixed 20.0 ms (8 frames)",
                               "Fixed 30.0 ms (12 frames)", "Fixed 40.0 ms (16 frames)",
                               "Fixed 60.0 ms (24 frames)" };
    // The header carries the bandmate's name, so it is added here from the engine rather than
    // written out.
    jitter.insert(0, "# Jitter Buffer for " + s.e.engine.getRemoteStrip(0).name);
    EXPECT_EQ(lines(remote->jitterMenu()), jitter);
    // Fixed-depth ids are 100 plus the frame count. 105 would be 5 frames, which is not offered,
    // so the depth stays at 6. Id 1 is Auto, stored as depth 0.
    remote->jitterChosen(106);
    EXPECT_EQ(s.e.engine.client.getJitterBuffer(0).fixedDepth.load(), 6);
    remote->jitterChosen(105); // not offered
    EXPECT_EQ(s.e.engine.client.getJitterBuffer(0).fixedDepth.load(), 6);
    remote->jitterChosen(1);
    EXPECT_EQ(s.e.engine.client.getJitterBuffer(0).fixedDepth.load(), 0);

    // the instrument menu: plug-ins, then MIDI input and channel
    auto keys = s.view(*s.keys);
    std::map<int, juce::PluginDescription> ids;
    juce::Array<juce::MidiDeviceInfo> devices;
    devices.add(juce::MidiDeviceInfo("Keystation", "hw:2,0"));
    devices.add(juce::MidiDeviceInfo("Pads", "hw:3,0"));
    // `ids` is handed to both `instrumentMenu` and `instrumentChosen`, so both see the same item
    // ids. `devices` gives the MIDI Input sub-menu its last two entries.
    auto menu = lines(keys->instrumentMenu(ids, devices));
    const auto midi = menu.joinIntoString("|").fromFirstOccurrenceOf("MIDI Input > ", true, false);
    EXPECT_EQ(midi.upToFirstOccurrenceOf("|MIDI Channel", false, false),
              "MIDI Input > Follow track selection [x]|MIDI Input > All MIDI inputs, always|"
              "MIDI Input > Keystation|MIDI Input > Pads");
    EXPECT_TRUE(menu.contains("MIDI Channel > Omni (all channels) [x]"));
    EXPECT_TRUE(menu.contains("MIDI Channel > Channel 16"));
    EXPECT_FALSE(menu.contains("No Instrument (remove)")) << "only with an instrument loaded";
    // Device ids are 100 plus the device's index, so 101 is "Pads". The strip stores the
    // identifier, not the name. Id 11 stores "*" for all inputs, and 10 stores an empty string for
    // following the selection.
    keys->instrumentChosen(101, ids, devices);
    EXPECT_EQ(s.keys->midiIn.get(), "hw:3,0");
    keys->instrumentChosen(11, ids, devices);
    EXPECT_EQ(s.keys->midiIn.get(), "*");
    keys->instrumentChosen(10, ids, devices);
    EXPECT_EQ(s.keys->midiIn.get(), "");
    // Channel ids are 200 plus the channel number. The next menu ticks channel 5 in place of Omni.
    keys->instrumentChosen(205, ids, devices);
    EXPECT_EQ(s.keys->midiCh.load(), 5);
    EXPECT_TRUE(lines(keys->instrumentMenu(ids, devices)).contains("MIDI Channel > Channel 5 [x]"));
}

// The band send and aux send menus, their ticks and what their items do.
TEST(StripMenus, SendMenus)
{
    Strips s;
    auto& engine = s.e.engine;
    auto audio = s.view(*s.audio);
    EXPECT_EQ(lines(audio->sendMenu()), juce::StringArray({ "Send to Band [x]", "Pre Fader", "Post Fader [x]",
                                                            "---", "Reset level to 0 dB" }));
    // Id 1 toggles the band send off and id 2 selects pre fader. The slot's `on` and `pre` flags
    // follow at once.
    audio->sendChosen(1);
    audio->sendChosen(2);
    EXPECT_FALSE(s.audio->sendOn.load());
    EXPECT_TRUE(s.audio->sendPre.load());
    EXPECT_FALSE(audio->bandSendSlot.on);
    EXPECT_TRUE(audio->bandSendSlot.pre);
    // The model is changed behind the view's back, so `updateFromModel` is needed for the knob to
    // show -20 dB. Otherwise the reset would start from a stale knob value.
    s.audio->send = -20.0f;
    audio->updateFromModel();
    audio->sendChosen(4);
    // Pumps the message loop so the knob's move back to 0 dB reaches the stored send level.
    test::pump(50);
    EXPECT_FLOAT_EQ(s.audio->send.load(), 0.0f) << "the knob moves back to 0 dB and stores it";

    // nothing in use: four buses, a reverb aux, no send options
    EXPECT_EQ(lines(audio->auxSendMenu(0)),
              juce::StringArray(
                  { "# Send to", "Bus 1", "Bus 2", "Bus 3", "Bus 4", "---", "New Aux with Room Reverb" }));
    // Bus ids are 100 plus the zero-based bus, so 101 routes slot 0 to bus 1, shown as "Bus 2". A
    // new send starts at -10 dB.
    audio->auxSendChosen(0, 101);
    EXPECT_EQ(s.audio->sends[0].bus.load(), 1);
    EXPECT_FLOAT_EQ(s.audio->sends[0].level.load(), -10.0f);
    EXPECT_EQ(audio->auxSendSlots[0].busText, "Bus 2");
    EXPECT_TRUE(audio->auxSendSlots[0].knob.isVisible());
    EXPECT_DOUBLE_EQ(audio->auxSendSlots[0].knob.getValue(), -10.0);
    EXPECT_EQ(audio->sendsInUse(), 1);

    // naming the aux shows its name on the sends and in the menu
    engine.getAuxStrip(1).name = "Verb";
    // A renamed aux reaches the slot captions only after `updateSlotLabels`.
    audio->updateSlotLabels();
    EXPECT_EQ(audio->auxSendSlots[0].busText, "Verb");
    EXPECT_EQ(audio->busLabel(1), "Verb");
    EXPECT_EQ(lines(audio->auxSendMenu(0)),
              juce::StringArray({ "# Send to", "Bus 1", "Bus 2  -  Verb  (only you hear) [x]", "Bus 3",
                                  "Bus 4", "---", "New Aux with Room Reverb", "---", "Pre Fader",
                                  "Post Fader [x]", "Reset Level to -10 dB", "---", "No Send" }));
    // For an aux send, id 1 selects pre fader, 3 resets the level to -10 dB (not the band send's 0
    // dB), and 4 is "No Send".
    audio->auxSendChosen(0, 1);
    EXPECT_TRUE(s.audio->sends[0].pre.load());
    EXPECT_EQ(audio->auxSendSlots[0].busText + (audio->auxSendSlots[0].pre ? " pre" : ""), "Verb pre");
    s.audio->sends[0].level = 2.0f;
    audio->auxSendChosen(0, 3);
    EXPECT_FLOAT_EQ(s.audio->sends[0].level.load(), -10.0f);

    // who hears each aux, as the menu tells it
    engine.getAuxStrip(1).toBand = true;
    EXPECT_TRUE(lines(audio->auxSendMenu(1)).contains("Bus 2  -  Verb  (everyone hears)"));
    engine.getAuxStrip(1).output = false;
    EXPECT_TRUE(lines(audio->auxSendMenu(1)).contains("Bus 2  -  Verb  (band hears)"));

    // a bandmate can't be sent to an aux that returns to the band
    auto remote = s.view(StripKind::Remote);
    auto& mate = engine.getRemoteStrip(0);
    // For a bandmate's strip, an aux that returns to the band is listed but disabled.
    EXPECT_TRUE(lines(remote->auxSendMenu(0)).contains("Bus 2  -  Verb  (band hears) (off)"));
    remote->auxSendChosen(0, 101);
    EXPECT_EQ(mate.sends[0].bus.load(), -1) << "the disabled item does nothing";
    // `routeTo` sets the route directly, bypassing the menu's check. The slot must then show the
    // send as inactive, with a disabled knob and an explaining tooltip.
    mate.sends[0].routeTo(1); // as a session from before could have it
    remote->updateSlotLabels();
    EXPECT_TRUE(remote->auxSendSlots[0].inactive);
    EXPECT_FALSE(remote->auxSendSlots[0].knob.isEnabled());
    EXPECT_TRUE(remote->auxSendSlots[0].getTooltip().startsWith("Inactive: this aux returns to the band"));
    // The view needs a size before it can be drawn into the snapshot.
    remote->setSize(80, 600);
    const auto image = test::snapshot(*remote, "strip-bandmate-inactive-send");
    engine.getAuxStrip(1).toBand = false;
    engine.getAuxStrip(1).output = true;
    // Once the aux plays only on Stereo Out again, the same route is no longer inactive.
    remote->updateSlotLabels();
    EXPECT_FALSE(remote->auxSendSlots[0].inactive);

    // a new aux with a room reverb on it; none offered once all four are in use
    audio->auxSendChosen(1, 200);
    const int reverbBus = s.audio->sends[1].bus.load();
    ASSERT_GE(reverbBus, 0);
    EXPECT_NE(reverbBus, 1);
    EXPECT_NE(engine.getAuxStrip(reverbBus).getSlot(0), nullptr);
    // These two calls take the last free buses 2 and 3. With all four in use, the "New Aux" item
    // is disabled.
    audio->auxSendChosen(2, 200);
    audio->auxSendChosen(3, 200);
    EXPECT_TRUE(engine.isAuxInUse(0) && engine.isAuxInUse(2) && engine.isAuxInUse(3));
    EXPECT_TRUE(lines(audio->auxSendMenu(0)).contains("New Aux with Room Reverb (off)"));
    EXPECT_EQ(audio->sendsInUse(), 4);

    // "No Send" clears the route to -1 and hides the slot's knob.
    audio->auxSendChosen(0, 4);
    EXPECT_EQ(s.audio->sends[0].bus.load(), -1);
    EXPECT_FALSE(audio->auxSendSlots[0].hasBus);
    EXPECT_FALSE(audio->auxSendSlots[0].knob.isVisible());
}

// What the name, output and settings items do to the engine and the settings.
TEST(StripMenus, NameAndOutputItemsAct)
{
    Strips s;
    auto& engine = s.e.engine;
    auto audio = s.view(*s.audio);
    // Name-menu ids: 100 plus index for colours, 200 plus index for icons, so 205 is the sixth
    // icon, "drums". Id 2 duplicates the track, appending "Gtr copy" after the two fixture strips.
    audio->nameChosen(104);
    EXPECT_EQ(s.audio->colour.load(), ChannelStrip::defaultColour(4));
    audio->nameChosen(205);
    EXPECT_EQ(s.audio->icon, "drums");
    audio->nameChosen(2);
    ASSERT_EQ(engine.getLocalStrips().size(), 3u);
    EXPECT_EQ(engine.getLocalStrips()[2]->name, "Gtr copy");
    // On a track's output menu, id 2 is "No Output (band only)".
    audio->outputChosen(2);
    EXPECT_FALSE(s.audio->output.load());
    EXPECT_EQ(audio->outputSlot.caption, "No Output");

    // the Band Send's codec and channels go to the settings and the stream
    auto band = s.view(StripKind::BandSend);
    // Id 12 picks PCM 24-bit and 21 picks stereo. Both are written to the settings store as well
    // as the encoder, and the caption combines them.
    band->outputChosen(12);
    band->outputChosen(21);
    auto& settings = engine.getSettingsStore();
    EXPECT_EQ(settings.getIntValue(SettingKeys::netCodec), 3);
    EXPECT_EQ(settings.getIntValue(SettingKeys::netSendChannels), 2);
    EXPECT_EQ(engine.client.getEncoderSettings().codec, CodecType::pcm24);
    EXPECT_EQ(band->outputSlot.caption, "PCM24 Stereo");

    auto master = s.view(StripKind::Master);
    // Output pair ids are 100 plus the pair index, so 101 is channels 3-4. The pair is kept in the
    // engine and in the settings.
    master->outputChosen(101);
    EXPECT_EQ(engine.outputPair.load(), 1);
    EXPECT_EQ(settings.getIntValue(SettingKeys::outputPair), 1);
    EXPECT_EQ(master->outputSlot.caption, "Out 3-4");

    // the aux: who hears it, and removing it
    s.audio->sends[0].routeTo(1);
    auto aux = s.view(StripKind::Aux);
    // Id 41 makes the aux band only, 42 Stereo Out plus band, and 50 removes it.
    aux->outputChosen(41);
    EXPECT_FALSE(engine.getAuxStrip(1).output.load());
    EXPECT_TRUE(engine.getAuxStrip(1).toBand.load());
    EXPECT_EQ(aux->outputSlot.caption, "Band");
    aux->outputChosen(42);
    EXPECT_EQ(aux->outputSlot.caption, "Out + Band");
    aux->outputChosen(50);
    EXPECT_FALSE(engine.isAuxInUse(1));
    EXPECT_EQ(s.audio->sends[0].bus.load(), -1) << "removing the aux clears the sends to it";

    // deleting the track; its view's menus do nothing afterwards
    audio->nameChosen(3);
    EXPECT_EQ(engine.findStrip(s.audio->id), nullptr);
    // Covers the name items, a colour id and an icon id.
    for (const int id : { 1, 2, 3, 4, 100, 200 })
        audio->nameChosen(id);
    audio->outputChosen(1);
    audio->inputChosen(1);
    audio->sendChosen(1);
    audio->auxSendChosen(0, 100);
    audio->settingChosen(1, {});
    EXPECT_TRUE(audio->nameMenu().getNumItems() == 0 && audio->auxSendMenu(0).getNumItems() == 0);
    EXPECT_FALSE(
        audio->saveSettingTo(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("x")));
}

// PCM frames larger than a datagram are offered disabled, with the reason, and never chosen.
TEST(StripMenus, FramesTooLargeForTheNetworkAreDisabled)
{
    Strips s;
    auto& engine = s.e.engine;
    auto& settings = engine.getSettingsStore();
    // Settings value 2 is PCM 16-bit, as the ticked item below shows.
    // `applyNetworkSettingsFromPrefs` must run before the view is built, or the engine would still
    // hold its previous network settings.
    settings.setValue(SettingKeys::netFrameSamples, 240);
    settings.setValue(SettingKeys::netCodec, 2);
    settings.setValue(SettingKeys::netSendChannels, 2);
    engine.applyNetworkSettingsFromPrefs();
    auto band = s.view(StripKind::BandSend);
    const auto menu = band->outputMenu();
    EXPECT_EQ(lines(menu),
              juce::StringArray({ "# What your bandmates receive", "Opus (low bandwidth, +2.5 ms)",
                                  "PCM 16-bit (lowest latency) [x]", "PCM 24-bit (studio quality) (off)",
                                  "---", "Mono", "Stereo [x]", "---", "More network settings..." }));
    // A disabled item carries an `ExplainedMenuItem` component, whose tooltip gives the reason
    // with the frame size.
    const auto* pcm24 = findItem(menu, 12);
    ASSERT_NE(pcm24, nullptr);
    auto* explained = dynamic_cast<ExplainedMenuItem*>(pcm24->customComponent.get());
    ASSERT_NE(explained, nullptr);
    EXPECT_TRUE(explained->getTooltip().startsWith(
        "PCM 24-bit stereo frames of 240 samples are larger than one network packet"));
    // Choosing the disabled id leaves the codec unchanged.
    band->outputChosen(12);
    EXPECT_EQ(engine.client.getEncoderSettings().codec, CodecType::pcm16) << "never chosen";

    // in mono the 24-bit frame fits
    band->outputChosen(20);
    EXPECT_TRUE(findItem(band->outputMenu(), 12)->isEnabled);
    band->outputChosen(12);
    EXPECT_EQ(engine.client.getEncoderSettings().codec, CodecType::pcm24);
    EXPECT_FALSE(findItem(band->outputMenu(), 21)->isEnabled) << "and then stereo is the one that does not";
}

// Saving, listing, loading, copying and pasting strip settings from the setting menu.
TEST(StripMenus, ChannelStripSettings)
{
    Strips s;
    auto& engine = s.e.engine;
    auto audio = s.view(*s.audio);
    juce::Array<juce::File> files;
    // `settingMenu` fills `files` with the saved settings, in the order the Load sub-menu lists
    // them. The same array must then be passed to `settingChosen`.
    auto menu = lines(audio->settingMenu(files));
    EXPECT_TRUE(files.isEmpty());
    EXPECT_TRUE(menu.contains("Load Channel Strip Setting > (none saved yet) (off)"));
    EXPECT_EQ(menu[0], "Reset Channel Strip");
    EXPECT_EQ(menu.indexOf("Show in File Manager"), menu.size() - 1);

    // The send is given a route that stands out, so loading or pasting it onto the other track can
    // be detected.
    s.audio->sends[2].routeTo(3);
    // The given extension is replaced, so "Crunch.txt" is saved as "Crunch.encst".
    ASSERT_TRUE(audio->saveSettingTo(engine.getChannelStripSettingsDir().getChildFile("Crunch.txt")));
    menu = lines(audio->settingMenu(files));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].getFileName(), "Crunch.encst") << "the extension is always encst";
    EXPECT_TRUE(menu.contains("Load Channel Strip Setting > Crunch"));

    auto keys = s.view(*s.keys);
    // Load ids are 100 plus the index into `files`. Id 1 resets the strip, 2 copies it, and 3
    // pastes it.
    keys->settingChosen(100, files);
    EXPECT_EQ(s.keys->sends[2].bus.load(), 3);
    EXPECT_EQ(keys->auxSendSlots[2].busText, "Bus 4");

    keys->settingChosen(1, files);
    EXPECT_EQ(s.keys->sends[2].bus.load(), -1) << "reset";

    audio->settingChosen(2, files);
    EXPECT_TRUE(AudioEngine::clipboardHoldsChannelStrip());
    EXPECT_TRUE(lines(keys->settingMenu(files)).contains("Paste Channel Strip"));
    keys->settingChosen(3, files);
    EXPECT_EQ(s.keys->sends[2].bus.load(), 3) << "pasted";
    // The system clipboard is shared, so replacing its text with anything other than a strip
    // disables Paste.
    juce::SystemClipboard::copyTextToClipboard("not a strip");
    EXPECT_TRUE(lines(keys->settingMenu(files)).contains("Paste Channel Strip (off)"));
}

} // namespace kt

namespace kt
{
// A press on a strip selects it: an instrument track becomes the MIDI target, a track the tuner's
// source; the Band Send and Stereo Out are never tapped, so pressing them leaves the tuner on the
// last track it could tune.
TEST(StripMenus, PressingAStripSelectsIt)
{
    Strips s;
    auto& engine = s.e.engine;
    auto keys = s.view(*s.keys);
    // Presses at a point inside the strip body; the position and the mouse-down position are the
    // same.
    keys->mouseDown(test::mouseAt(*keys, { 40.0f, 300.0f }, { 40.0f, 300.0f }));
    EXPECT_EQ(engine.selectedStripId.load(), s.keys->id);
    EXPECT_EQ(engine.midiTargetStripId.load(), s.keys->id);
    EXPECT_EQ(engine.tuner.sourceStripId.load(), s.keys->id);

    auto audio = s.view(*s.audio);
    // Pressing an audio track moves the tuner's source to it, while the MIDI target stays on the
    // instrument.
    audio->mouseDown(test::mouseAt(*audio, { 40.0f, 300.0f }, { 40.0f, 300.0f }));
    EXPECT_EQ(engine.tuner.sourceStripId.load(), s.audio->id);
    EXPECT_EQ(engine.midiTargetStripId.load(), s.keys->id) << "an audio track is no MIDI target";

    for (const auto kind : { StripKind::BandSend, StripKind::Master })
    {
        auto fixed = s.view(kind);
        // Neither the selection nor the tuner source moves to these strips; both stay on the audio
        // track pressed last.
        fixed->mouseDown(test::mouseAt(*fixed, { 40.0f, 300.0f }, { 40.0f, 300.0f }));
        EXPECT_EQ(engine.tuner.sourceStripId.load(), s.audio->id);
        EXPECT_EQ(engine.selectedStripId.load(), s.audio->id);
    }
}
} // namespace kt
