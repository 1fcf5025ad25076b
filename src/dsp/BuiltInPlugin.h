#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace kt
{

/**
    Base of the processors that ship with the program. They are ordinary plug-in instances, so
    strips load, run and bypass them exactly like hosted plug-ins; dynamics processors also
    report their gain reduction for the strip's meter.
*/
class BuiltInPlugin : public juce::AudioPluginInstance
{
public:
    using juce::AudioPluginInstance::AudioPluginInstance;

    /** True for processors whose gain reduction the strip shows (gate, compressor, limiter). */
    virtual bool reportsGainReduction() const { return false; }

    /** Gain reduction of the last processed block, in dB as a positive number (0 = none).
        Written by the audio thread. */
    std::atomic<float> gainReduction { 0.0f };
};

} // namespace kt
