// The pop-up menus of a channel strip: what each offers and what each item does.

#include "engine/AudioEngine.h"
#include "ui/CodecNames.h"
#include "ui/Commands.h"
#include "ui/look/ExplainedMenuItem.h"
#include "ui/mixer/ChannelStripComponent.h"
#include "ui/plugins/PluginWindow.h"

namespace kt
{
namespace
{
// Icon names in menu order: the icon item with id 200 + i stores iconNames[i] as the strip's icon,
// so reordering this list changes what existing ids mean.
const juce::StringArray iconNames { "mic", "vocals", "guitar", "bass", "keys", "drums", "horn" };
// The fixed jitter depths offered, in frames; each becomes item 100 + n, and jitterChosen accepts
// only values found in this table.
constexpr int jitterDepths[] = { 1, 2, 3, 4, 6, 8, 12, 16, 24 };

/** Why a PCM frame of these settings is never sent. */
juce::String tooLargeReason(CodecType codec, int channels, int frameSamples)
{
    // Builds the reason shown beside a disabled codec item: any channel count other than 2 reads
    // as " mono", and the frame size is given in samples.
    return codecDisplayName(codec) + (channels == 2 ? " stereo" : " mono") + " frames of "
           + juce::String(frameSamples)
           + " samples are larger than one network packet, so your bandmates would hear nothing. Choose a "
             "smaller frame size in Preferences > Network, or mono.";
}

// Names of the open device's input or output channels; empty when no device is open, which the
// input menu turns into a disabled notice and the master output menu into a single first pair.
juce::StringArray deviceChannelNames(const AudioEngine& engine, bool inputs)
{
    if (auto* device = engine.deviceManager.getCurrentAudioDevice())
        return inputs ? device->getInputChannelNames() : device->getOutputChannelNames();
    return {};
}
} // namespace

// Shows the menu asynchronously; the SafePointer means a choice that arrives after this view is
// deleted is dropped, and 0 (dismissed) never reaches the handler, so the handlers can capture
// `this` freely.
void ChannelStripComponent::show(juce::PopupMenu menu, juce::Component& target,
                                 std::function<void(int)> chosen)
{
    juce::Component::SafePointer<ChannelStripComponent> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&target),
                       [self, chosen = std::move(chosen)](int result)
                       {
                           if (self != nullptr && result != 0)
                               chosen(result);
                       });
}

//==============================================================================
// name

juce::PopupMenu ChannelStripComponent::nameMenu() const
{
    // Item ids: 1 rename, 2 duplicate, 3 delete, 4 remove aux, 100-109 colours, 200 and up icons;
    // an empty menu when the strip is gone.
    juce::PopupMenu menu;
    const auto* s = strip();
    if (s == nullptr)
        return menu;
    // Audio and instrument strips are tracks and get rename, icon, duplicate and delete; aux
    // strips get rename and remove; every other kind only gets colours.
    const bool track = kind == StripKind::Audio || kind == StripKind::Instrument;
    if (track || kind == StripKind::Aux)
        menu.addItem(1, "Rename");
    if (kind == StripKind::Aux)
        menu.addItem(4, "Remove Aux");

    juce::PopupMenu colours;
    for (int i = 0; i < 10; ++i)
    {
        juce::PopupMenu::Item item(juce::String(juce::CharPointer_UTF8("\xe2\x96\xa0  Colour "))
                                   + juce::String(i + 1));
        // The colour index is itemId - 100, the same index nameChosen passes to defaultColour, so
        // the swatch shown matches the colour applied.
        item.itemID = 100 + i;
        item.colour = juce::Colour(ChannelStrip::defaultColour(i));
        colours.addItem(std::move(item));
    }
    menu.addSubMenu("Colour", colours);

    if (track)
    {
        juce::PopupMenu icons;
        for (int i = 0; i < iconNames.size(); ++i)
        {
            const auto& icon = iconNames[i];
            // The label capitalises only the first letter ("mic" reads "Mic"), and the item is
            // ticked when the strip's icon is exactly this name.
            icons.addItem(200 + i, icon.substring(0, 1).toUpperCase() + icon.substring(1), true,
                          s->icon == icon);
        }
        menu.addSubMenu("Icon", icons);
        menu.addSeparator();
        menu.addItem(2, "Duplicate Track");
        menu.addItem(3, "Delete Track");
    }
    return menu;
}

void ChannelStripComponent::nameChosen(int itemId)
{
    auto* s = strip();
    if (s == nullptr)
        return;
    // The range checks come before the switch, so colour and icon ids never reach the cases below;
    // with seven icons the icon range is 200 to 206.
    if (itemId >= 100 && itemId < 110)
    {
        s->colour = ChannelStrip::defaultColour(itemId - 100);
        repaint();
        return;
    }
    if (itemId >= 200 && itemId < 200 + iconNames.size())
    {
        s->icon = iconNames[itemId - 200];
        repaint();
        return;
    }
    switch (itemId)
    {
    case 1:
        // Rename only opens the label's editor; when the label isn't editable the choice does
        // nothing.
        if (nameLabel.isEditable())
            nameLabel.showEditor();
        break;
    case 2:
        engine.duplicateStrip(stripId);
        break;
    case 3:
        // The EQ window is closed before the strip goes, since it belongs to the strip's EQ; the
        // hook may be unset, in which case nothing is closed.
        if (closeEqWindow)
            closeEqWindow(s->eq);
        engine.removeStrip(stripId);
        break;
    case 4:
        if (kind == StripKind::Aux)
        {
            if (closeEqWindow)
                closeEqWindow(s->eq);
            // Aux strips are numbered from StripIds::firstAux, so the aux index is the offset from
            // it; the kind check keeps id 4 from removing anything on another kind.
            engine.removeAux(stripId - StripIds::firstAux);
        }
        break;
    default:
        break;
    }
}

void ChannelStripComponent::showNameMenu()
{
    show(nameMenu(), nameLabel, [this](int id) { nameChosen(id); });
}

//==============================================================================
// channel strip settings

juce::PopupMenu ChannelStripComponent::settingMenu(juce::Array<juce::File>& files) const
{
    // `files` is filled here and handed to the handler, so item 100 + i always maps back to the
    // exact file that was listed, even if the folder changes while the menu is open.
    juce::PopupMenu menu;
    menu.addItem(1, "Reset Channel Strip");
    menu.addItem(2, "Copy Channel Strip");
    // Paste is enabled only while the clipboard holds a channel strip.
    menu.addItem(3, "Paste Channel Strip", AudioEngine::clipboardHoldsChannelStrip());
    menu.addSeparator();
    menu.addItem(4, "Save Channel Strip Setting As...");
    files = engine.listChannelStripSettings();
    juce::PopupMenu load;
    for (int i = 0; i < files.size(); ++i)
        load.addItem(100 + i, files[i].getFileNameWithoutExtension());
    if (files.isEmpty())
        load.addItem(-1, "(none saved yet)", false);
    menu.addSubMenu("Load Channel Strip Setting", load);
    menu.addItem(5, "Show in File Manager");
    return menu;
}

void ChannelStripComponent::settingChosen(int itemId, const juce::Array<juce::File>& files)
{
    auto* s = strip();
    if (s == nullptr)
        return;
    switch (itemId)
    {
    case 1:
        engine.resetChannelStrip(stripId);
        break;
    case 2:
        AudioEngine::copyChannelStrip(*s);
        break;
    case 3:
        engine.pasteChannelStripFromClipboard(stripId);
        break;
    case 4:
        saveSettingAs();
        break;
    case 5:
        engine.getChannelStripSettingsDir().revealToUser();
        break;
    default:
        // Ids from 100 index the listed files: with three files, item 102 loads files[2]; ids
        // below 100 or past the list fall outside the range and do nothing.
        if (juce::isPositiveAndBelow(itemId - 100, files.size()))
            engine.loadChannelStripSetting(stripId, files[itemId - 100]);
        break;
    }
    // Every choice refreshes every control and the row layout, since a reset, paste or load can
    // change the name, inserts and sends at once.
    updateFromModel();
    if (onLayoutChange)
        onLayoutChange();
}

void ChannelStripComponent::showSettingMenu()
{
    // Shared so the file list outlives this call and is carried into the copyable callback that
    // runs when the menu closes.
    auto files = std::make_shared<juce::Array<juce::File>>();
    auto menu = settingMenu(*files);
    show(menu, settingButton, [this, files](int id) { settingChosen(id, *files); });
}

bool ChannelStripComponent::saveSettingTo(const juce::File& file) const
{
    // the strip may have been deleted while the dialog was open
    const auto* s = strip();
    // The strip is looked up again by id; when it is gone nothing is written and the result is
    // false.
    return s != nullptr && AudioEngine::saveChannelStripSetting(*s, file);
}

void ChannelStripComponent::saveSettingAs()
{
    const auto* s = strip();
    if (s == nullptr)
        return;
    // The dialog starts in the settings folder with the strip's name turned into a legal file name
    // plus ".encst".
    const auto start =
        engine.getChannelStripSettingsDir().getChildFile(juce::File::createLegalFileName(s->name) + ".encst");
    // The chooser is kept as a member so it stays alive while the asynchronous dialog is open; a
    // second call replaces it.
    fileChooser = std::make_unique<juce::FileChooser>("Save Channel Strip Setting", start, "*.encst");
    juce::Component::SafePointer<ChannelStripComponent> self(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting,
                             [self](const juce::FileChooser& chooser)
                             {
                                 const auto file = chooser.getResult();
                                 // A cancelled dialog returns an empty File and writes nothing;
                                 // the view may also have gone while the dialog was open.
                                 if (self != nullptr && file != juce::File())
                                     self->saveSettingTo(file);
                             });
}

//==============================================================================
// input, jitter buffer and instrument

juce::PopupMenu ChannelStripComponent::inputMenu() const
{
    return inputMenu(deviceChannelNames(engine, true));
}

// Mono items have ids 1 to n (channel i is i + 1) and stereo pairs 500 + first channel; with four
// inputs the pairs are 500 (1-2) and 502 (3-4), and with an odd count the last channel has no
// pair.
juce::PopupMenu ChannelStripComponent::inputMenu(const juce::StringArray& channels) const
{
    juce::PopupMenu menu;
    const auto* s = strip();
    if (s == nullptr)
        return menu;
    if (channels.isEmpty())
    {
        menu.addItem(-1, "No inputs - choose an input device in Preferences", false);
        return menu;
    }
    const bool stereo = s->stereo.load();
    const int input = s->input.load();
    menu.addSectionHeader("Mono");
    for (int i = 0; i < channels.size(); ++i)
    {
        auto text = "Input " + juce::String(i + 1);
        // The device's own channel name is appended unless it is empty or already starts with
        // "Input", so "Input 1" never reads "Input 1 (Input 1)".
        if (channels[i].isNotEmpty() && !channels[i].startsWith("Input"))
            text << "  (" << channels[i] << ")";
        menu.addItem(i + 1, text, true, !stereo && input == i);
    }
    menu.addSectionHeader("Stereo");
    for (int i = 0; i + 1 < channels.size(); i += 2)
        menu.addItem(500 + i, "Input " + juce::String(i + 1) + "-" + juce::String(i + 2), true,
                     stereo && input == i);
    return menu;
}

void ChannelStripComponent::inputChosen(int itemId)
{
    auto* s = strip();
    if (s == nullptr || itemId < 1)
        return;
    // Ids above 499 are pairs: 502 sets input 2 in stereo, while 3 sets input 2 in mono; ids below
    // 1, such as the -1 notice, are rejected above.
    const bool stereo = itemId > 499;
    s->input = stereo ? itemId - 500 : itemId - 1;
    s->stereo = stereo;
    // A stereo input makes the pan knob a balance control, and its tooltip says so.
    panKnob.setTooltip(stereo ? "Balance" : "Pan");
    labelsChanged(false);
}

void ChannelStripComponent::showInputMenu()
{
    show(inputMenu(), inputSlot, [this](int id) { inputChosen(id); });
}

juce::PopupMenu ChannelStripComponent::jitterMenu() const
{
    juce::PopupMenu menu;
    const auto* s = strip();
    // Only remote strips fall within the client's slots; for any other strip the offset lies
    // outside the range and the menu is empty.
    const int slot = stripId - StripIds::firstRemote;
    if (s == nullptr || !juce::isPositiveAndBelow(slot, JamClient::numSlots))
        return menu;
    const auto& buffer = engine.client.getJitterBuffer(slot);
    const int fixed = buffer.fixedDepth.load();
    // Frame length in milliseconds assuming 48 kHz: a 240-sample frame is 5 ms, so "Fixed 4" reads
    // 20.0 ms.
    const double frameMs = buffer.getFrameSamples() * 1000.0 / 48000.0;
    menu.addSectionHeader("Jitter Buffer for " + s->name);
    // Auto is a fixed depth of 0.
    menu.addItem(1, "Auto (recommended)", true, fixed == 0);
    menu.addSeparator();
    for (const int n : jitterDepths)
        menu.addItem(100 + n,
                     "Fixed " + juce::String(n * frameMs, 1) + " ms (" + juce::String(n) + " frames)", true,
                     fixed == n);
    return menu;
}

void ChannelStripComponent::jitterChosen(int itemId)
{
    const int slot = stripId - StripIds::firstRemote;
    if (strip() == nullptr || !juce::isPositiveAndBelow(slot, JamClient::numSlots))
        return;
    auto& buffer = engine.client.getJitterBuffer(slot);
    // Any id other than 1 must come from the table: item 105 (five frames) isn't offered and is
    // ignored.
    if (itemId == 1)
        buffer.fixedDepth = 0;
    else if (std::find(std::begin(jitterDepths), std::end(jitterDepths), itemId - 100)
             != std::end(jitterDepths))
        buffer.fixedDepth = itemId - 100;
}

void ChannelStripComponent::showJitterMenu()
{
    show(jitterMenu(), inputSlot, [this](int id) { jitterChosen(id); });
}

juce::PopupMenu
ChannelStripComponent::instrumentMenu(std::map<int, juce::PluginDescription>& ids,
                                      const juce::Array<juce::MidiDeviceInfo>& midiInputs) const
{
    // The plug-in host fills `ids` with the description of each instrument item; instrumentChosen
    // treats ids from 1000 as plug-ins, so the fixed items below must stay under 1000.
    auto menu = engine.pluginHost.buildMenu(true, ids);
    const auto* s = strip();
    if (s == nullptr)
        return menu;
    // Slot -1 is the instrument; bypass and remove appear only while one is loaded.
    if (const auto* instrument = s->getSlot(-1))
    {
        menu.addSeparator();
        menu.addItem(2, "Bypass", true, instrument->bypass.load());
        menu.addItem(3, "No Instrument (remove)");
    }
    menu.addSeparator();
    // The MIDI source is empty to follow track selection, "*" for all inputs, otherwise one
    // device's identifier.
    const auto source = s->midiIn.get();
    juce::PopupMenu inputs;
    inputs.addItem(10, "Follow track selection", true, source.isEmpty());
    inputs.addItem(11, "All MIDI inputs, always", true, source == "*");
    // At most 100 devices are listed, so their ids 100 to 199 can't collide with the channel ids
    // that start at 200.
    for (int i = 0; i < midiInputs.size() && i < 100; ++i)
        inputs.addItem(100 + i, midiInputs[i].name, true, source == midiInputs[i].identifier);
    menu.addSubMenu("MIDI Input", inputs);
    juce::PopupMenu channels;
    const int channel = s->midiCh.load();
    // Channel 0 is omni; channels 1 to 16 get ids 201 to 216.
    channels.addItem(200, "Omni (all channels)", true, channel == 0);
    for (int c = 1; c <= 16; ++c)
        channels.addItem(200 + c, "Channel " + juce::String(c), true, channel == c);
    menu.addSubMenu("MIDI Channel", channels);
    return menu;
}

void ChannelStripComponent::instrumentChosen(int itemId, const std::map<int, juce::PluginDescription>& ids,
                                             const juce::Array<juce::MidiDeviceInfo>& midiInputs)
{
    auto* s = strip();
    if (s == nullptr)
        return;
    if (itemId >= 1000)
    {
        const auto found = ids.find(itemId);
        if (found == ids.end())
            return;
        const auto description = found->second;
        // The old instrument's window is closed before its replacement loads.
        if (const auto* old = s->getSlot(-1))
            PluginWindow::closeFor(old->processor.get());
        // Only a default "Inst " name takes the plug-in's name; a name the user gave stays.
        if (s->name.startsWith("Inst "))
        {
            s->name = description.name;
            nameLabel.setText(s->name, juce::dontSendNotification);
        }
        // The load completes later, so the callback finds the strip again by id and needs the view
        // only to refresh its labels.
        juce::Component::SafePointer<ChannelStripComponent> self(this);
        auto& e = engine;
        const int id = stripId;
        engine.loadPlugin(stripId, -1, description,
                          [self, &e, id](bool ok, const juce::String& message)
                          {
                              if (!ok)
                              {
                                  juce::AlertWindow::showMessageBoxAsync(
                                      juce::MessageBoxIconType::WarningIcon, "Couldn't load instrument",
                                      message);
                                  return;
                              }
                              if (auto* loaded = e.findStrip(id))
                                  if (auto* instrument = loaded->getSlot(-1))
                                      PluginWindow::toggle(*instrument, loaded->name);
                              if (self != nullptr)
                                  self->labelsChanged(false);
                          });
        return;
    }
    // The order of tests matters: items 2 and 3 give negative device indices and fall through to
    // bypass and remove, while 200 to 216 are caught before the device range.
    if (itemId >= 200 && itemId <= 216)
        s->midiCh = itemId - 200;
    else if (itemId == 10)
        engine.setStripMidiInput(stripId, {});
    else if (itemId == 11)
        engine.setStripMidiInput(stripId, "*");
    else if (juce::isPositiveAndBelow(itemId - 100, midiInputs.size()))
        engine.setStripMidiInput(stripId, midiInputs[itemId - 100].identifier);
    else if (itemId == 2)
    {
        if (auto* instrument = s->getSlot(-1))
            instrument->bypass = !instrument->bypass.load();
    }
    else if (itemId == 3)
        engine.removePlugin(stripId, -1);
    // Any id reaching here refreshes the labels; a plug-in load refreshes them in its callback
    // instead, once the load has finished.
    labelsChanged(false);
}

void ChannelStripComponent::showInstrumentMenu()
{
    // The device list is taken once when the menu opens, so a device index chosen later still
    // names the device that was shown.
    auto ids = std::make_shared<std::map<int, juce::PluginDescription>>();
    auto midiInputs =
        std::make_shared<juce::Array<juce::MidiDeviceInfo>>(juce::MidiInput::getAvailableDevices());
    auto menu = instrumentMenu(*ids, *midiInputs);
    show(menu, inputSlot, [this, ids, midiInputs](int id) { instrumentChosen(id, *ids, *midiInputs); });
}

//==============================================================================
// inserts

juce::PopupMenu ChannelStripComponent::insertChoiceMenu(std::map<int, juce::PluginDescription>& ids) const
{
    // Effects only (`false`), with item 1 reserved for the plug-in manager, so plug-in ids can't
    // be 1.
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
    // The plug-in loads into slot i asynchronously; the strip is found again by id when it
    // completes, since it may have been removed meanwhile.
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
                              self->labelsChanged(true);
                      });
}

void ChannelStripComponent::choosePlugin(int i)
{
    auto ids = std::make_shared<std::map<int, juce::PluginDescription>>();
    auto menu = insertChoiceMenu(*ids);
    show(menu, insertSlots[(size_t) i], [this, i, ids](int id) { insertChoiceChosen(i, id, *ids); });
}

juce::PopupMenu ChannelStripComponent::insertMenu(int i) const
{
    juce::PopupMenu menu;
    const auto* s = strip();
    // An empty menu when the strip is gone or the slot holds nothing.
    const auto* slot = s != nullptr ? s->getSlot(i) : nullptr;
    if (slot == nullptr)
        return menu;
    menu.addSectionHeader(slot->description.name);
    menu.addItem(1, PluginWindow::find(slot->processor.get()) != nullptr ? "Close Window" : "Open Window");
    menu.addItem(2, "Bypass", true, slot->bypass.load());
    menu.addSeparator();
    // Moving up is disabled in the first slot and moving down in the last of the eight.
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
        // Move up targets i - 1 and move down i + 1; a target outside 0 to 7 does nothing and
        // skips the refresh.
        const int to = itemId == 3 ? i - 1 : i + 1;
        if (to < 0 || to > 7)
            return;
        // The window is closed before the move.
        PluginWindow::closeFor(slot->processor.get());
        s->moveInsert(i, to);
        break;
    }
    case 5:
        // Replace opens the choice menu for this slot and returns, since the load callback
        // refreshes the labels once something is chosen.
        choosePlugin(i);
        return;
    case 6:
        engine.removePlugin(stripId, i);
        break;
    default:
        return;
    }
    labelsChanged(true);
}

void ChannelStripComponent::showInsertMenu(int i)
{
    show(insertMenu(i), insertSlots[(size_t) i], [this, i](int id) { insertMenuChosen(i, id); });
}

//==============================================================================
// sends

juce::PopupMenu ChannelStripComponent::sendMenu() const
{
    juce::PopupMenu menu;
    const auto* s = strip();
    if (s == nullptr)
        return menu;
    // Item 1 toggles the band send, and items 2 and 3 are a pre/post pair that always has one of
    // them ticked.
    menu.addItem(1, "Send to Band", true, s->sendOn.load());
    menu.addItem(2, "Pre Fader", true, s->sendPre.load());
    menu.addItem(3, "Post Fader", true, !s->sendPre.load());
    menu.addSeparator();
    menu.addItem(4, "Reset level to 0 dB");
    return menu;
}

void ChannelStripComponent::sendChosen(int itemId)
{
    auto* s = strip();
    if (s == nullptr)
        return;
    switch (itemId)
    {
    case 1:
        s->sendOn = !s->sendOn.load();
        break;
    case 2:
    case 3:
        s->sendPre = itemId == 2;
        break;
    case 4:
        // The reset goes through the knob with an asynchronous notification, so its listeners see
        // the change as if the knob had been moved.
        bandSendSlot.knob.setValue(0.0, juce::sendNotificationAsync);
        break;
    default:
        return;
    }
    // The slot's own on/pre flags are copied back from the model so it draws what the strip now
    // holds.
    bandSendSlot.on = s->sendOn.load();
    bandSendSlot.pre = s->sendPre.load();
    bandSendSlot.repaint();
}

void ChannelStripComponent::showSendMenu()
{
    show(sendMenu(), bandSendSlot, [this](int id) { sendChosen(id); });
}

juce::PopupMenu ChannelStripComponent::auxSendMenu(int send) const
{
    juce::PopupMenu menu;
    const auto* s = strip();
    if (s == nullptr || !juce::isPositiveAndBelow(send, ChannelStrip::numSends))
        return menu;
    // A bus below 0 means the send has none, which is what setAuxSend(..., -1) sets for "No Send".
    const int bus = s->sends[(size_t) send].bus.load();
    menu.addSectionHeader("Send to");
    for (int k = 0; k < 4; ++k)
    {
        const auto& aux = engine.getAuxStrip(k);
        auto text = "Bus " + juce::String(k + 1);
        // busLabel differs from "Bus k+1" only when the aux has a name of its own: aux 1 named
        // Verb reads "Bus 2  -  Verb".
        if (busLabel(k) != text)
            text << "  -  " << aux.name;
        const bool out = aux.output.load(), band = aux.toBand.load();
        // Who hears a bus is shown only for buses in use or the one this send already uses.
        if (engine.isAuxInUse(k) || bus == k)
            text << (band && out ? "  (everyone hears)" : band ? "  (band hears)" : "  (only you hear)");
        // On a remote strip a bus that goes back to the band is disabled; auxSendChosen refuses it
        // too.
        menu.addItem(100 + k, text, !(kind == StripKind::Remote && band), bus == k);
    }
    menu.addSeparator();
    // A new reverb aux is offered only while a free bus exists.
    menu.addItem(200, "New Aux with Room Reverb", engine.findFreeAuxBus() >= 0);
    if (bus >= 0)
    {
        const bool pre = s->sends[(size_t) send].pre.load();
        menu.addSeparator();
        menu.addItem(1, "Pre Fader", true, pre);
        menu.addItem(2, "Post Fader", true, !pre);
        menu.addItem(3, "Reset Level to -10 dB");
        menu.addSeparator();
        menu.addItem(4, "No Send");
    }
    return menu;
}

void ChannelStripComponent::auxSendChosen(int send, int itemId)
{
    auto* s = strip();
    if (s == nullptr || !juce::isPositiveAndBelow(send, ChannelStrip::numSends))
        return;
    auto& target = s->sends[(size_t) send];
    switch (itemId)
    {
    case 1:
    case 2:
        target.pre = itemId == 1;
        break;
    case 3:
        target.level = -10.0f;
        break;
    case 4:
        engine.setAuxSend(stripId, send, -1);
        break;
    case 200:
        engine.createReverbAux(stripId, send);
        break;
    default:
        // Bus items are 100 to 103; any other unknown id changes nothing and skips the refresh.
        if (itemId < 100 || itemId > 103)
            return;
        // a bandmate can't be sent to an aux that goes back to the band: they'd hear themselves
        if (kind == StripKind::Remote && engine.getAuxStrip(itemId - 100).toBand.load())
            return;
        engine.setAuxSend(stripId, send, itemId - 100);
        break;
    }
    // The knob takes the model's level without notifying, since the model already holds it, for
    // example -10 after a reset.
    auxSendSlots[(size_t) send].knob.setValue(target.level.load(), juce::dontSendNotification);
    labelsChanged(true);
}

void ChannelStripComponent::showAuxSendMenu(int send)
{
    show(auxSendMenu(send), auxSendSlots[(size_t) send], [this, send](int id) { auxSendChosen(send, id); });
}

//==============================================================================
// output

juce::PopupMenu ChannelStripComponent::outputMenu() const
{
    return outputMenu(deviceChannelNames(engine, false));
}

juce::PopupMenu ChannelStripComponent::outputMenu(const juce::StringArray& outputChannels) const
{
    juce::PopupMenu menu;
    const auto* s = strip();
    if (s == nullptr)
        return menu;
    switch (kind)
    {
    case StripKind::Audio:
    case StripKind::Instrument:
        menu.addItem(1, "Stereo Out", true, s->output.load());
        menu.addItem(2, "No Output (band only)", true, !s->output.load());
        break;
    case StripKind::BandSend:
    {
        // The codec rows are checked with the current channel count and the channel rows with the
        // current codec, so each row is disabled exactly when the combination it would produce
        // doesn't fit a packet.
        const auto current = engine.client.getEncoderSettings();
        const auto item = [&](int id, const juce::String& text, CodecType codec, int channels, bool ticked)
        {
            if (Codec::frameFits(codec, channels, current.frameSamples))
                menu.addItem(id, text, true, ticked);
            else
                ExplainedMenuItem::add(menu, id, text, ticked,
                                       tooLargeReason(codec, channels, current.frameSamples));
        };
        menu.addSectionHeader("What your bandmates receive");
        item(10, "Opus (low bandwidth, +2.5 ms)", CodecType::opus, current.channels,
             current.codec == CodecType::opus);
        item(11, "PCM 16-bit (lowest latency)", CodecType::pcm16, current.channels,
             current.codec == CodecType::pcm16);
        item(12, "PCM 24-bit (studio quality)", CodecType::pcm24, current.channels,
             current.codec == CodecType::pcm24);
        menu.addSeparator();
        item(20, "Mono", current.codec, 1, current.channels == 1);
        item(21, "Stereo", current.codec, 2, current.channels == 2);
        menu.addSeparator();
        menu.addItem(30, "More network settings...");
        break;
    }
    case StripKind::Master:
    {
        // a device with one output, or none open, still offers the first pair
        const int pair = engine.outputPair.load();
        // The `i == 0` test always offers the first pair: six outputs give items 100, 101 and 102,
        // while one or no output gives only 100.
        for (int i = 0; i == 0 || i + 1 < outputChannels.size(); i += 2)
            menu.addItem(100 + i / 2, "Output " + juce::String(i + 1) + "-" + juce::String(i + 2), true,
                         i / 2 == pair);
        break;
    }
    case StripKind::Aux:
    {
        // The three items are the combinations with at least one audience; with both flags off
        // none is ticked.
        const bool out = s->output.load(), band = s->toBand.load();
        menu.addSectionHeader("Who hears this aux");
        menu.addItem(40, "Stereo Out - only me", true, out && !band);
        menu.addItem(41, "Band - only my bandmates", true, band && !out);
        menu.addItem(42, "Stereo Out + Band - everyone", true, band && out);
        menu.addSeparator();
        menu.addItem(50, "Remove Aux (clears its sends and plug-ins)");
        break;
    }
    // Remote strips have no output menu; showOutputMenu doesn't open an empty one.
    case StripKind::Remote:
        break;
    }
    return menu;
}

void ChannelStripComponent::outputChosen(int itemId)
{
    auto* s = strip();
    if (s == nullptr)
        return;
    auto& settings = engine.getSettingsStore();
    switch (kind)
    {
    case StripKind::Audio:
    case StripKind::Instrument:
        if (itemId == 1 || itemId == 2)
            s->output = itemId == 1;
        break;
    case StripKind::BandSend:
    {
        auto wanted = engine.client.getEncoderSettings();
        if (itemId >= 10 && itemId <= 12)
            wanted.codec = codecFromNumber(itemId - 9);
        else if (itemId == 20 || itemId == 21)
            wanted.channels = itemId - 19;
        else
        {
            // Any other id stops here without changing the encoder; only item 30 opens the
            // settings.
            if (itemId == 30)
                invokeCommand(CommandIds::settings);
            break;
        }
        // a frame the network can't carry is never chosen, whatever asked for it
        if (!Codec::frameFits(wanted.codec, wanted.channels, wanted.frameSamples))
            break;
        // The choice is written to the preferences first, and the engine then reads the network
        // settings back from them.
        settings.setValue(SettingKeys::netCodec, (int) wanted.codec);
        settings.setValue(SettingKeys::netSendChannels, wanted.channels);
        engine.applyNetworkSettingsFromPrefs();
        break;
    }
    case StripKind::Master:
        // Items 100 to 163 select output pairs 0 to 63, and the pair is stored in the settings as
        // well.
        if (itemId >= 100 && itemId < 164)
        {
            engine.outputPair = itemId - 100;
            settings.setValue(SettingKeys::outputPair, itemId - 100);
        }
        break;
    case StripKind::Aux:
        if (itemId >= 40 && itemId <= 42)
        {
            // Item 40 sets output only, 41 band only, and 42 both.
            s->output = itemId != 41;
            s->toBand = itemId != 40;
            // The change broadcast lets the other views catch the new routing.
            engine.sendChangeMessage();
        }
        else if (itemId == 50)
        {
            if (closeEqWindow)
                closeEqWindow(s->eq);
            engine.removeAux(stripId - StripIds::firstAux);
            // The strip no longer exists, so the label refresh is skipped.
            return;
        }
        break;
    case StripKind::Remote:
        return;
    }
    labelsChanged(false);
}

void ChannelStripComponent::showOutputMenu()
{
    auto menu = outputMenu();
    // An empty menu (a remote strip, or a strip already gone) opens nothing.
    if (menu.getNumItems() > 0)
        show(menu, outputSlot, [this](int id) { outputChosen(id); });
}

} // namespace kt
