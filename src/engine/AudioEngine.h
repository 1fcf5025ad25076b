#pragma once

#include "discovery/PortMapper.h"
#include "discovery/ServerLocator.h"
#include "dsp/RateConverter.h"
#include "engine/AuxBuses.h"
#include "engine/BandmateOutputs.h"
#include "engine/Bandmates.h"
#include "engine/ChannelStrip.h"
#include "engine/DemoSignal.h"
#include "engine/EngineSettings.h"
#include "engine/Metronome.h"
#include "engine/MidiRouter.h"
#include "engine/MixGraph.h"
#include "engine/MixerDocument.h"
#include "engine/NotificationCue.h"
#include "engine/PluginLoader.h"
#include "engine/SessionRecorder.h"
#include "engine/TrackList.h"
#include "engine/Transport.h"
#include "engine/Tuner.h"
#include "net/Clock.h"
#include "net/JamClient.h"
#include "net/JamServer.h"
#include "plugins/PluginHost.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kt
{

/**
    The one object that produces sound: the program's audio device callback and MIDI input
    callback, the owner of every channel strip and of the audio device manager.

    Sixteen bandmate strips, the Band Send, the Stereo Out and four aux strips exist for the
    engine's whole life; only the list of local tracks grows and shrinks. Structural changes of
    the mixer end with a change broadcast. A strip taken out of the mixer is deleted only after
    that broadcast has been delivered, so a view that still holds it until it hears the change
    never reads freed memory.

    The work lives in rooms the engine owns: the track list, the mix graph (one block of the mix),
    the transport and the metronome, the bandmates, the aux buses, the plug-in loader, the MIDI
    router, the tuner and the recorder. The engine is the front door: the device and MIDI callbacks, the
   strips, and the operations the rest of the program calls.

    Threads: the message thread for every operation unless stated; the audio device thread for
    the device callback and processBlock().
*/
class AudioEngine : public juce::AudioIODeviceCallback,
                    public juce::MidiInputCallback,
                    public juce::ChangeBroadcaster
{
public:
    static constexpr int maxDeviceChannels = 64; ///< device inputs and outputs the mix uses
    static constexpr int minMaxBlock = 512;      ///< smallest block size strips are prepared for

    /** Builds the fixed strips and reads the engine's values from the settings store, which the
        engine keeps using (the plug-in list's recent entries, the device state, the network
        settings when they change) and which must outlive it; the folders say where the session,
        the plug-in list, channel-strip settings and recordings go. */
    AudioEngine(juce::PropertySet& settings, const EngineFolders& folders);
    ~AudioEngine() override;

    //==================================================================================
    // device callback

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override {}
    void audioDeviceError(const juce::String&) override {}

    /** Routes one MIDI message to the instrument tracks that take it: a track following the
        selection when it is the target (the selected instrument track, else the last one added),
        a track taking all inputs, or one taking this source; each with its channel filter
        (system messages pass any filter). Clock and active sensing are dropped. Any thread. */
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** MIDI from the computer keyboard or a test, as if from no device. Message thread. */
    void injectMidi(const juce::MidiMessage& message);

    /** Panic: All Notes Off and sustain off on every channel of every instrument track. */
    void allNotesOff() { midiRouter.allNotesOff(); }

    /** Sets where an instrument track takes its MIDI from: "" follows the selection, "*" takes
        every input, anything else one device identifier. Message thread. */
    void setStripMidiInput(int stripId, const juce::String& midiIn);

    /** One chunk of at most getMaxBlock() samples through the whole mix: local tracks, aux
        buses, the band mix through the Band Send, and the Stereo Out to the chosen output pair.
        Allocates nothing; takes only stripLock and the strips' own locks. Audio thread. */
    void processBlock(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                      int numSamples) noexcept;

    //==================================================================================
    // engine services

    /** Jamming runs best at the network's 48 kHz: switches the device to 48000 Hz when it can.
        A device that can't jams at its own rate when it lies between 8 and 192 kHz (bandmates and
        the band mix are resampled). Returns false with the reason in `error` when no device is
        open or its rate is outside that range. */
    bool ensureNetworkSampleRate(juce::String& error);

    /** Whether a device rate is the network's own (nothing to convert). */
    static bool isNetworkRate(double rate) noexcept { return std::abs(rate - 48000.0) < 1.0; }

    /** Whether the engine jams at a device rate (8 to 192 kHz). */
    static bool canJamAt(double rate) noexcept { return rate >= 7999.0 && rate <= 192001.0; }

    /** Sets the engine up to be driven by calling the device callback directly, without a
        device, as a device of that rate and block size would: strips prepared for the larger of
        512 and the block size. */
    void prepareForTesting(double sampleRate = 48000.0, int blockSize = 128);

    /** Stores the device manager's state under "audioDeviceState" when it holds explicit
        settings (a device the program or the user chose). */
    void storeDeviceState(juce::PropertySet& settings) const;

    /** Removes the engine from the device's audio and MIDI callbacks and unloads the strips.
        Safe to call twice; the destructor calls it. */
    void shutdown();

    //==================================================================================
    // strips

    /** Adds a local track and returns it. An empty name gives "Audio n" / "Inst n"; an input
        below 0 picks the next free device input. The strip is prepared before the audio thread
        can see it. */
    ChannelStrip* addStrip(StripKind kind, const juce::String& name, int inputChannel, bool stereo);

    /** The strip with that id among local, bandmate, Band Send, Stereo Out and aux strips. */
    ChannelStrip* findStrip(int id) const;

    /** The local tracks, in mixer order. */
    std::vector<ChannelStrip*> getLocalStrips() const;

    /** Why nothing of this player reaches the band now, in a few words ("the Band Send is muted",
        "the Band Send is at -inf", "no track is sent to the band"), or empty when something does.
        Message thread. */
    juce::String notSendingReason() const;

    /** Removes a local track: out of the mix first, then its plug-ins are unloaded and it is
        deleted. A selected track passes the selection to the last remaining one. */
    void removeStrip(int id);

    /** Adds a copy of a local track, named "<name> copy", with all its settings. Returns it, or
        nothing when the id is not a local track. */
    ChannelStrip* duplicateStrip(int id);

    /** Whether anything uses aux bus k (0 … 3): a send from a local track or a connected
        bandmate, or a plug-in on the aux strip. */
    bool isAuxInUse(int bus) const { return auxes.isInUse(bus); }

    /** The lowest aux bus nothing uses (not even a disconnected bandmate's send), or −1. */
    int findFreeAuxBus() const { return auxes.findFree(); }

    /** Points one of a strip's four sends at a bus (−1 for none; clamped to 3); see
        ChannelStrip::AuxSend::routeTo. */
    void setAuxSend(int stripId, int sendSlot, int bus);

    /** Frees aux bus k: every send to it is cleared and the aux strip goes back to its defaults
        ("Aux k+1", plug-ins unloaded, EQ off, 0 dB, centre, only me). */
    void removeAux(int bus);

    //==================================================================================
    // session and channel-strip-setting files (written and read by the mixer's documents)

    /** Applies a strip element to a strip: with identity its name, colour, input, fader and
        switches too; always its sends (tracks and bandmates), the aux's band switch, the EQ and
        the plug-ins (all removed first, then loaded). Message thread. */
    void applyStripXml(ChannelStrip& strip, const juce::XmlElement& element, bool includeIdentity)
    {
        document.applyStripXml(strip, element, includeIdentity);
    }

    /** The whole mixer as an "EnsembloSession" document. */
    std::unique_ptr<juce::XmlElement> createSessionXml() const { return document.createSessionXml(); }

    /** Writes "Session.xml" in the application-data folder (through a temporary file, so that
        a crash while writing leaves the previous session whole) and the device state into the
        settings store (the caller writes the store to disk). */
    void saveSession()
    {
        document.saveSession(getSessionFile());
        storeDeviceState(settings);
    }

    /** "Session.xml" in the application-data folder. */
    juce::File getSessionFile() const { return folders.appData.getChildFile("Session.xml"); }

    /** Rebuilds the mixer from a session document (the caller checked its root). */
    void restoreSession(const juce::XmlElement& root) { document.restoreSession(root); }

    /** Reads "Session.xml" and restores it when its root is a session ("EnsembloSession" or the
        earlier "KiptuneSession"); returns whether it did. */
    bool restoreSessionFile(const juce::File& file) { return document.restoreSessionFile(file); }

    /** Applies a channel-strip-setting file to a strip, without identity; a file that does not
        parse or has another root changes nothing. Returns whether it applied. */
    bool loadChannelStripSetting(int stripId, const juce::File& file)
    {
        return document.loadChannelStripSetting(stripId, file);
    }

    /** Applies channel-strip-setting text (the clipboard's) to a strip, as a file would. */
    bool pasteChannelStrip(int stripId, const juce::String& text)
    {
        return document.pasteChannelStrip(stripId, text);
    }

    /** Resets a strip's sends, EQ and plug-ins (an empty setting applied without identity). */
    void resetChannelStrip(int stripId) { document.resetChannelStrip(stripId); }

    /** The strip as channel-strip-setting text, for the clipboard. */
    static juce::String channelStripText(const ChannelStrip& strip)
    {
        return MixerDocument::channelStripText(strip);
    }

    /** "Copy Channel Strip": the strip's setting text onto the system clipboard. */
    static void copyChannelStrip(const ChannelStrip& strip) { MixerDocument::copyChannelStrip(strip); }

    /** "Paste Channel Strip": the clipboard's setting onto a strip; false when it holds none. */
    bool pasteChannelStripFromClipboard(int stripId)
    {
        return document.pasteChannelStripFromClipboard(stripId);
    }

    /** Whether the clipboard's text looks like a channel-strip setting (enables "Paste"). */
    static bool clipboardHoldsChannelStrip() { return MixerDocument::clipboardHoldsChannelStrip(); }

    /** Writes the strip to a file, forcing the extension ".encst". */
    static bool saveChannelStripSetting(const ChannelStrip& strip, const juce::File& file)
    {
        return MixerDocument::saveChannelStripSetting(strip, file);
    }

    /** The folder "Channel Strip Settings" in the user-music folder, created on demand. */
    juce::File getChannelStripSettingsDir() const
    {
        return MixerDocument::channelStripSettingsDir(folders.music);
    }

    /** The saved settings ("*.encst", and the earlier "*.ktcst"), sorted by path. */
    juce::Array<juce::File> listChannelStripSettings() const
    {
        return MixerDocument::listChannelStripSettings(folders.music);
    }

    //==================================================================================
    // plug-ins in slots (slot index −1 is the instrument slot, 0 … 7 the inserts)

    /** Called once, on the message thread, when a load ends: success, or the reason it failed. */
    using LoadCompletion = PluginLoader::Completion;

    /** Creates a plug-in for a description, restores the saved state when one is given, fixes
        its buses, prepares it and swaps it into the slot while audio runs; what the slot held
        before is deleted afterwards. Built-ins complete at once. Message thread. */
    void loadPlugin(int stripId, int slotIndex, const juce::PluginDescription& description,
                    LoadCompletion completion, const juce::MemoryBlock& savedState = {}, bool bypass = false)
    {
        loader.load(stripId, slotIndex, description, std::move(completion), savedState, bypass);
    }

    /** See PluginLoader::fixBusLayout. */
    static bool fixBusLayout(juce::AudioPluginInstance& instance, bool forInstrumentSlot)
    {
        return PluginLoader::fixBusLayout(instance, forInstrumentSlot);
    }

    /** Empties a slot; an unknown strip or an index above 7 does nothing. Message thread. */
    void removePlugin(int stripId, int slotIndex) { loader.remove(stripId, slotIndex); }

    /** Puts a room reverb on a free aux bus, named "Reverb", fully wet, heard only by the
        player, and points the strip's send slot at it. Does nothing when every aux is taken. */
    void createReverbAux(int stripId, int sendSlot);

    /** Whether bandmate strip i (0 … 15) currently carries a connected bandmate. */
    bool isRemoteSlotInUse(int index) const noexcept { return bandmates.isSlotInUse(index); }

    //==================================================================================
    // transport and click

    /** Starts or stops the click. While connected the request goes to the server, which
        answers everybody; alone, beat 0 falls when this moment reaches the speakers. Message
        thread. */
    void setTransportRunning(bool run);

    /** Follows the server's transport while connected (its tempo, bars, start time on the
        server's clock); on losing the connection a server-driven transport stops. The main view
        calls it every 100 ms. Message thread. */
    void syncTransport() { transport.sync(); }

    /** A tempo edit: 30 … 300 bpm, 1 … 16 beats per bar, applied at once and, while connected,
        sent to the band with the current running flag. Message thread. */
    void editTempo(float newBpm, int newBeatsPerBar) { transport.edit(newBpm, newBeatsPerBar); }

    //==================================================================================
    // bandmates

    /** A player's own mix of one bandmate, remembered by the bandmate's name. */
    using RemoteMix = Bandmates::RemoteMix;

    /** Brings the 16 bandmate strips in line with the client's bandmates: a strip taken over by
        another bandmate remembers the old one's mix and takes the new one's (or the defaults).
        Message thread. */
    void syncRemoteStrips();

    /** The remembered mixes, by bandmate name. Message thread. */
    const std::map<juce::String, RemoteMix>& getRemoteMixes() const noexcept
    {
        return bandmates.getRememberedMixes();
    }

    /** Estimated one-way delay in ms from the bandmate in that slot to the player's ears: the
        jitter buffer and one frame of packetising, the network (half the round trip of the direct
        path, or of both round trips to the server), the bandmate's input side, Opus's look-ahead
        and the player's own output. 0 for a free slot.
        Message thread. */
    double estimateLatencyFromPeerMs(int slot) const;
    /** The terms of that estimate (see Bandmates::LatencyParts). */
    Bandmates::LatencyParts latencyPartsFromPeer(int slot) const;

    ChannelStrip& getRemoteStrip(int index) const { return bandmates.getStrip(index); }
    /** Bandmate slot i's play-out: the sender's clock as followed, the resampler's delay and cost. */
    const BandmatePlayout& getBandmatePlayout(int index) const noexcept
    {
        return bandmates.getPlayout(index);
    }
    ChannelStrip& getAuxStrip(int index) const { return auxes.get(index); }
    ChannelStrip& getBandSendStrip() const { return *bandSend; }
    ChannelStrip& getStereoOutStrip() const { return *stereoOut; }

    //==================================================================================
    // the engine's services, in construction order

    juce::AudioDeviceManager deviceManager;

    /** The plug-in catalogue ("PluginList.xml" in the application-data folder). */
    PluginHost pluginHost;

    /** This player's connection to a jam (always present). */
    JamClient client;

    /** The jam server; it runs only while this player hosts. */
    JamServer server;

    /** Servers on the local network, invite codes and the directory. */
    ServerLocator locator;

    /** Opens the hosted server's port on the router. */
    PortMapper portMapper;

    /** The click. */
    Metronome metronome;
    NotificationCue notificationCue; ///< the chat and join chime, in the player's own mix

    /** The pitch of the selected strip. */
    Tuner tuner;

    /** Records what the player hears. */
    SessionRecorder recorder;

    /** The tempo, the bar and the running click, shared with the band. */
    Transport transport { client, &nowUs };

    /** Starts recording into "Ensemblo <date and time>[ - <server>].wav" in the recordings
        folder at the engine's rate; false when the file cannot be created. While every player is
        recorded separately, the mix goes into a folder of that name, beside a file for each
        player, a log and a session for Ardour. Message thread. */
    bool startRecording();

    /** Whether a recording puts every player on a file of their own ("recordEachPlayer"). */
    std::atomic<bool> recordEachPlayer { false };

    /** Whether each bandmate gets a JACK output pair of their own while the device is JACK
        ("bandmateOutputs"); see BandmateOutputs. */
    std::atomic<bool> bandmateOutputsOn { false };

    /** Whether the audio device is a JACK one (the only kind bandmate outputs work with). */
    bool deviceIsJack() const;

    /** Brings the bandmates' JACK output pairs in line with the switch, the device and the band.
        Message thread; syncRemoteStrips() and the main window's timer call it. */
    void updateBandmateOutputs();

    /** The bandmates' JACK output pairs. */
    BandmateOutputs bandmateOutputs;

    /** Finishes the recording and returns its file. Message thread. */
    juce::File stopRecording();

    /** The name a recording started now gets. */
    juce::String recordingFileName(const juce::Time& start) const;

    /** Hands the network settings of the settings store to the client (codec, channels, frame
        size, bit rate; only when they changed, so the stream goes on untouched otherwise) and the
        jitter safety to all 16 bandmate buffers. Message thread. */
    void applyNetworkSettingsFromPrefs();

    /** The settings store the engine was made with (views write the keys they change, then ask
        the engine to apply them). Message thread. */
    juce::PropertySet& getSettingsStore() const noexcept { return settings; }

    /** Channels of the outgoing stream as the client uses them (1 sends (L + R) / 2). */
    int getSendChannels() const noexcept { return sendChannels.load(); }

    /** The screenshot modes' demo band: while on, device inputs 1 and 2 are replaced by a
        synthesised chord (or voice) and bass line. */
    std::atomic<bool> demoInput { false };
    DemoSignal demoSignal;

    /** Writes n samples of the demo band into the demo buffer. Audio thread. */
    void renderDemoInputs(int n) noexcept;

    std::atomic<bool> lowLatencyMode { false };
    std::atomic<float> lowLatencyLimitMs { 5.0f };
    std::atomic<int> outputPair { 0 };

    /** Peak-hold level of each device input, raised by the audio thread, reset by its view. */
    std::array<std::atomic<float>, maxDeviceChannels> inputPeaks {};

    std::atomic<int> callbackGaps { 0 };     ///< device callbacks that arrived late
    std::atomic<int64_t> callbacksRun { 0 }; ///< device callbacks handled
    std::atomic<int> deviceStarts { 0 };     ///< times a device started (or restarted) its callback
    std::atomic<int64_t> blocksRun { 0 };    ///< chunks processed (a long callback runs several)

    std::atomic<int> selectedStripId { -1 };
    std::atomic<int> midiTargetStripId { -1 }; ///< the last instrument track added: MIDI's fallback target

    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<int> deviceBlockSize { 128 };
    std::atomic<double> outputLatencyMs { 5.0 }; ///< device output latency plus one buffer

    int getMaxBlock() const noexcept { return maxBlock; }

    /** The clock the lateness check reads; tests replace it to step time by hand. */
    using Clock = int64_t (*)() noexcept;
    void setClockForTesting(Clock clock) noexcept
    {
        clockUs = clock;
        transport.setClock(clock);
    }

    /** What handleIncomingMidiMessage does, with the source given by its identifier (empty: no
        device). Any thread. */
    void routeMidi(const juce::String& sourceIdentifier, const juce::MidiMessage& message)
    {
        midiRouter.route(sourceIdentifier, message);
    }

    /** The folders the engine was given. */
    const EngineFolders& getFolders() const noexcept { return folders; }

private:
    /** Sizes buffers and strips for a rate and a device block (at least 512), and resets the
        lateness check and the click. */
    void prepareFor(double sampleRate, int deviceBlock);
    template <typename Fn> void forEachStrip(Fn&& fn) const;
    MixGraph::Block beginBlock(int numSamples) noexcept;
    /** Converts the band mix from the device's rate to 48 kHz and hands it to the client. */
    void sendConverted(const float* left, const float* right, int numSamples) noexcept;
    void raiseInputMeters(const float* const* inputs, int numInputs, int numSamples) noexcept;
    bool anySolo() const noexcept;
    double ownOutputLatencyMs() const;

    /** Deletes strips taken out of the mixer once the change broadcast announcing it has been
        delivered (or when the engine goes). */
    void retireStrip(std::unique_ptr<ChannelStrip> strip);

    juce::PropertySet& settings;
    const EngineFolders folders;

    TrackList tracks;
    Bandmates bandmates { client };
    std::unique_ptr<ChannelStrip> bandSend;
    std::unique_ptr<ChannelStrip> stereoOut;
    AuxBuses auxes { tracks, bandmates };
    MixGraph mix { tuner, auxes.getStrips() };
    PluginLoader loader;
    MidiRouter midiRouter { tracks, selectedStripId, midiTargetStripId };
    MixerDocument document; ///< the session and channel-strip settings, written and read
    std::vector<std::unique_ptr<ChannelStrip>> retired; ///< removed, awaiting the broadcast's delivery

    /** Dropped when the engine goes: an asynchronous step queued earlier finds it expired. */
    std::shared_ptr<int> lifeToken = std::make_shared<int>(0);

    std::atomic<int> sendChannels { 1 };
    int maxBlock = minMaxBlock;
    RateConverter bandToNetwork; ///< the band mix, from the device's rate to 48 kHz
    std::vector<float> bandInterleaved, networkInterleaved, networkLeft, networkRight;
    int chunkOffset = 0; ///< audio thread: where the chunk being processed starts in the device's block
    juce::AudioBuffer<float> directScratch { 2, minMaxBlock }; ///< a bandmate's own outputs, one chunk
    double lastCallbackMs = 0.0;
    Clock clockUs;
    bool isShutDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioEngine)
};

} // namespace kt
