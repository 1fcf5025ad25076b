#pragma once

#include "app/AppSettings.h"
#include "discovery/PortMapper.h"
#include "discovery/ServerLocator.h"
#include "engine/ChannelStrip.h"
#include "engine/JamPlayHead.h"
#include "engine/SessionRecorder.h"
#include "engine/Tuner.h"
#include "net/JamClient.h"
#include "net/JamServer.h"
#include "plugins/PluginHost.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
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
    the mixer end with a change broadcast.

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

    /** Builds the fixed strips and reads the engine's settings (from the settings file, or
        from the given set, which also keeps the recently used plug-ins). */
    explicit AudioEngine(juce::PropertySet* settings = nullptr);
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
    void allNotesOff();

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

    /** Jamming needs the device at 48 kHz: switches the device to 48000 Hz when it can. Returns
        false with the reason in `error` when no device is open or the device can't run at
        48 kHz. */
    bool ensureNetworkSampleRate(juce::String& error);

    /** Sets the engine up to be driven by calling the device callback directly, without a
        device: 48000 Hz, device blocks of 128, strips prepared for 512 samples. */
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

    /** Removes a local track: out of the mix first, then its plug-ins are unloaded and it is
        deleted. A selected track passes the selection to the last remaining one. */
    void removeStrip(int id);

    /** Adds a copy of a local track, named "<name> copy", with all its settings. Returns it, or
        nothing when the id is not a local track. */
    ChannelStrip* duplicateStrip(int id);

    /** Whether anything uses aux bus k (0 … 3): a send from a local track or a connected
        bandmate, or a plug-in on the aux strip. */
    bool isAuxInUse(int bus) const;

    /** The lowest aux bus nothing uses (not even a disconnected bandmate's send), or −1. */
    int findFreeAuxBus() const;

    /** Points one of a strip's four sends at a bus (−1 for none; clamped to 3). A send that had
        no bus starts at −10 dB. */
    void setAuxSend(int stripId, int sendSlot, int bus);

    /** Frees aux bus k: every send to it is cleared and the aux strip goes back to its defaults
        ("Aux k+1", plug-ins unloaded, EQ off, 0 dB, centre, only me). */
    void removeAux(int bus);

    //==================================================================================
    // session and channel-strip-setting files

    /** Applies a strip element to a strip: with identity its name, colour, input, fader and
        switches too; always its sends (tracks and bandmates), the aux's band switch, the EQ and
        the plug-ins (all removed first, then loaded). Message thread. */
    void applyStripXml(ChannelStrip& strip, const juce::XmlElement& element, bool includeIdentity);

    /** The whole mixer as an "EnsembloSession" document. */
    std::unique_ptr<juce::XmlElement> createSessionXml() const;

    /** Writes "Session.xml" in the application-data folder (through a temporary file, so that
        a crash while writing leaves the previous session whole) and the device state into the
        settings. */
    void saveSession();

    /** Rebuilds the mixer from a session document (the caller checked its root). */
    void restoreSession(const juce::XmlElement& root);

    /** Reads "Session.xml" and restores it when its root is a session ("EnsembloSession" or the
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

    /** "Copy Channel Strip": the strip's setting text onto the system clipboard. */
    static void copyChannelStrip(const ChannelStrip& strip);

    /** "Paste Channel Strip": the clipboard's setting onto a strip; false when it holds none. */
    bool pasteChannelStripFromClipboard(int stripId);

    /** Whether the clipboard's text looks like a channel-strip setting (enables "Paste"). */
    static bool clipboardHoldsChannelStrip();

    /** Writes the strip to a file, forcing the extension ".encst". */
    static bool saveChannelStripSetting(const ChannelStrip& strip, const juce::File& file);

    /** The folder "Channel Strip Settings" in the user-music folder, created on demand. */
    static juce::File getChannelStripSettingsDir();

    /** The saved settings ("*.encst", and the earlier "*.ktcst"), sorted by path. */
    static juce::Array<juce::File> listChannelStripSettings();

    //==================================================================================
    // plug-ins in slots (slot index −1 is the instrument slot, 0 … 7 the inserts)

    /** Called once, on the message thread, when a load ends: success, or the reason it failed. */
    using LoadCompletion = std::function<void(bool ok, const juce::String& message)>;

    /** Creates a plug-in for a description, restores the saved state when one is given, fixes
        its buses, prepares it and swaps it into the slot while audio runs; what the slot held
        before is deleted afterwards. Built-ins complete at once. Message thread. */
    void loadPlugin(int stripId, int slotIndex, const juce::PluginDescription& description,
                    LoadCompletion completion, const juce::MemoryBlock& savedState = {}, bool bypass = false);

    /** Gives a new plug-in the bus layout its slot wants: stereo (no input for the instrument
        slot), then the main output alone in stereo, then mono, then the plug-in's own layout if
        it has a main output; false when none of these is possible. */
    static bool fixBusLayout(juce::AudioPluginInstance& instance, bool forInstrumentSlot);

    /** Empties a slot; an unknown strip or an index above 7 does nothing. Message thread. */
    void removePlugin(int stripId, int slotIndex);

    /** Puts a room reverb on a free aux bus, named "Reverb", fully wet, heard only by the
        player, and points the strip's send slot at it. Does nothing when every aux is taken. */
    void createReverbAux(int stripId, int sendSlot);

    /** Whether bandmate strip i (0 … 15) currently carries a connected bandmate. */
    bool isRemoteSlotInUse(int index) const noexcept;

    //==================================================================================
    // transport and click

    /** Starts or stops the click. While connected the request goes to the server, which
        answers everybody; alone, beat 0 falls when this moment reaches the speakers. Message
        thread. */
    void setTransportRunning(bool run);

    /** Follows the server's transport while connected (its tempo, bars, start time on the
        server's clock); on losing the connection a server-driven transport stops. The main view
        calls it every 100 ms. Message thread. */
    void syncTransport();

    /** A tempo edit: 30 … 300 bpm, 1 … 16 beats per bar, applied at once and, while connected,
        sent to the band with the current running flag. Message thread. */
    void editTempo(float newBpm, int newBeatsPerBar);

    std::atomic<float> bpm { 120.0f };
    std::atomic<int> beatsPerBar { 4 };
    std::atomic<bool> transportRunning { false };
    std::atomic<bool> useServerClock { false };
    std::atomic<int64_t> transportStartUs { 0 };
    std::atomic<double> beatPosition { 0.0 }; ///< beat of the current block's first sample
    std::atomic<int64_t> sampleCounter { 0 };
    JamPlayHead playHead;

    //==================================================================================
    // bandmates

    /** A player's own mix of one bandmate, remembered by the bandmate's name. */
    struct RemoteMix
    {
        float vol = 0.0f, pan = 0.0f;
        bool mute = false;
        struct Send
        {
            int bus = -1;
            float level = -10.0f;
            bool pre = false;
        };
        std::array<Send, ChannelStrip::numSends> sends;
    };

    /** Brings the 16 bandmate strips in line with the client's bandmates: a strip taken over by
        another bandmate remembers the old one's mix and takes the new one's (or the defaults).
        Message thread. */
    void syncRemoteStrips();

    /** The remembered mixes, by bandmate name. Message thread. */
    const std::map<juce::String, RemoteMix>& getRemoteMixes() const noexcept { return remoteMixes; }

    /** Estimated one-way delay in ms from the bandmate in that slot to the player's ears: the
        jitter buffer and one frame of packetising, half of both round trips to the server, the
        bandmate's input side, Opus's look-ahead and the player's own output. 0 for a free slot.
        Message thread. */
    double estimateLatencyFromPeerMs(int slot) const;

    ChannelStrip& getRemoteStrip(int index) const { return *remoteStrips[(size_t) index]; }
    ChannelStrip& getAuxStrip(int index) const { return *auxes[(size_t) index]; }
    ChannelStrip& getBandSendStrip() const { return *bandSend; }
    ChannelStrip& getStereoOutStrip() const { return *stereoOut; }

    //==================================================================================
    // state shared with the user interface

    juce::AudioDeviceManager deviceManager;

    /** The plug-in catalogue ("PluginList.xml" in the application-data folder). */
    PluginHost pluginHost;

    /** The pitch of the selected strip. */
    Tuner tuner;

    /** Records what the player hears. */
    SessionRecorder recorder;

    /** Starts recording into "Ensemblo <date and time>[ - <server>].wav" in the recordings
        folder at the engine's rate; false when the file cannot be created. Message thread. */
    bool startRecording();

    /** Finishes the recording and returns its file. Message thread. */
    juce::File stopRecording();

    /** The name a recording started now gets. */
    juce::String recordingFileName(const juce::Time& start) const;

    /** This player's connection to a jam (always present). */
    JamClient client;

    /** The jam server; it runs only while this player hosts. */
    JamServer server;

    /** Servers on the local network, invite codes and the directory. */
    ServerLocator locator;

    /** Opens the hosted server's port on the router. */
    PortMapper portMapper;

    /** Hands the network settings to the client (codec, channels, frame size, bit rate) and the
        jitter safety to all 16 bandmate buffers. Message thread. */
    void applyNetworkSettingsFromPrefs(const juce::PropertySet* settings = nullptr);

    /** Channels of the outgoing stream as the client uses them (1 sends (L + R) / 2). */
    int getSendChannels() const noexcept { return sendChannels.load(); }

    std::atomic<bool> metronomeOn { true };
    std::atomic<float> metronomeLevel { -6.0f }; ///< dB
    std::atomic<int> metronomeSound { 0 };

    std::atomic<bool> lowLatencyMode { false };
    std::atomic<float> lowLatencyLimitMs { 5.0f };
    std::atomic<int> outputPair { 0 };

    /** Peak-hold level of each device input, raised by the audio thread, reset by its view. */
    std::array<std::atomic<float>, maxDeviceChannels> inputPeaks {};

    std::atomic<int> callbackGaps { 0 };     ///< device callbacks that arrived late
    std::atomic<int64_t> callbacksRun { 0 }; ///< device callbacks handled
    std::atomic<int64_t> blocksRun { 0 };    ///< chunks processed (a long callback runs several)

    std::atomic<int> selectedStripId { -1 };
    std::atomic<int> midiTargetStripId { -1 }; ///< the last instrument track added: MIDI's fallback target

    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<int> deviceBlockSize { 128 };
    std::atomic<double> outputLatencyMs { 5.0 }; ///< device output latency plus one buffer

    int getMaxBlock() const noexcept { return maxBlock; }

    /** The clock the lateness check reads; tests replace it to step time by hand. */
    using Clock = int64_t (*)() noexcept;
    void setClockForTesting(Clock clock) noexcept { clockUs = clock; }

    /** What handleIncomingMidiMessage does, with the source given by its identifier (empty: no
        device). Any thread. */
    void routeMidi(const juce::String& sourceIdentifier, const juce::MidiMessage& message);

private:
    void finishLoad(int stripId, int slotIndex, const juce::PluginDescription& description,
                    std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                    const LoadCompletion& completion, const juce::MemoryBlock& savedState, bool bypass);

    /** Hosted plug-ins arrive later; a creation that ends after the engine is gone finds this
        expired. */
    std::shared_ptr<int> lifeToken = std::make_shared<int>(0);

    void processStrip(ChannelStrip& strip, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int n,
                      bool anySolo, bool fromBandmate, bool mono) noexcept;
    void addSends(ChannelStrip& strip, const juce::AudioBuffer<float>& buffer, int n, bool pre,
                  bool fromBandmate) noexcept;
    static void addWithRamp(float* dst, const float* src, int n, float from, float to) noexcept;
    static void raiseMeters(ChannelStrip& strip, const juce::AudioBuffer<float>& buffer, int n) noexcept;
    juce::AudioBuffer<float> auxView(int bus, int n) noexcept;

    /** Sizes buffers and strips for a rate and a device block (at least 512), and resets the
        lateness check and the click. */
    void prepareFor(double sampleRate, int deviceBlock);
    void prepareBuffers(int blockSize);
    void prepareAllStrips();
    template <typename Fn> void forEachStrip(Fn&& fn) const;

    int nextStripId = StripIds::firstLocal;
    std::vector<std::unique_ptr<ChannelStrip>> strips;
    std::array<std::unique_ptr<ChannelStrip>, StripIds::numRemote> remoteStrips;
    std::unique_ptr<ChannelStrip> bandSend;
    std::unique_ptr<ChannelStrip> stereoOut;
    std::array<std::unique_ptr<ChannelStrip>, StripIds::numAux> auxes;

    juce::AudioBuffer<float> auxBuffer { 8, minMaxBlock };
    juce::AudioBuffer<float> stereoBus { 2, minMaxBlock }, bandBus { 2, minMaxBlock },
        monoScratch { 2, minMaxBlock }, demoBuffer { 2, minMaxBlock };
    juce::MidiBuffer midiScratch;

    juce::SpinLock stripLock;

    void resetClick() noexcept;
    void addClick(int numSamples, double beats, double sampleRateNow) noexcept;

    std::map<juce::String, RemoteMix> remoteMixes;
    int tempoChangesSeen = -1;

    // click state (audio thread)
    double clickPhase = 0.0, clickFreq = 1000.0;
    float clickDecay = 45.0f, clickLevel = 1.0f;
    int clickRemaining = 0, clickLength = 1;
    int64_t lastClickBeat = noClickBeat;
    juce::Random clickNoise;
    static constexpr int64_t noClickBeat = -1000000;
    std::array<bool, StripIds::numRemote> blockRemoteActive {}; ///< audio thread, per block

    std::atomic<int> sendChannels { 1 };
    int maxBlock = minMaxBlock;
    bool blockLowLatency = false; ///< low-latency mode as read at the start of the block
    int blockTunerSource = -1;    ///< the tuned strip's id as read at the start of the block
    int blockLatencyLimit = 0;    ///< its limit in samples
    double lastCallbackMs = 0.0;
    Clock clockUs;
    bool isShutDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioEngine)
};

} // namespace kt
