#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>

namespace kt
{

/**
    Each bandmate on a JACK output pair of their own, named after the player ("Drummer L",
    "Drummer R" on the client "Ensemblo Bandmates"), so that a DAW can record or process every
    bandmate live. A pair carries the bandmate's strip after its EQ and plug-ins, before its fader
    (so that the player can take a bandmate out of their own mix and the DAW still gets them);
    the bandmate stays in the Stereo Out as before. Ports come and go with the bandmates.

    The pairs belong to a JACK client of their own beside the audio device's, so that ports coming
    and going never touch the device's client or its callback. The device's callback hands each
    block over (tagged with the JACK cycle it belongs to); this client's callback plays the block
    of the cycle before, so that the pairs run exactly one period behind the main outputs whatever
    order JACK runs the two clients in.

    libjack is loaded when first needed; without it (or without a running JACK server) nothing
    happens.

    Threads: sync() and close() on the message thread; beginCycle() and write() on the audio
    device's thread; JACK's thread for this client's ports.
*/
class BandmateOutputs
{
public:
    static constexpr int numSlots = 16;
    static constexpr int maxPeriod = 8192; ///< the longest JACK period the pairs carry

    BandmateOutputs();
    ~BandmateOutputs();

    /** Brings the pairs in line: with `on`, a JACK client with one pair for each named slot (an
        empty name: no pair); without, no client. Returns false when JACK could not be reached.
        Message thread. */
    bool sync(bool on, const std::array<juce::String, numSlots>& names);

    /** Takes every pair and the client away. Message thread. */
    void close();

    /** Whether the client is open. */
    bool isOpen() const noexcept { return client != nullptr; }

    /** The full names of the pairs' ports now ("Ensemblo Bandmates:Drummer L", ...). */
    juce::StringArray getPortNames() const;

    /** Audio thread, at the start of a device callback of that many samples: the cycle it
        belongs to. */
    void beginCycle(int numSamples) noexcept;

    /** Audio thread: the bandmate in a slot, for `numSamples` samples at `offset` into the
        callback's block. */
    void write(int slot, int offset, const float* left, const float* right, int numSamples) noexcept;

    /** Whether the slot has a pair to write to (the audio thread skips the rest). */
    bool wants(int slot) const noexcept
    {
        return juce::isPositiveAndBelow(slot, numSlots)
               && pairs[(size_t) slot].live.load(std::memory_order_acquire);
    }

    struct Jack; ///< the libjack functions, loaded once

private:
    static int process(uint32_t frames, void* self);
    void processPorts(uint32_t frames) noexcept;
    void removePair(int slot);

    struct Pair
    {
        void* left = nullptr; ///< jack_port_t*, registered by the message thread
        void* right = nullptr;
        juce::String name;
        std::atomic<bool> live { false };
        // four blocks of the device's cycles, each tagged with the cycle's first frame (−1 while
        // written)
        std::array<std::atomic<int64_t>, 4> tags;
        std::unique_ptr<float[]> samples; ///< 4 blocks × 2 channels × maxPeriod
    };

    const Jack* jack = nullptr;
    void* client = nullptr;                     ///< jack_client_t* (message thread)
    std::atomic<void*> audioClient { nullptr }; ///< the same, while the audio thread may use it
    std::atomic<void*> ownClient { nullptr };   ///< the same, for this client's own callback
    std::atomic<int> audioUsers { 0 };          ///< audio-thread calls using audioClient now
    std::array<Pair, numSlots> pairs;
    std::atomic<int64_t> cycles { 0 }; ///< this client's callbacks, to know one has passed
    int64_t cycleFrame = -1;           ///< audio thread: the cycle being written
    int cyclePeriod = 0;
};

} // namespace kt
