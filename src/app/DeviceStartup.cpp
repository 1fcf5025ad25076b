#include "app/DeviceStartup.h"

#include "engine/AudioEngine.h"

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

    auto xml = juce::parseXML(savedState);
    const bool usable = xml != nullptr && xml->getTagName().equalsIgnoreCase("DEVICESETUP");

    auto error = dm.initialise(AudioEngine::maxDeviceChannels, AudioEngine::maxDeviceChannels,
                               usable ? xml.get() : nullptr, true, {}, &setup);

    // The framework's own default is simply the first device type that lists a device; ours
    // prefers a running JACK server and asks for 48 kHz / 128 samples. A saved state that
    // cannot be opened any more ends up here too.
    if (!usable || dm.getCurrentAudioDevice() == nullptr)
    {
        dm.closeAudioDevice();
        error = openDefaultDevice(dm);
    }

    if (auto* device = dm.getCurrentAudioDevice())
    {
        auto current = dm.getAudioDeviceSetup();
        current.useDefaultInputChannels = false;
        current.useDefaultOutputChannels = false;
        current.inputChannels.clear();
        current.outputChannels.clear();
        current.inputChannels.setRange(0, device->getInputChannelNames().size(), true);
        current.outputChannels.setRange(0, device->getOutputChannelNames().size(), true);
        const auto channelError = dm.setAudioDeviceSetup(current, true);
        if (channelError.isNotEmpty())
            error = channelError;
    }

    for (const auto& midiIn : juce::MidiInput::getAvailableDevices())
        if (!dm.isMidiInputDeviceEnabled(midiIn.identifier))
            dm.setMidiInputDeviceEnabled(midiIn.identifier, true);

    dm.addMidiInputDeviceCallback({}, &engine);
    dm.addAudioCallback(&engine);
    return error;
}

} // namespace kt
