#pragma once

#include <juce_core/juce_core.h>

namespace kt
{

class AudioEngine;

/**
    Opens the audio and MIDI devices for the engine at start-up and registers the engine as their
    callback.

    The saved device state (the "audioDeviceState" setting) is restored when it is a DEVICESETUP
    element; otherwise, or when it does not open, the default device is opened at 48000 Hz with
    blocks of 128 samples: a running JACK server first (the low-latency path on Linux), then
    ALSA's default device. With no device at all the engine is still registered and the program
    runs without audio. Every input and output channel of the device is enabled, and every MIDI
    input. Message thread.
*/
class DeviceStartup
{
public:
    static constexpr double preferredSampleRate = 48000.0;
    static constexpr int preferredBlockSize = 128;

    /** Returns the device manager's last error text (empty when a device opened cleanly). */
    static juce::String open(AudioEngine& engine, const juce::String& savedState);
};

} // namespace kt
