#include "dsp/BuiltInPlugin.h"
#include "text/OutsideText.h"

#include <cmath>

#include "dsp/KTCompressor.h"
#include "dsp/KTLimiter.h"
#include "dsp/KTNoiseGate.h"
#include "dsp/KTReverb.h"

namespace kt
{
namespace
{
constexpr const char* stateTreeType = "PARAMS";

// The built-ins in the order the factory and the description list know them.
struct Entry
{
    const char* identifier;
    std::unique_ptr<BuiltInPlugin> (*make)();
};

const Entry builtIns[] = {
    { "kt.compressor", [] { return std::unique_ptr<BuiltInPlugin>(new KTCompressor()); } },
    { "kt.gate", [] { return std::unique_ptr<BuiltInPlugin>(new KTNoiseGate()); } },
    { "kt.limiter", [] { return std::unique_ptr<BuiltInPlugin>(new KTLimiter()); } },
    { "kt.reverb", [] { return std::unique_ptr<BuiltInPlugin>(new KTReverb()); } },
};
} // namespace

BuiltInPlugin::BuiltInPlugin(juce::String n, juce::String id, juce::String cat,
                             juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : juce::AudioPluginInstance(BusesProperties()
                                    .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      name(std::move(n)), identifier(std::move(id)), category(std::move(cat)),
      parameters(*this, nullptr, stateTreeType, std::move(layout))
{
}

BuiltInPlugin::~BuiltInPlugin() = default;

std::unique_ptr<BuiltInPlugin> BuiltInPlugin::create(const juce::String& id)
{
    for (const auto& entry : builtIns)
        if (id == entry.identifier)
            return entry.make();
    return nullptr;
}

std::vector<juce::PluginDescription> BuiltInPlugin::getDescriptions()
{
    std::vector<juce::PluginDescription> result;
    for (const auto& entry : builtIns)
    {
        juce::PluginDescription d;
        entry.make()->fillInPluginDescription(d);
        result.push_back(d);
    }
    return result;
}

bool BuiltInPlugin::isBuiltIn(const juce::PluginDescription& d)
{
    return d.pluginFormatName == formatName || d.pluginFormatName == legacyFormatName;
}

std::unique_ptr<juce::AudioParameterFloat> BuiltInPlugin::fparam(const juce::String& id,
                                                                 const juce::String& n,
                                                                 juce::NormalisableRange<float> range,
                                                                 float defaultValue, const juce::String& unit)
{
    // as a player reads a setting: "3.0 :1", "120 ms", "0.25", never "3.0000002"
    const float step = range.interval;
    const auto text = [step](float v, int)
    {
        const float size = std::abs(v);
        const int decimals = step >= 1.0f ? 0 : step >= 0.1f ? 1 : size >= 100.0f ? 0 : size >= 10.0f ? 1 : 2;
        return juce::String(v, decimals);
    };
    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { id, 1 }, n, range, defaultValue,
        juce::AudioParameterFloatAttributes().withLabel(unit).withStringFromValueFunction(text));
}

juce::AudioProcessorEditor* BuiltInPlugin::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

void BuiltInPlugin::getStateInformation(juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary(*xml, destData);
}

void BuiltInPlugin::setStateInformation(const void* data, int sizeInBytes)
{
    // The blob comes from a file, the clipboard or a bandmate: its header, length and text are
    // checked before anything parses it.
    auto xml = OutsideText::xmlFromStateBlob(data, (size_t) juce::jmax(0, sizeInBytes));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(stateTreeType))
        return;

    // Only what this processor saves is taken: one PARAM with one value per parameter id. A value
    // that is not a finite number in float range is left out (the parameter takes its default),
    // so that nothing that is not a number reaches the audio or a saved file.
    juce::ValueTree tree(stateTreeType);
    for (const auto* param : xml->getChildWithTagNameIterator("PARAM"))
    {
        const auto id = param->getStringAttribute("id");
        if (id.isEmpty() || parameters.getParameter(id) == nullptr
            || tree.getChildWithProperty("id", id).isValid())
            continue;
        juce::ValueTree child("PARAM");
        child.setProperty("id", id, nullptr);
        const auto value = OutsideText::readNumber(param->getStringAttribute("value"));
        if (value && std::isfinite(*value) && std::abs(*value) <= (double) std::numeric_limits<float>::max())
            child.setProperty("value", (float) *value, nullptr);
        tree.appendChild(child, nullptr);
    }
    parameters.replaceState(tree);
}

bool BuiltInPlugin::isBusesLayoutSupported(const BusesLayout& layout) const
{
    const auto in = layout.getMainInputChannelSet();
    return in == layout.getMainOutputChannelSet()
           && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

void BuiltInPlugin::fillInPluginDescription(juce::PluginDescription& d) const
{
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = formatName;
    d.category = category;
    d.manufacturerName = "Ensemblo";
    d.version = "1.0.0";
    d.fileOrIdentifier = identifier;
    d.uniqueId = identifier.hashCode();
    d.deprecatedUid = identifier.hashCode();
    d.isInstrument = false;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
}

std::atomic<float>& BuiltInPlugin::rawParameter(const char* id)
{
    auto* value = parameters.getRawParameterValue(id);
    jassert(value != nullptr); // every subclass asks only for its own parameters
    return *value;
}

} // namespace kt
