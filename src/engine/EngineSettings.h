#pragma once

#include "base/SettingKeys.h"
#include "net/AudioCodec.h"

#include <juce_data_structures/juce_data_structures.h>

namespace kt
{

/** The engine's values from the settings file, as the engine reads them when it is built. */
struct EngineSettings
{
    bool lowLatencyMode = false;
    float lowLatencyLimitMs = 5.0f; ///< milliseconds, never negative
    bool metronomeOn = true;
    float metronomeLevel = -6.0f;  ///< dB
    int metronomeSound = 0;        ///< 0 beep, 1 woodblock, 2 hi-hat tick
    int outputPair = 0;            ///< Stereo Out on device outputs 2p and 2p + 1, never negative
    bool recordEachPlayer = false; ///< a recording puts every player on a file of their own
    bool bandmateOutputs = false;  ///< with JACK, each bandmate on an output pair of their own

    /** Reads them with their defaults, clamped to what the engine can use. */
    static EngineSettings read(const juce::PropertySet& props);
};

/** The outgoing network stream (the encoder's settings) and the bandmates' extra jitter-buffer
    depth. */
struct NetworkSettings
{
    EncoderSettings encoder;
    int jitterSafety = 1;        ///< extra frames of jitter-buffer depth, 0 to 16
    bool sendPrevious = true;    ///< each frame also carries the previous one (to those who ask)
    bool connectDirectly = true; ///< streams go directly between bandmates where they can

    static constexpr int maxJitterSafety = 16;

    /** Reads them with their defaults: a codec number that is not one of the three is Opus, the
        jitter safety is clamped to 0 … 16. */
    static NetworkSettings read(const juce::PropertySet& props);
};

/**
    The folders the engine reads and writes, handed to it by the application: the application-data
    folder (the session, the plug-in list), the user-music folder (channel-strip settings) and the
    recordings folder. The engine creates a folder again when it writes there and it is missing.
*/
struct EngineFolders
{
    juce::File appData;
    juce::File music;
    juce::File recordings;
};

} // namespace kt
