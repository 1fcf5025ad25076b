#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <functional>

namespace kt
{

class AudioEngine;
class PluginHost;

/**
    The plug-in test ("--test-plugin NAME"): finds an LV2, then VST3, plug-in by name, loads it
    into a new track on the running audio device, plays a chord into it and reports whether it
    made sound. Asynchronous: it ends in a load completion and timers on the message thread.
*/
class PluginTest
{
public:
    /** The process's return values. */
    static constexpr int producedAudio = 0, notFound = 1, silent = 2, loadFailed = 4;

    /** The chosen plug-in among those whose name contains `name` (ignoring case): an instrument
        beats an effect, and an exact name (ignoring case) beats a partial one. `report` gets
        the candidate lines. */
    static std::optional<juce::PluginDescription>
    find(PluginHost& host, const juce::String& name, const std::function<void(const juce::String&)>& report);

    /** Runs the test; `done` gets the return value once it is over (the application quits). */
    static void run(AudioEngine& engine, const juce::String& name, std::FILE* out,
                    std::function<void(int returnValue)> done);
};

/** Runs the plug-in test on the application's engine, sets the process's return value and asks
    the application to quit when it is over. */
void runPluginTest(AudioEngine& engine, const juce::String& name);

} // namespace kt
