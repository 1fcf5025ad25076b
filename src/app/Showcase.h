#pragma once

#include "net/JamClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kt
{

class AudioEngine;
class MainComponent;

/**
    The two screenshot modes. "--snapshot FOLDER" builds a small demo session with a local jam
    server and two simulated bandmates, shows a 1500 × 900 main view off-screen and 2.5 s later
    writes "main.png" and "eq.png". "--showcase FOLDER" builds a fuller session (named tracks with
    built-in processors, a reverb aux, three bandmates, chat, a short recording "showcase-take.wav")
    and writes a picture of every view: the main view, each kind of strip, the band panel, the EQ
    editor, the plug-in window, the tuner, the new-track dialog, the connect sheets and each
    settings page, printing "SHOWCASE: wrote <file> (<w>x<h>)" for each. The device's first two
    inputs carry the engine's demo band meanwhile. Neither touches the player's saved session or
    settings. Message thread.
*/
class Showcase : private juce::Timer
{
public:
    enum class Kind
    {
        showcase,
        snapshot
    };

    /** Starts at once; `finished` gets the exit code (0 when every picture was written). */
    Showcase(AudioEngine& engine, const juce::PropertySet& settings, const juce::File& folder, Kind kind,
             std::function<void(int)> finished);
    ~Showcase() override;

private:
    void timerCallback() override;
    void buildSession();
    void startBand(int bandmates);
    void stopBand();
    void write(juce::Component& view, const juce::String& fileName);
    void writeAll();
    void writeSnapshot();
    void finish();

    AudioEngine& engine;
    juce::PropertySet scratchSettings; ///< a copy: nothing the views write reaches the player's file
    const juce::File folder;
    const Kind kind;
    std::function<void(int)> finished;
    std::unique_ptr<MainComponent> main;
    std::vector<std::unique_ptr<JamClient>> mates;
    std::thread feeder;
    std::atomic<bool> feeding { false };
    int step = 0;
    bool failed = false;
};

} // namespace kt
