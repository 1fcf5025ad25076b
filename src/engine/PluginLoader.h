#pragma once

#include "engine/ChannelStrip.h"

#include <functional>
#include <memory>

namespace kt
{

class PluginHost;

/**
    Puts plug-ins into strips' slots while audio runs: creates the plug-in for a description
    (built-ins at once, hosted ones through the catalogue's format, later), restores its saved
    state, gives it a bus layout the slot can use, prepares it, and swaps it into the slot under
    the strip's lock. What the slot held before is retired afterwards on the message thread.

    Slot index −1 is the instrument slot, 0 … 7 the inserts. Message thread only.
*/
class PluginLoader
{
public:
    /** Called once, on the message thread, when a load ends: success, or the reason it failed. */
    using Completion = std::function<void(bool ok, const juce::String& message)>;

    /** What the loader needs of the engine: the strip of an id (looked up again when a hosted
        plug-in arrives), the current rate and device block, the play head, and the change
        broadcast. */
    struct Engine
    {
        std::function<ChannelStrip*(int stripId)> findStrip;
        std::function<double()> sampleRate;
        std::function<int()> deviceBlockSize;
        juce::AudioPlayHead* playHead = nullptr;
        std::function<void()> changed;
    };

    PluginLoader(PluginHost& host, Engine engine);
    ~PluginLoader();

    /** Loads a plug-in into a slot, as described above; the completion hears how it ended. A
        creation that ends after the loader is gone is dropped. */
    void load(int stripId, int slotIndex, const juce::PluginDescription& description, Completion completion,
              const juce::MemoryBlock& savedState = {}, bool bypass = false);

    /** Empties a slot; an unknown strip or an index above 7 does nothing. */
    void remove(int stripId, int slotIndex);

    /** Gives a new plug-in the bus layout its slot wants: stereo (no input for the instrument
        slot), then the main output alone in stereo, then mono, then the plug-in's own layout if
        it has a main output; false when none of these is possible. */
    static bool fixBusLayout(juce::AudioPluginInstance& instance, bool forInstrumentSlot);

private:
    void finish(int stripId, int slotIndex, const juce::PluginDescription& description,
                std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                const Completion& completion, const juce::MemoryBlock& savedState, bool bypass);

    PluginHost& host;
    Engine engine;

    /** Hosted plug-ins arrive later; a creation that ends after the loader is gone finds this
        expired. */
    std::shared_ptr<int> lifeToken = std::make_shared<int>(0);
};

} // namespace kt
