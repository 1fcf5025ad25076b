#pragma once

#include "app/AppSettings.h"
#include "engine/ChannelStrip.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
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
        from the given set). */
    explicit AudioEngine(const juce::PropertySet* settings = nullptr);
    ~AudioEngine() override;

    //==================================================================================
    // device callback

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override {}
    void audioDeviceError(const juce::String&) override {}

    /** MIDI arrives from the device thread; it is routed to instrument tracks once they can
        play it. */
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** One chunk of at most getMaxBlock() samples: clears the outputs and raises the input
        meters. Audio thread. */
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

    ChannelStrip& getRemoteStrip(int index) const { return *remoteStrips[(size_t) index]; }
    ChannelStrip& getAuxStrip(int index) const { return *auxes[(size_t) index]; }
    ChannelStrip& getBandSendStrip() const { return *bandSend; }
    ChannelStrip& getStereoOutStrip() const { return *stereoOut; }

    //==================================================================================
    // state shared with the user interface

    juce::AudioDeviceManager deviceManager;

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
    int midiTargetStripId = -1;

    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<int> deviceBlockSize { 128 };
    std::atomic<double> outputLatencyMs { 5.0 }; ///< device output latency plus one buffer

    int getMaxBlock() const noexcept { return maxBlock; }

    /** The clock the lateness check reads; tests replace it to step time by hand. */
    using Clock = int64_t (*)() noexcept;
    void setClockForTesting(Clock clock) noexcept { clockUs = clock; }

private:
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

    int maxBlock = minMaxBlock;
    double lastCallbackMs = 0.0;
    Clock clockUs;
    bool isShutDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioEngine)
};

} // namespace kt
