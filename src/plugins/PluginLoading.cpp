// The engine's plug-in loading: creating a plug-in for a slot, restoring and preparing it off the
// audio thread, and swapping it in under the strip's lock.

#include "dsp/BuiltInPlugin.h"
#include "engine/AudioEngine.h"

namespace kt
{
namespace
{
// Reported when BuiltInPlugin::create returns nothing for a description marked built-in.
constexpr const char* unknownBuiltIn = "Unknown built-in plug-in";
constexpr const char* trackRemoved = "The track was removed.";
constexpr const char* noUsableLayout =
    "The plug-in accepts none of the channel layouts Ensemblo can use (stereo, stereo output, mono).";
constexpr const char* noSuchSlot = "There is no such plug-in slot.";

// Folds every negative index into -1, the instrument slot (finishLoad passes slotIndex < 0 to
// fixBusLayout): -5 becomes -1, 3 stays 3. The upper bound is checked by the callers against
// numInserts.
int normalisedSlotIndex(int index)
{
    return index < 0 ? -1 : index;
}
} // namespace

// Built-ins are created and finished at once, so `completion` may run before this returns; hosted
// plug-ins reach finishLoad later from the catalogue's callback. The rate and block size are read
// once here, so the instance is created for the device settings current at the call.
void AudioEngine::loadPlugin(int stripId, int slotIndex, const juce::PluginDescription& description,
                             LoadCompletion completion, const juce::MemoryBlock& savedState, bool bypass)
{
    JUCE_ASSERT_MESSAGE_THREAD
    slotIndex = normalisedSlotIndex(slotIndex);
    const double rate = sampleRate.load();
    const int block = deviceBlockSize.load();

    if (BuiltInPlugin::isBuiltIn(description))
    {
        std::unique_ptr<juce::AudioPluginInstance> instance =
            BuiltInPlugin::create(description.fileOrIdentifier);
        const juce::String error = instance != nullptr ? "" : unknownBuiltIn;
        // Built-ins do not pass through a format's creation with the rate and block size, so they
        // are given them here.
        if (instance != nullptr)
            instance->setRateAndBufferSizeDetails(rate, block);
        finishLoad(stripId, slotIndex, description, std::move(instance), error, completion, savedState,
                   bypass);
        return;
    }

    // Hosted plug-ins arrive later, through the catalogue's format, on the message thread.
    pluginHost.noteRecent(description);
    // The callback holds only this weak pointer to the token, so it can tell whether the engine
    // still exists before using `this`. The description, state and completion are captured by copy
    // because the caller's references may be gone by then.
    std::weak_ptr<int> alive = lifeToken;
    pluginHost.createPlugin(
        description, rate, block,
        [this, alive, stripId, slotIndex, description, completion, savedState,
         bypass](std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            if (alive.expired())
                return; // the engine has gone: nobody to tell, nowhere to put it
            finishLoad(stripId, slotIndex, description, std::move(instance), error, completion, savedState,
                       bypass);
        });
}

// The instance is fully configured before swapSlot: state, layout, play head, realtime flag, then
// prepare. The strip therefore only ever receives a prepared slot. Every path ends by calling
// `completion` once, if one was given.
void AudioEngine::finishLoad(int stripId, int slotIndex, const juce::PluginDescription& description,
                             std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                             const LoadCompletion& completion, const juce::MemoryBlock& savedState,
                             bool bypass)
{
    auto* strip = findStrip(stripId);
    // The creator's error text comes first; otherwise a missing strip reads as a removed track,
    // and a strip that exists but has an index at or past numInserts reads as a missing slot.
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

    // Empty saved state leaves the plug-in as it was created.
    if (savedState.getSize() > 0)
        instance->setStateInformation(savedState.getData(), (int) savedState.getSize());

    // A negative slot is the instrument slot, for which fixBusLayout disables every input.
    if (!fixBusLayout(*instance, slotIndex < 0))
    {
        instance.reset();
        if (completion)
            completion(false, noUsableLayout);
        return;
    }
    instance->setPlayHead(&playHead);
    instance->setNonRealtime(false);

    auto slot = std::make_unique<PluginSlot>();
    slot->processor = std::move(instance);
    slot->description = description;
    slot->bypass = bypass;

    // The slot is prepared with the strip's own rate and block size, which need not equal those
    // read when the load began.
    slot->prepare(strip->getSampleRate(), strip->getBlockSize());
    auto old = strip->swapSlot(slotIndex, std::move(slot));
    // The hook sees the old processor while it still exists; the reset that follows then destroys
    // it here, on the message thread.
    if (old != nullptr && old->processor != nullptr && ChannelStrip::onPluginWillBeDeleted)
        ChannelStrip::onPluginWillBeDeleted(old->processor.get());
    old.reset();

    // Listeners are told of the new slot before the completion reports success.
    sendChangeMessage();
    if (completion)
        completion(true, {});
}

// Tries three layouts in turn and accepts the first the plug-in takes, then falls back to the
// layout it already has if that has a main output. For an effect with a side-chain input and two
// output buses, the first try sets input 0 and output 0 to stereo and disables the side-chain and
// output 1.
bool AudioEngine::fixBusLayout(juce::AudioPluginInstance& instance, bool forInstrumentSlot)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();

    // Nothing would come out of a plug-in without an output.
    if (instance.getBusCount(false) == 0)
        return false;

    // First try: main output stereo, main input stereo for an effect and disabled for an
    // instrument, every other bus disabled.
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

    // Third try: main input and main output both mono.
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

void AudioEngine::removePlugin(int stripId, int slotIndex)
{
    JUCE_ASSERT_MESSAGE_THREAD
    slotIndex = normalisedSlotIndex(slotIndex);
    auto* strip = findStrip(stripId);
    // A missing strip or an index past the inserts is ignored without a change message.
    if (strip == nullptr || slotIndex >= ChannelStrip::numInserts)
        return;

    auto old = strip->swapSlot(slotIndex, nullptr);
    if (old != nullptr && old->processor != nullptr && ChannelStrip::onPluginWillBeDeleted)
        ChannelStrip::onPluginWillBeDeleted(old->processor.get());
    old.reset();
    sendChangeMessage();
}

// Claims a free aux bus and does nothing when none is free (findFreeAuxBus below 0). The aux is
// set to return to the local output only, not to the band. The built-in with identifier
// "kt.reverb" is then loaded into its slot 0.
void AudioEngine::createReverbAux(int stripId, int sendSlot)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int bus = findFreeAuxBus();
    if (bus < 0)
        return;

    auto& aux = *auxes[(size_t) bus];
    aux.name = "Reverb";
    aux.output = true;
    aux.toBand = false;

    // A missing strip or a send slot outside [0, numSends) skips only the send; the aux is still
    // set up and the reverb still loaded.
    if (auto* strip = findStrip(stripId);
        strip != nullptr && juce::isPositiveAndBelow(sendSlot, ChannelStrip::numSends))
    {
        auto& send = strip->sends[(size_t) sendSlot];
        // A send that pointed nowhere (bus below 0) starts at -10 dB; one already aimed at a bus
        // keeps its level.
        if (send.bus.load() < 0)
            send.level = -10.0f;
        send.bus = bus;
    }
    sendChangeMessage();

    juce::PluginDescription reverb;
    for (const auto& d : BuiltInPlugin::getDescriptions())
        if (d.fileOrIdentifier == "kt.reverb")
            reverb = d;

    // The completion looks the aux strip up again by id rather than keeping a reference to `aux`.
    const int auxId = aux.id;
    loadPlugin(auxId, 0, reverb,
               [this, auxId](bool ok, const juce::String&)
               {
                   auto* strip = findStrip(auxId);
                   auto* slot = strip != nullptr ? strip->getSlot(0) : nullptr;
                   if (!ok || slot == nullptr || slot->processor == nullptr)
                       return;
                   // Parameters are matched by paramID, and those without an ID are skipped. The
                   // values are normalised (0..1): dry 0, wet 1, size 0.6.
                   for (auto* parameter : slot->processor->getParameters())
                   {
                       auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter);
                       if (withId == nullptr)
                           continue;
                       if (withId->paramID == "dry")
                           parameter->setValueNotifyingHost(0.0f);
                       else if (withId->paramID == "wet")
                           parameter->setValueNotifyingHost(1.0f);
                       else if (withId->paramID == "size")
                           parameter->setValueNotifyingHost(0.6f);
                   }
                   // A second change message reports the new parameter values.
                   sendChangeMessage();
               });
}

} // namespace kt
