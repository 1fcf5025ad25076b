#include "app/DeviceStartup.h"
#include "text/OutsideText.h"

#include "engine/AudioEngine.h"

#include <atomic>

namespace kt
{
namespace
{
juce::AudioDeviceManager::AudioDeviceSetup preferredSetup()
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.sampleRate = DeviceStartup::preferredSampleRate;
    setup.bufferSize = DeviceStartup::preferredBlockSize;
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    return setup;
}

constexpr const char* preferredTypes[] = { "JACK", "ALSA" };

// How long a device just opened may take to call back for the first time, in milliseconds.
constexpr int deviceStartTimeoutMs = 1000;

juce::AudioIODeviceType* findType(juce::AudioDeviceManager& dm, const juce::String& name)
{
    for (auto* t : dm.getAvailableDeviceTypes())
        if (t->getTypeName() == name)
            return t;
    return nullptr;
}

// The first preferred type that lists a device (a running JACK server lists one). The device
// manager scanned every type when it made them; scanning JACK again would open and close one
// more JACK client for nothing.
juce::String preferredDeviceType(juce::AudioDeviceManager& dm)
{
    for (const auto* name : preferredTypes)
        if (auto* type = findType(dm, name))
        {
            if (!type->getDeviceNames(false).isEmpty() || !type->getDeviceNames(true).isEmpty())
                return name;
        }
    return "ALSA";
}

// Silence on the outputs, and a flag once the device's thread has called it.
class FirstCallbackWatch : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear(outputs[ch], numSamples);
        called = true;
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<bool> called { false };
};

// Returns once the open device's thread has run a callback (or after the time-out, for a device
// that never calls back). A JACK client cancels its process thread outright (asynchronously) when
// it is deactivated: a thread caught still starting, or still inside a callback, dies in the
// middle of the thread library's or the framework's own code, which aborts the program
// ("terminate called without an active exception") or leaves a lock held for ever. So a device
// just opened is not closed, reopened or handed over before its thread has run once.
void waitUntilDeviceRuns(juce::AudioDeviceManager& dm)
{
    auto* device = dm.getCurrentAudioDevice();
    if (device == nullptr || !device->isPlaying())
        return;

    FirstCallbackWatch watch;
    dm.addAudioCallback(&watch);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) deviceStartTimeoutMs;
    while (!watch.called.load() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(1);
    dm.removeAudioCallback(&watch);
}

// True when the first `count` channels (no more than the engine uses) are all on.
bool allOn(const juce::BigInteger& channels, int count)
{
    for (int i = 0; i < juce::jmin(count, AudioEngine::maxDeviceChannels); ++i)
        if (!channels[i])
            return false;
    return true;
}

// Tries each device type in order of preference and keeps the first device that opens.
juce::String openDefaultDevice(juce::AudioDeviceManager& dm)
{
    juce::String lastError = "No audio device found.";
    for (const auto* typeName : { "JACK", "ALSA" })
    {
        auto* type = [&]() -> juce::AudioIODeviceType*
        {
            for (auto* t : dm.getAvailableDeviceTypes())
                if (t->getTypeName() == typeName)
                    return t;
            return nullptr;
        }();
        if (type == nullptr)
            continue;

        type->scanForDevices();
        const auto outputs = type->getDeviceNames(false);
        const auto inputs = type->getDeviceNames(true);
        if (outputs.isEmpty() && inputs.isEmpty())
            continue;

        dm.setCurrentAudioDeviceType(typeName, false);
        auto setup = preferredSetup();
        setup.outputDeviceName =
            outputs.isEmpty() ? juce::String() : outputs[type->getDefaultDeviceIndex(false)];
        setup.inputDeviceName = inputs.isEmpty() ? juce::String() : inputs[type->getDefaultDeviceIndex(true)];
        lastError = dm.setAudioDeviceSetup(setup, true);
        if (dm.getCurrentAudioDevice() != nullptr)
            return {};
    }
    return lastError;
}
} // namespace

juce::String DeviceStartup::open(AudioEngine& engine, const juce::String& savedState)
{
    auto& dm = engine.deviceManager;
    const auto setup = preferredSetup();

    auto xml = OutsideText::parseDocument(savedState);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("DEVICESETUP"))
    {
        // No usable saved state: ask for our default type by name, so that the framework opens
        // that device once (its own default is simply the first type that lists a device). A
        // running JACK server comes first, then ALSA, at 48 kHz / 128 samples.
        xml = std::make_unique<juce::XmlElement>("DEVICESETUP");
        xml->setAttribute("deviceType", preferredDeviceType(dm));
        xml->setAttribute("audioDeviceRate", preferredSampleRate);
        xml->setAttribute("audioDeviceBufferSize", preferredBlockSize);
    }

    auto error = dm.initialise(AudioEngine::maxDeviceChannels, AudioEngine::maxDeviceChannels, xml.get(),
                               true, {}, &setup);

    // A saved device that cannot be opened any more: try the preferred types in turn.
    if (dm.getCurrentAudioDevice() == nullptr)
        error = openDefaultDevice(dm);

    if (auto* device = dm.getCurrentAudioDevice())
    {
        waitUntilDeviceRuns(dm);
        const auto numInputs = device->getInputChannelNames().size();
        const auto numOutputs = device->getOutputChannelNames().size();
        auto current = dm.getAudioDeviceSetup();

        // A device opened with its default channels (a first start) already has all of them
        // on, up to 64. Applying them again by number would close and reopen it, and with it
        // restart the JACK client's process thread, for nothing: only a device that has some
        // channel off is set up again.
        if (!allOn(current.inputChannels, numInputs) || !allOn(current.outputChannels, numOutputs))
        {
            current.useDefaultInputChannels = false;
            current.useDefaultOutputChannels = false;
            current.inputChannels.clear();
            current.outputChannels.clear();
            current.inputChannels.setRange(0, numInputs, true);
            current.outputChannels.setRange(0, numOutputs, true);
            const auto channelError = dm.setAudioDeviceSetup(current, true);
            if (channelError.isNotEmpty())
                error = channelError;
            waitUntilDeviceRuns(dm);
        }
    }

    for (const auto& midiIn : juce::MidiInput::getAvailableDevices())
        if (!dm.isMidiInputDeviceEnabled(midiIn.identifier))
            dm.setMidiInputDeviceEnabled(midiIn.identifier, true);

    dm.addMidiInputDeviceCallback({}, &engine);
    dm.addAudioCallback(&engine);
    return error;
}

} // namespace kt
