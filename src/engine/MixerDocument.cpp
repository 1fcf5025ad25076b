/*
 * Writes the mixer out as XML and reads it back, both as a session (tracks, Band Send, master,
 * auxes, bandmates' remembered mixes and tempo) and as a channel-strip setting for a single strip.
 * Writing goes through each strip's createXml(). Reading goes through applyStripXml(), which sets
 * values, clamps every number from a file to the range its control allows, and reloads plug-ins
 * through the mixer's loader by strip id and slot. Restoring replaces all local tracks and must
 * run on the message thread. Files are written to a temporary file first and then swapped in.
 */
#include "engine/MixerDocument.h"

#include "dsp/BuiltInPlugin.h"
#include "engine/AuxBuses.h"
#include "engine/Bandmates.h"
#include "engine/PluginLoader.h"
#include "engine/Transport.h"
#include "engine/Tuner.h"
#include "plugins/PluginHost.h"
#include "text/OutsideText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kt
{
namespace
{
// The root tag written for a strip setting.
constexpr const char* stripSettingTag = "EnsembloChannelStrip";
// A second root tag also accepted when reading and when checking the clipboard.
constexpr const char* legacyStripSettingTag = "KiptuneChannelStrip";

// The ranges numbers from a file are held to: what the strip's controls and the EQ editor can set,
// so that the arithmetic of the mix stays finite whatever a file says. Levels reach down to
// −100 dB, below every silence threshold (a fader at −96, a send at −60), so that silence stays
// silence.
struct Range
{
    float min, max;
};
// Levels in dB, from −100 up to +6.
constexpr Range levelRange { -100.0f, 6.0f };
constexpr Range panRange { -1.0f, 1.0f };
constexpr Range eqGainRange { -24.0f, 24.0f };
constexpr Range eqFrequencyRange { 20.0f, 20000.0f };
constexpr Range eqQRange { 0.1f, 12.0f };
constexpr Range bpmRange { 30.0f, 300.0f };

// The most tracks a session brings back (far more than a band's mixer holds).
constexpr int maxSessionTracks = 256;

// A number from the file limited to its range, or the default when it is missing, not finite or
// beyond float range (as if it were missing).
float readFloat(const juce::XmlElement& e, const char* name, float fallback, Range range)
{
    // A missing attribute returns the fallback without parsing.
    if (!e.hasAttribute(name))
        return fallback;
    const auto value = OutsideText::readNumber(e.getStringAttribute(name));
    // For example, "1e40" is beyond float range and gives the fallback. "1e30" is within it and is
    // clamped, to 1 for a pan.
    if (!value || !std::isfinite(*value) || std::abs(*value) > (double) std::numeric_limits<float>::max())
        return fallback;
    return (float) juce::jlimit((double) range.min, (double) range.max, *value);
}

// An integer from the file, or the fallback when it is missing, not a number or beyond int range.
int readInt(const juce::XmlElement& e, const char* name, int fallback)
{
    // Whatever readInteger cannot turn into an int gives the fallback.
    return OutsideText::readInteger(e.getStringAttribute(name)).value_or(fallback);
}

// A strip as a channel-strip-setting document.
std::unique_ptr<juce::XmlElement> stripSettingXml(const ChannelStrip& strip)
{
    auto xml = strip.createXml();
    // The same element as createXml(), under the strip-setting tag.
    xml->setTagName(stripSettingTag);
    return xml;
}

bool isStripSettingRoot(const juce::XmlElement& e)
{
    // The tag comparison ignores case.
    return e.getTagName().equalsIgnoreCase(stripSettingTag)
           || e.getTagName().equalsIgnoreCase(legacyStripSettingTag);
}

void writeSend(juce::XmlElement& e, int slot, int bus, float level, bool pre)
{
    e.setAttribute("slot", slot);
    e.setAttribute("bus", bus);
    e.setAttribute("level", (double) level);
    e.setAttribute("pre", pre);
}

std::unique_ptr<juce::XmlElement> eqXml(const ChannelEQ::Params& p)
{
    // Built as a ValueTree, whose properties become attributes: an EQ element with one Band child
    // per band, in band order.
    juce::ValueTree tree("EQ");
    tree.setProperty("enabled", p.enabled, nullptr);
    tree.setProperty("gain", (double) p.gain, nullptr);
    for (const auto& band : p.bands)
    {
        juce::ValueTree b("Band");
        b.setProperty("on", band.on, nullptr);
        b.setProperty("f", (double) band.frequency, nullptr);
        b.setProperty("g", (double) band.gain, nullptr);
        b.setProperty("q", (double) band.q, nullptr);
        b.setProperty("slope", band.slope, nullptr);
        tree.appendChild(b, nullptr);
    }
    return tree.createXml();
}

ChannelEQ::Params readEq(const juce::XmlElement* e)
{
    ChannelEQ::Params p;
    if (e == nullptr)
        return p;
    p.enabled = e->getBoolAttribute("enabled", false);
    p.gain = readFloat(*e, "gain", 0.0f, eqGainRange);
    // Bands are read by position, whatever the child's tag. Children beyond numBands are ignored,
    // and bands the file lacks keep their defaults.
    const int count = juce::jmin(e->getNumChildElements(), ChannelEQ::numBands);
    for (int j = 0; j < count; ++j)
    {
        const auto* b = e->getChildElement(j);
        auto& band = p.bands[(size_t) j];
        band.on = b->getBoolAttribute("on", band.on);
        band.frequency = readFloat(*b, "f", band.frequency, eqFrequencyRange);
        band.gain = readFloat(*b, "g", band.gain, eqGainRange);
        band.q = readFloat(*b, "q", band.q, eqQRange);
        band.slope = readInt(*b, "slope", band.slope);
    }
    return p;
}

// The description to load for a stored one: a hosted plug-in is looked up in the known list (by
// file and ids, then by name, maker and format) so that an updated or moved plug-in is found.
juce::PluginDescription resolveDescription(const juce::PluginDescription& stored,
                                           const juce::KnownPluginList& known)
{
    // A built-in plug-in gets the built-in format name whatever the file stored.
    if (BuiltInPlugin::isBuiltIn(stored))
    {
        auto d = stored;
        d.pluginFormatName = BuiltInPlugin::formatName;
        return d;
    }
    const auto types = known.getTypes();
    // An exact match by file and ids comes first, then one by name, maker and format. With
    // neither, the stored description is returned unchanged.
    for (const auto& t : types)
        if (t.fileOrIdentifier == stored.fileOrIdentifier && t.uniqueId == stored.uniqueId
            && t.deprecatedUid == stored.deprecatedUid)
            return t;
    for (const auto& t : types)
        if (t.name == stored.name && t.manufacturerName == stored.manufacturerName
            && t.pluginFormatName == stored.pluginFormatName)
            return t;
    return stored;
}
} // namespace

MixerDocument::MixerDocument(Mixer m) : mixer(std::move(m))
{
}

std::unique_ptr<juce::XmlElement> slotXml(const juce::String& tag, const PluginSlot& slot, int index)
{
    auto e = std::make_unique<juce::XmlElement>(tag);
    // Only inserts carry an index. The instrument passes −1, so the attribute is left out.
    if (index >= 0)
        e->setAttribute("index", index);
    e->setAttribute("bypass", slot.bypass.load());
    e->addChildElement(slot.description.createXml().release());
    // The state is saved only when a processor is loaded. An empty slot keeps its description
    // without state.
    if (slot.processor != nullptr)
    {
        juce::MemoryBlock state;
        slot.processor->getStateInformation(state);
        e->createNewChildElement("STATE")->addTextElement(state.toBase64Encoding());
    }
    return e;
}

std::unique_ptr<juce::XmlElement> ChannelStrip::createXml() const
{
    auto e = std::make_unique<juce::XmlElement>("Strip");
    e->setAttribute("kind", stripKindName(kind));
    e->setAttribute("name", name);
    // The colour is written in hex and read back with getHexValue32.
    e->setAttribute("colour", juce::String::toHexString(colour.load()));
    e->setAttribute("icon", icon);
    e->setAttribute("input", input.load());
    e->setAttribute("stereo", stereo.load());
    e->setAttribute("output", output.load());
    e->setAttribute("midiIn", midiIn.get());
    e->setAttribute("midiCh", midiCh.load());
    e->setAttribute("vol", (double) vol.load());
    e->setAttribute("pan", (double) pan.load());
    e->setAttribute("mute", mute.load());
    e->setAttribute("solo", solo.load());
    e->setAttribute("monitor", monitor.load());
    e->setAttribute("send", (double) send.load());
    e->setAttribute("sendOn", sendOn.load());
    e->setAttribute("sendPre", sendPre.load());
    // Only aux strips carry toBand.
    if (kind == StripKind::Aux)
        e->setAttribute("toBand", toBand.load());

    auto* auxSends = e->createNewChildElement("AuxSends");
    for (int i = 0; i < numSends; ++i)
    {
        const auto& s = sends[(size_t) i];
        // Unused sends (bus below 0) are left out, and the slot attribute keeps each send's
        // position.
        if (s.bus.load() >= 0)
            writeSend(*auxSends->createNewChildElement("Send"), i, s.bus.load(), s.level.load(),
                      s.pre.load());
    }
    e->addChildElement(eqXml(eq.getParams()).release());
    if (instrument != nullptr)
        e->addChildElement(slotXml("Instrument", *instrument, -1).release());
    // Empty insert slots are skipped, and the index attribute keeps the gaps.
    for (int i = 0; i < numInserts; ++i)
        if (inserts[(size_t) i] != nullptr)
            e->addChildElement(slotXml("Insert", *inserts[(size_t) i], i).release());
    return e;
}

void MixerDocument::applyStripXml(ChannelStrip& strip, const juce::XmlElement& e, bool includeIdentity)
{
    // With includeIdentity false (settings, paste, reset), the name, routing, fader, pan, mute,
    // solo and band send stay as they are. Sends, EQ and plug-ins are replaced.
    JUCE_ASSERT_MESSAGE_THREAD
    if (includeIdentity)
    {
        strip.name = e.getStringAttribute("name", strip.name);
        if (e.hasAttribute("colour"))
            strip.colour = (juce::uint32) e.getStringAttribute("colour").getHexValue32();
        strip.icon = e.getStringAttribute("icon", strip.icon);
        strip.input = readInt(e, "input", strip.input.load());
        strip.stereo = e.getBoolAttribute("stereo", strip.stereo.load());
        // Several attributes fall back to fixed defaults, not to the strip's current value. For
        // example, a missing output means on, and a missing vol means 0 dB.
        strip.output = e.getBoolAttribute("output", true);
        strip.midiIn.set(e.getStringAttribute("midiIn"));
        // The MIDI channel is held to 0 … 16, where 0 takes every channel.
        strip.midiCh = juce::jlimit(0, 16, readInt(e, "midiCh", 0));
        strip.vol = readFloat(e, "vol", 0.0f, levelRange);
        strip.pan = readFloat(e, "pan", 0.0f, panRange);
        strip.mute = e.getBoolAttribute("mute", false);
        strip.solo = e.getBoolAttribute("solo", false);
        strip.monitor = e.getBoolAttribute("monitor", true);
        strip.send = readFloat(e, "send", 0.0f, levelRange);
        strip.sendOn = e.getBoolAttribute("sendOn", true);
        strip.sendPre = e.getBoolAttribute("sendPre", false);
    }

    // Applied even without identity, but only when the file has it.
    if (strip.kind == StripKind::Aux && e.hasAttribute("toBand"))
        strip.toBand = e.getBoolAttribute("toBand");

    if (strip.kind == StripKind::Audio || strip.kind == StripKind::Instrument
        || strip.kind == StripKind::Remote)
    {
        // Every send is cleared first, so slots the file leaves out end up unused. A bus above the
        // last aux becomes the last aux, and one below −1 becomes −1.
        for (auto& send : strip.sends)
            send.bus = -1;
        if (const auto* auxSends = e.getChildByName("AuxSends"))
            for (const auto* s : auxSends->getChildWithTagNameIterator("Send"))
            {
                const int slot = readInt(*s, "slot", -1);
                if (!juce::isPositiveAndBelow(slot, ChannelStrip::numSends))
                    continue;
                auto& send = strip.sends[(size_t) slot];
                send.bus = juce::jlimit(-1, StripIds::numAux - 1, readInt(*s, "bus", -1));
                send.level = readFloat(*s, "level", -10.0f, levelRange);
                send.pre = s->getBoolAttribute("pre", false);
            }
    }

    // A missing EQ element gives the default parameters.
    strip.eq.setParams(readEq(e.getChildByName("EQ")));

    // Existing plug-ins are removed first, so the file's slots replace them and a file without
    // slots leaves none.
    strip.clearAllPlugins();
    auto loadSlot = [this, &strip](const juce::XmlElement& slotElement, int index)
    {
        const auto* pluginXml = slotElement.getChildByName("PLUGIN");
        if (pluginXml == nullptr)
            return;
        juce::PluginDescription description;
        // A description that fails to load becomes an empty one, which is still handed to the
        // loader.
        if (description.loadFromXml(*pluginXml))
            description = resolveDescription(description, mixer.pluginHost.known);
        else
            description = {};
        // A state whose size does not match its characters is dropped: the plug-in starts from
        // its defaults rather than being handed bytes that were never written.
        juce::MemoryBlock state;
        if (const auto* stateXml = slotElement.getChildByName("STATE"))
            OutsideText::decodeSavedState(stateXml->getAllSubText().trim(), state);
        // Instrument slots use index −1, and inserts use their stored index.
        mixer.loader.load(strip.id, index, description, nullptr, state,
                          slotElement.getBoolAttribute("bypass", false));
    };
    // An instrument slot is loaded only on an instrument strip.
    if (strip.kind == StripKind::Instrument)
        if (const auto* instrumentXml = e.getChildByName("Instrument"))
            loadSlot(*instrumentXml, -1);
    for (const auto* insert : e.getChildWithTagNameIterator("Insert"))
        loadSlot(*insert, juce::jmax(0, readInt(*insert, "index", 0)));

    // Listeners hear of the change once everything has been applied.
    mixer.changed();
}

std::unique_ptr<juce::XmlElement> MixerDocument::createSessionXml() const
{
    auto root = std::make_unique<juce::XmlElement>("EnsembloSession");
    root->setAttribute("version", "1");
    // The tempo is read once, so bpm and beats per bar come from the same state.
    const auto tempo = mixer.transport.getState();
    root->setAttribute("bpm", (double) tempo.bpm);
    root->setAttribute("bpb", tempo.beatsPerBar);
    root->setAttribute("selected", mixer.selectedStripId.load());

    auto* tracksXml = root->createNewChildElement("Tracks");
    // Local tracks are written in the mixer's order and restored in the document's order.
    for (auto* strip : mixer.localStrips())
        tracksXml->addChildElement(strip->createXml().release());

    auto bandSendXml = mixer.bandSend.createXml();
    bandSendXml->setTagName("BandSend");
    root->addChildElement(bandSendXml.release());
    auto masterXml = mixer.stereoOut.createXml();
    masterXml->setTagName("Master");
    root->addChildElement(masterXml.release());

    auto* auxesXml = root->createNewChildElement("Auxes");
    for (int k = 0; k < StripIds::numAux; ++k)
    {
        auto aux = mixer.auxes.get(k).createXml();
        // Each aux records its bus, so restoring places it by that attribute rather than by
        // position.
        aux->setAttribute("bus", juce::String(k));
        auxesXml->addChildElement(aux.release());
    }

    // The remembered mixes, with the bandmates present now saved as heard now.
    const auto mixes = mixer.bandmates.getMixesToSave();
    auto* members = root->createNewChildElement("RemoteMixes");
    for (const auto& [memberName, m] : mixes) // a std::map: ascending names
    {
        auto* member = members->createNewChildElement("Member");
        member->setAttribute("name", memberName);
        member->setAttribute("vol", (double) m.vol);
        member->setAttribute("pan", (double) m.pan);
        member->setAttribute("mute", m.mute);
        for (int i = 0; i < ChannelStrip::numSends; ++i)
        {
            const auto& s = m.sends[(size_t) i];
            if (s.bus >= 0)
                writeSend(*member->createNewChildElement("Send"), i, s.bus, s.level, s.pre);
        }
    }
    return root;
}

void MixerDocument::saveSession(const juce::File& file) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    file.getParentDirectory().createDirectory();
    if (const auto xml = createSessionXml())
    {
        // A crash or a full disk while writing leaves the previous session as it was.
        juce::TemporaryFile temporary(file);
        if (xml->writeTo(temporary.getFile()))
            temporary.overwriteTargetFileWithTemporary();
    }
}

void MixerDocument::restoreSession(const juce::XmlElement& root)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto locals = mixer.localStrips();
    // Every local track is removed, so restoring replaces the session rather than merging into it.
    for (auto it = locals.rbegin(); it != locals.rend(); ++it)
        mixer.removeTrack((*it)->id);

    // A tempo a file could hold beyond what the tempo control allows would make the click's beat
    // arithmetic overflow: it is limited like an edit.
    mixer.transport.setTempo(readFloat(root, "bpm", 120.0f, bpmRange), readInt(root, "bpb", 4));

    // Each track holds buffers for its chain: a file of a few bytes a track could otherwise ask
    // for more memory than any computer has. Tracks beyond the limit are not restored.
    int restoredTracks = 0;
    if (const auto* tracksXml = root.getChildByName("Tracks"))
        for (const auto* e : tracksXml->getChildWithTagNameIterator("Strip"))
        {
            // The 257th strip element stops the loop, and every element counts, even one whose
            // track could not be added.
            if (++restoredTracks > maxSessionTracks)
                break;
            // Any kind other than "Instrument" becomes an audio track.
            const auto kind =
                e->getStringAttribute("kind") == "Instrument" ? StripKind::Instrument : StripKind::Audio;
            if (auto* strip = mixer.addTrack(kind, e->getStringAttribute("name")))
                applyStripXml(*strip, *e, true);
        }

    if (const auto* e = root.getChildByName("BandSend"))
        applyStripXml(mixer.bandSend, *e, true);
    if (const auto* e = root.getChildByName("Master"))
        applyStripXml(mixer.stereoOut, *e, true);
    // The names are set after applying, so a file cannot rename these two strips.
    mixer.bandSend.name = "Band Send";
    mixer.stereoOut.name = "Stereo Out";

    if (const auto* auxesXml = root.getChildByName("Auxes"))
        for (const auto* e : auxesXml->getChildWithTagNameIterator("Strip"))
        {
            const int bus = readInt(*e, "bus", -1);
            // An aux with a missing or out-of-range bus is skipped. A bus given twice is applied
            // twice, and the later one wins.
            if (juce::isPositiveAndBelow(bus, StripIds::numAux))
                applyStripXml(mixer.auxes.get(bus), *e, true);
        }

    if (const auto* members = root.getChildByName("RemoteMixes"))
        for (const auto* e : members->getChildWithTagNameIterator("Member"))
        {
            Bandmates::RemoteMix m;
            m.vol = readFloat(*e, "vol", 0.0f, levelRange);
            m.pan = readFloat(*e, "pan", 0.0f, panRange);
            m.mute = e->getBoolAttribute("mute", false);
            for (const auto* s : e->getChildWithTagNameIterator("Send"))
            {
                const int slot = readInt(*s, "slot", -1);
                if (!juce::isPositiveAndBelow(slot, ChannelStrip::numSends))
                    continue;
                // kept as written: a bus outside 0 … 3 mixes as no bus
                m.sends[(size_t) slot] = { readInt(*s, "bus", -1), readFloat(*s, "level", -10.0f, levelRange),
                                           s->getBoolAttribute("pre", false) };
            }
            // Remembered under the member's name, for when that bandmate is present.
            mixer.bandmates.remember(e->getStringAttribute("name"), m);
        }

    const auto restored = mixer.localStrips();
    if (!restored.empty())
    {
        // The first track becomes selected and the tuner's source. The loop leaves the MIDI target
        // on the last instrument track. With no tracks, the selection is left as it was.
        mixer.selectedStripId = restored.front()->id;
        mixer.tuner.sourceStripId = restored.front()->id;
        for (auto* s : restored)
            if (s->kind == StripKind::Instrument)
                mixer.midiTargetStripId = s->id;
    }
    mixer.changed();
}

bool MixerDocument::restoreSessionFile(const juce::File& file)
{
    // Either root tag is accepted, ignoring case. Anything else returns false before the mixer is
    // touched.
    const auto xml = OutsideText::parseDocumentFile(file);
    if (xml == nullptr
        || !(xml->getTagName().equalsIgnoreCase("EnsembloSession")
             || xml->getTagName().equalsIgnoreCase("KiptuneSession")))
        return false;
    restoreSession(*xml);
    return true;
}

bool MixerDocument::loadChannelStripSetting(int stripId, const juce::File& file)
{
    auto* strip = mixer.findStrip(stripId);
    const auto xml = OutsideText::parseDocumentFile(file);
    // An unknown strip, an unreadable file or a different root all return false without changes.
    if (strip == nullptr || xml == nullptr || !isStripSettingRoot(*xml))
        return false;
    applyStripXml(*strip, *xml, false);
    return true;
}

bool MixerDocument::pasteChannelStrip(int stripId, const juce::String& text)
{
    auto* strip = mixer.findStrip(stripId);
    if (strip == nullptr)
        return false;
    const auto xml = OutsideText::parseDocument(text);
    if (xml == nullptr || !isStripSettingRoot(*xml))
        return false;
    applyStripXml(*strip, *xml, false);
    return true;
}

void MixerDocument::resetChannelStrip(int stripId)
{
    // An empty setting clears the sends, resets the EQ and removes every plug-in, while identity
    // and toBand stay.
    if (auto* strip = mixer.findStrip(stripId))
        applyStripXml(*strip, juce::XmlElement(stripSettingTag), false);
}

juce::String MixerDocument::channelStripText(const ChannelStrip& strip)
{
    return stripSettingXml(strip)->toString();
}

void MixerDocument::copyChannelStrip(const ChannelStrip& strip)
{
    juce::SystemClipboard::copyTextToClipboard(channelStripText(strip));
}

bool MixerDocument::pasteChannelStripFromClipboard(int stripId)
{
    return pasteChannelStrip(stripId, juce::SystemClipboard::getTextFromClipboard());
}

bool MixerDocument::clipboardHoldsChannelStrip()
{
    // This is only a substring test to decide whether pasting is offered. pasteChannelStrip() does
    // the real parse.
    const auto text = OutsideText::lenient(juce::SystemClipboard::getTextFromClipboard());
    return text.contains(stripSettingTag) || text.contains(legacyStripSettingTag);
}

bool MixerDocument::saveChannelStripSetting(const ChannelStrip& strip, const juce::File& file)
{
    // The file is written with the setting extension whatever extension was given, and the target
    // is replaced only after the write succeeds.
    juce::TemporaryFile temporary(file.withFileExtension("encst"));
    return stripSettingXml(strip)->writeTo(temporary.getFile())
           && temporary.overwriteTargetFileWithTemporary();
}

juce::File MixerDocument::channelStripSettingsDir(const juce::File& musicFolder)
{
    auto dir = musicFolder.getChildFile("Channel Strip Settings");
    // The folder is created on every call, so listing and saving always find it.
    dir.createDirectory();
    return dir;
}

juce::Array<juce::File> MixerDocument::listChannelStripSettings(const juce::File& musicFolder)
{
    auto files =
        channelStripSettingsDir(musicFolder).findChildFiles(juce::File::findFiles, false, "*.encst;*.ktcst");
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b)
              { return a.getFullPathName() < b.getFullPathName(); });
    return files;
}

} // namespace kt
