#pragma once

#include "engine/StripKind.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace kt
{

/**
    One mixer channel: a local audio or instrument track, a bandmate, the Band Send, the Stereo
    Out or an aux return. The strip knows who it is and how it is routed; the engine decides
    where its signal comes from and where it goes.

    Fields the user interface writes and the audio thread reads are atomics. The strip is built
    and destroyed on the message thread, and prepared before the audio thread can reach it.
*/
class ChannelStrip
{
public:
    ChannelStrip(StripKind kind, int id);

    /** The strip colour palette, picked by a number (a strip id or a track's position). */
    static juce::uint32 defaultColour(int n) noexcept;

    /** Sizes the strip for a sample rate and the largest block it will be given (at least 16
        samples). Message thread, or the device start while no callback runs. */
    void prepare(double sampleRate, int blockSize);

    const StripKind kind;
    const int id;

    juce::String name;                  ///< shown in the strip header (message thread)
    std::atomic<juce::uint32> colour;   ///< ARGB
    juce::String icon;                  ///< "mic", "keys", "aux" or a bandmate's instrument label
    std::atomic<int> input { 0 };       ///< first device input of an audio track
    std::atomic<bool> stereo { false }; ///< the track takes inputs `input` and `input` + 1

    /** The strip's working buffer: two channels of the prepared block size. */
    juce::AudioBuffer<float> buffer { 2, 2048 };

    /** Guards the strip's slot pointers against the audio thread. */
    juce::SpinLock lock;

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return stripBlockSize; }

private:
    double sampleRate = 48000.0;
    int stripBlockSize = 512;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelStrip)
};

} // namespace kt
