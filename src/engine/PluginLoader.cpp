#include "engine/PluginLoader.h"

#include "dsp/BuiltInPlugin.h"
#include "plugins/PluginHost.h"

namespace kt
{
namespace
{
constexpr const char* unknownBuiltIn = "Unknown built-in plug-in";
constexpr const char* trackRemoved = "The track was removed.";
constexpr const char* noUsableLayout =
    "The plug-in accepts none of the channel layouts Ensemblo can use (stereo, stereo output, mono).";
constexpr const char* noSuchSlot = "There is no such plug-in slot.";

int normalisedSlotIndex(int index)
{
    return index < 0 ? -1 : index;
}
} // namespace

PluginLoader::PluginLoader(PluginHost& pluginHost, Engine e) : host(pluginHost), engine(std::move(e)) {}

PluginLoader::~PluginLoader() = default;

void PluginLoader::load(int stripId, int slotIndex, const juce::PluginDescription& description,
                        Completion completion, const juce::MemoryBlock& savedState, bool bypass)
{
    JUCE_ASSERT_MESSAGE_THREAD
    slotIndex = normalisedSlotIndex(slotIndex);
    const double rate = engine.sampleRate();
    const int block = engine.deviceBlockSize();

    if (BuiltInPlugin::isBuiltIn(description))
    {
        std::unique_ptr<juce::AudioPluginInstance> instance =
            BuiltInPlugin::create(description.fileOrIdentifier);
        const juce::String error = instance != nullptr ? "" : unknownBuiltIn;
        if (instance != nullptr)
            instance->setRateAndBufferSizeDetails(rate, block);
        finish(stripId, slotIndex, description, std::move(instance), error, completion, savedState, bypass);
        return;
    }

    // Hosted plug-ins arrive later, through the catalogue's format, on the message thread.
    host.noteRecent(description);
    std::weak_ptr<int> alive = lifeToken;
    host.createPlugin(
        description, rate, block,
        [this, alive, stripId, slotIndex, description, completion, savedState,
         bypass](std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            if (alive.expired())
                return; // the engine has gone: nobody to tell, nowhere to put it
            finish(stripId, slotIndex, description, std::move(instance), error, completion, savedState, bypass);
        });
}

void PluginLoader::finish(int stripId, int slotIndex, const juce::PluginDescription& description,
                          std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                          const Completion& completion, const juce::MemoryBlock& savedState, bool bypass)
{
    auto* strip = engine.findStrip(stripId);
    if (instance == nullptr || strip == nullptr || slotIndex >= ChannelStrip::numInserts)
    {
        // A slot past the eighth insert cannot take the plug-in: that is a failure, not a load.
        const juce::String message = error.isNotEmpty() ? error
                                     : strip == nullptr ? juce::String(trackRemoved)
                                                        : juce::String(noSuchSlot);
        instance.reset();
        if (completion)
            completion(false, message);
        return;
    }

    if (savedState.getSize() > 0)
        instance->setStateInformation(savedState.getData(), (int) savedState.getSize());

    if (!fixBusLayout(*instance, slotIndex < 0))
    {
        instance.reset();
        if (completion)
            completion(false, noUsableLayout);
        return;
    }
    instance->setPlayHead(engine.playHead);
    instance->setNonRealtime(false);

    auto slot = std::make_unique<PluginSlot>();
    slot->processor = std::move(instance);
    slot->description = description;
    slot->bypass = bypass;

    slot->prepare(strip->getSampleRate(), strip->getBlockSize());
    ChannelStrip::retire(strip->swapSlot(slotIndex, std::move(slot)));

    engine.changed();
    if (completion)
        completion(true, {});
}

bool PluginLoader::fixBusLayout(juce::AudioPluginInstance& instance, bool forInstrumentSlot)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();

    // Nothing would come out of a plug-in without an output.
    if (instance.getBusCount(false) == 0)
        return false;

    auto wanted = instance.getBusesLayout();
    for (int i = 0; i < wanted.inputBuses.size(); ++i)
        wanted.inputBuses.getReference(i) =
            i == 0 && !forInstrumentSlot ? stereo : juce::AudioChannelSet::disabled();
    for (int i = 0; i < wanted.outputBuses.size(); ++i)
        wanted.outputBuses.getReference(i) = i == 0 ? stereo : juce::AudioChannelSet::disabled();
    if (instance.setBusesLayout(wanted))
        return true;

    // Only the main output in stereo, then everything main in mono.
    auto outputOnly = instance.getBusesLayout();
    if (!outputOnly.outputBuses.isEmpty())
        outputOnly.outputBuses.getReference(0) = stereo;
    if (instance.setBusesLayout(outputOnly))
        return true;

    auto monoLayout = instance.getBusesLayout();
    if (!monoLayout.inputBuses.isEmpty())
        monoLayout.inputBuses.getReference(0) = mono;
    if (!monoLayout.outputBuses.isEmpty())
        monoLayout.outputBuses.getReference(0) = mono;
    if (instance.setBusesLayout(monoLayout))
        return true;

    // Some plug-ins accept only the layout they came with (a compressor whose side-chain shares
    // its main input, say). The slot maps its channels onto whatever that is, so it is used as
    // long as there is a main output to hear.
    return instance.getBusesLayout().getMainOutputChannels() >= 1;
}

void PluginLoader::remove(int stripId, int slotIndex)
{
    JUCE_ASSERT_MESSAGE_THREAD
    slotIndex = normalisedSlotIndex(slotIndex);
    auto* strip = engine.findStrip(stripId);
    if (strip == nullptr || slotIndex >= ChannelStrip::numInserts)
        return;

    ChannelStrip::retire(strip->swapSlot(slotIndex, nullptr));
    engine.changed();
}

} // namespace kt
