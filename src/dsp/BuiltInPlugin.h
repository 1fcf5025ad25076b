#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace kt
{

/**
    Base of the processors that ship with the program (compressor, noise gate, limiter, room
    reverb). They are ordinary plug-in instances, so strips load, run, save, restore and bypass
    them exactly like hosted plug-ins. Each has one stereo input and one stereo output bus (mono
    works too) and its parameters in a value-tree state whose tree type is "PARAMS"; the
    dynamics processors also report their gain reduction for the strip's meter.

    Parameters are read once per block on the audio thread; state is saved and restored on the
    message thread.
*/
class BuiltInPlugin : public juce::AudioPluginInstance
{
public:
    /** The format name built-ins are listed and stored under ("Kiptune" in older files). */
    static constexpr const char* formatName = "Ensemblo";
    static constexpr const char* legacyFormatName = "Kiptune";

    BuiltInPlugin(juce::String name, juce::String identifier, juce::String category,
                  juce::AudioProcessorValueTreeState::ParameterLayout layout);
    ~BuiltInPlugin() override;

    /** A new instance of the built-in with that identifier ("kt.compressor", "kt.gate",
        "kt.limiter", "kt.reverb"; compared exactly), or nothing. */
    static std::unique_ptr<BuiltInPlugin> create(const juce::String& identifier);

    /** One description per built-in, in the order compressor, gate, limiter, reverb. */
    static std::vector<juce::PluginDescription> getDescriptions();

    /** Whether a stored description names a built-in (its format is "Ensemblo" or "Kiptune"). */
    static bool isBuiltIn(const juce::PluginDescription& description);

    /** A float parameter with a range (start, end, step, skew), a default and a unit label. */
    static std::unique_ptr<juce::AudioParameterFloat> fparam(const juce::String& id, const juce::String& name,
                                                             juce::NormalisableRange<float> range,
                                                             float defaultValue, const juce::String& unit);

    /** True for processors whose gain reduction the strip shows (gate, compressor, limiter). */
    virtual bool reportsGainReduction() const { return false; }

    /** Gain reduction of the last processed block, in dB as a positive number (0 = none).
        Written by the audio thread. */
    std::atomic<float> gainReduction { 0.0f };

    const juce::String& getIdentifier() const noexcept { return identifier; }
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }

    const juce::String getName() const override { return name; }
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    /** The parameters as the framework's binary XML blob: "VC2!", a 32-bit size, the "PARAMS"
        document. */
    void getStateInformation(juce::MemoryBlock& destData) override;

    /** Restores parameters from such a blob; anything else leaves them as they are. */
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    void fillInPluginDescription(juce::PluginDescription& description) const override;

protected:
    /** The atomic holding a parameter's value in its own units; subclasses look them up once
        when they are built, so that the audio thread only reads atomics. */
    std::atomic<float>& rawParameter(const char* id);

private:
    juce::String name, identifier, category;

protected:
    juce::AudioProcessorValueTreeState parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BuiltInPlugin)
};

} // namespace kt
