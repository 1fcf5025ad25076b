#pragma once

#include "base/GainRamp.h"
#include "dsp/ChannelEQ.h"
#include "engine/StripKind.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace kt
{

class BuiltInPlugin;

/**
    One plug-in of a strip (in its instrument slot or an insert slot) with the scratch buffer it
    processes in. Built and prepared on the message thread, then swapped into the strip.
*/
struct PluginSlot
{
    std::unique_ptr<juce::AudioPluginInstance> processor;
    juce::PluginDescription description;
    std::atomic<bool> bypass { false };
    int latency = 0; ///< samples, as reported at prepare
    int numIns = 0, numOuts = 0;
    BuiltInPlugin* builtIn = nullptr; ///< the processor when it is one of the program's own
    juce::AudioBuffer<float> scratch;
    int preparedBlock = 0;

    /** Prepares the plug-in for a rate and block size and sizes the scratch buffer. */
    void prepare(double sampleRate, int blockSize);
};

/**
    Where an instrument track takes its MIDI from: "" follows the selection, "*" takes every input,
    anything else is one device's identifier. The message thread sets it (loading a setting or a
    session, or the strip's menu) while the MIDI thread asks whether a message from a source is
    for the track, so the text is guarded by a spin lock of its own; neither side allocates inside.
*/
class MidiSourceChoice
{
public:
    /** Sets the choice; the old text is released after the lock. Message thread. */
    void set(const juce::String& newChoice);

    /** The choice now. Any thread (a copy shares the text; nothing is allocated). */
    juce::String get() const;

    /** Whether a message from that source reaches the track: a track following the selection
        takes it when it is the selection's target; "*" takes everything; otherwise the source
        must match. MIDI thread. */
    bool takes(const juce::String& sourceIdentifier, bool isFollowTarget) const noexcept;

private:
    mutable juce::SpinLock lock;
    juce::String value;
};

/**
    One mixer channel: a local audio or instrument track, a bandmate, the Band Send, the Stereo
    Out or an aux return. The strip runs its own chain (instrument slot, EQ, eight inserts) and
    applies its own fader; where its signal comes from and where it goes is the engine's mix.

    Fields the user interface writes and the audio thread reads are atomics. The strip's `lock`
    guards the slot pointers: the audio thread holds it while it runs the chain, the message
    thread only to move pointers.
*/
class ChannelStrip
{
public:
    static constexpr int numInserts = 8;
    static constexpr int numSends = 4;
    static constexpr float silentFaderDb = -96.0f; ///< fader and band send at or below: silence
    static constexpr float silentSendDb = -60.0f;  ///< aux send at or below: silence

    /** One of the strip's four aux sends. */
    struct AuxSend
    {
        std::atomic<int> bus { -1 };         ///< −1 none, 0 … 3 an aux bus
        std::atomic<float> level { -10.0f }; ///< dB
        std::atomic<bool> pre { false };     ///< taken before the fader
        GainRamp gain;                       ///< the gain applied last (audio thread)

        /** Points the send at a bus (−1 for none; above 3 is taken as 3). A send that had no bus
            starts at −10 dB. Message thread. */
        void routeTo(int newBus) noexcept;
    };

    ChannelStrip(StripKind kind, int id);
    ~ChannelStrip();

    /** The strip colour palette, picked by a number (a strip id or a track's position). */
    static juce::uint32 defaultColour(int n) noexcept;

    /** Hears of every plug-in just before a strip deletes it (the application closes its
        windows). Message thread. */
    static std::function<void(juce::AudioProcessor*)> onPluginWillBeDeleted;

    /** Hears of every strip just before it is deleted (the application closes its EQ window).
        Message thread. */
    static std::function<void(const ChannelStrip&)> onStripWillBeDeleted;

    /** Sizes the strip and its plug-ins for a sample rate and the largest block it will be
        given (at least 16 samples). Not while the audio thread processes the strip. */
    void prepare(double sampleRate, int blockSize);

    /** Runs the instrument slot, the EQ and the inserts on the strip's two channels, holding the
        strip's lock. In low-latency mode inserts reporting more latency than the limit (in
        samples) are skipped. Audio thread. */
    void processChain(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numSamples,
                      bool lowLatency, int latencyLimitSamples) noexcept;

    /** Runs one slot's plug-in on the buffer, mapping the strip's two channels to the plug-in's
        inputs and its outputs back. Audio thread, under the strip's lock. */
    void runSlot(PluginSlot& slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numSamples,
                 bool isInstrument) noexcept;

    /** Applies mute, fader and pan with 20 ms ramps: the equal-power law with unity at the centre
        for a mono source, the balance law otherwise. Audio thread. */
    void applyFader(float* left, float* right, int numSamples, bool monoSource) noexcept;

    /** Moves insert `from` to `to`; the slots between shift towards `from`. Message thread. */
    void moveInsert(int from, int to);

    /** Takes every plug-in out of the strip and retires them. Message thread. */
    void clearAllPlugins();

    /** Deletes a slot taken out of a strip, telling onPluginWillBeDeleted about its plug-in
        first (so that its window closes). Message thread, never the audio thread. */
    static void retire(std::unique_ptr<PluginSlot> slot);

    /** Puts a slot into the instrument position (index −1) or an insert position and returns
        what was there, for the caller to delete off the audio thread. The slot must already be
        prepared. Message thread. */
    std::unique_ptr<PluginSlot> swapSlot(int index, std::unique_ptr<PluginSlot> slot);

    /** The slot at the instrument position (−1) or an insert position; message thread, for
        reading only. */
    PluginSlot* getSlot(int index) const noexcept;

    /** The strip as a "Strip" element: its settings, sends, EQ and plug-ins with their saved
        states (the session file and channel-strip-setting format). Message thread. */
    std::unique_ptr<juce::XmlElement> createXml() const;

    /** The gain of a fader level: 0 at or below −96 dB. */
    static float faderGain(float db) noexcept;

    const StripKind kind;
    const int id;

    juce::String name; ///< message thread
    std::atomic<juce::uint32> colour;
    juce::String icon; ///< "mic", "keys", "aux" or a bandmate's instrument label (message thread)
    std::atomic<int> input { 0 };
    std::atomic<bool> stereo { false };
    std::atomic<bool> output { true }; ///< feeds the Stereo Out (local tracks, aux strips)
    MidiSourceChoice midiIn;
    std::atomic<int> midiCh { 0 };   ///< 1 … 16, 0 = all
    std::atomic<float> vol { 0.0f }; ///< dB
    std::atomic<float> pan { 0.0f }; ///< −1 … +1
    std::atomic<bool> mute { false };
    std::atomic<bool> solo { false };
    std::atomic<bool> monitor { true };
    std::atomic<float> send { 0.0f }; ///< band send, dB
    std::atomic<bool> sendOn { true };
    std::atomic<bool> sendPre { false };
    std::array<AuxSend, numSends> sends;
    GainRamp bandGain;                  ///< the band send's gain applied last (audio thread)
    std::atomic<bool> toBand { false }; ///< aux strips: the return is sent to the band

    // Meters: raised by the audio thread, read and reset by the strip view.
    std::atomic<float> peakL { 0.0f }, peakR { 0.0f };
    std::atomic<bool> clip { false };
    std::atomic<float> gainReductionMeter { 0.0f }; ///< dB, of the first dynamics insert that ran
    std::atomic<int> midiActivity { 0 };
    std::atomic<int> latencySkipMask { 0 }; ///< bit i: insert i skipped by low-latency mode

    ChannelEQ eq;
    juce::MidiMessageCollector midiQueue;
    juce::AudioBuffer<float> buffer { 2, 2048 };
    juce::SpinLock lock;

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return stripBlockSize; }
    float getFaderGainLeft() const noexcept { return rampL.getCurrent(); }
    float getFaderGainRight() const noexcept { return rampR.getCurrent(); }

private:
    std::unique_ptr<PluginSlot> instrument;
    std::array<std::unique_ptr<PluginSlot>, numInserts> inserts;
    GainRamp rampL, rampR;
    juce::MidiBuffer emptyMidi;
    double sampleRate = 48000.0;
    int stripBlockSize = 512;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelStrip)
};

} // namespace kt
