#pragma once

#include "engine/ChannelStrip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kt
{

class AuxBuses;
class Bandmates;
class PluginHost;
class PluginLoader;
class Transport;
class Tuner;

/** A plug-in slot as an element with the given tag: "index" (inserts only, index ≥ 0),
    "bypass", the plug-in's description ("PLUGIN") and its saved state ("STATE", base-64). */
std::unique_ptr<juce::XmlElement> slotXml(const juce::String& tag, const PluginSlot& slot, int index);

/**
    The mixer's documents: the session ("EnsembloSession": the local tracks, the Band Send, the
    Stereo Out, the aux strips, the tempo and the remembered bandmate mixes) and channel-strip
    settings ("EnsembloChannelStrip": one strip's sends, EQ and plug-ins, in a file or on the
    clipboard). Writes them as XML and reads them back tolerantly: missing attributes take
    defaults, numbers that are not finite count as missing, numbers are held to what the controls
    can set, and the earlier program's names are accepted.

    The engine owns it and calls it. Message thread.
*/
class MixerDocument
{
public:
    /** The mixer the documents describe: the engine's rooms they read and write, and what only
        the engine does (adding and removing local tracks, finding a strip, the change broadcast). */
    struct Mixer
    {
        Transport& transport;
        Bandmates& bandmates;
        AuxBuses& auxes;
        ChannelStrip& bandSend;
        ChannelStrip& stereoOut;
        Tuner& tuner;
        std::atomic<int>& selectedStripId;
        std::atomic<int>& midiTargetStripId;
        PluginHost& pluginHost; ///< its known list finds a stored plug-in again
        PluginLoader& loader;
        std::function<std::vector<ChannelStrip*>()> localStrips;
        /** Adds a local track at the next free input, mono. */
        std::function<ChannelStrip*(StripKind kind, const juce::String& name)> addTrack;
        std::function<void(int stripId)> removeTrack;
        std::function<ChannelStrip*(int stripId)> findStrip;
        std::function<void()> changed;
    };

    explicit MixerDocument(Mixer mixer);

    /** Applies a strip element to a strip: with identity its name, colour, input, fader and
        switches too; always its sends (tracks and bandmates), the aux's band switch, the EQ and
        the plug-ins (all removed first, then loaded). */
    void applyStripXml(ChannelStrip& strip, const juce::XmlElement& element, bool includeIdentity);

    /** The whole mixer as an "EnsembloSession" document. */
    std::unique_ptr<juce::XmlElement> createSessionXml() const;

    /** Writes the session to a file through a temporary one, so that a crash while writing leaves
        the previous session whole. */
    void saveSession(const juce::File& file) const;

    /** Rebuilds the mixer from a session document (the caller checked its root). */
    void restoreSession(const juce::XmlElement& root);

    /** Reads a session file and restores it when its root is a session ("EnsembloSession" or the
        earlier "KiptuneSession"); returns whether it did. */
    bool restoreSessionFile(const juce::File& file);

    /** Applies a channel-strip-setting file to a strip, without identity; a file that does not
        parse or has another root changes nothing. Returns whether it applied. */
    bool loadChannelStripSetting(int stripId, const juce::File& file);

    /** Applies channel-strip-setting text (the clipboard's) to a strip, as a file would. */
    bool pasteChannelStrip(int stripId, const juce::String& text);

    /** Resets a strip's sends, EQ and plug-ins (an empty setting applied without identity). */
    void resetChannelStrip(int stripId);

    /** The strip as channel-strip-setting text, for the clipboard. */
    static juce::String channelStripText(const ChannelStrip& strip);

    /** The strip's setting text onto the system clipboard. */
    static void copyChannelStrip(const ChannelStrip& strip);

    /** The clipboard's setting onto a strip; false when it holds none. */
    bool pasteChannelStripFromClipboard(int stripId);

    /** Whether the clipboard's text looks like a channel-strip setting. */
    static bool clipboardHoldsChannelStrip();

    /** Writes the strip to a file, forcing the extension ".encst". */
    static bool saveChannelStripSetting(const ChannelStrip& strip, const juce::File& file);

    /** The folder "Channel Strip Settings" in the music folder, created on demand. */
    static juce::File channelStripSettingsDir(const juce::File& musicFolder);

    /** The settings saved there ("*.encst", and the earlier "*.ktcst"), sorted by path. */
    static juce::Array<juce::File> listChannelStripSettings(const juce::File& musicFolder);

private:
    Mixer mixer;
};

} // namespace kt
