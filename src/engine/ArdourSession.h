#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kt
{

/**
    A session document that Ardour (7 and later) opens with every file of a multitrack recording
    on a track of its own, each region where it lies on the recording's timeline. The files stay
    where they are: the session names them by their full paths.
*/
class ArdourSession
{
public:
    struct Track
    {
        juce::String name;
        juce::File file;
        int channels = 1;
        int64_t position = 0; ///< samples from the start of the recording
        int64_t length = 0;   ///< samples
        bool muted = false;   ///< the mix: there for reference, not to play along
    };

    /** The document for a session of that name and rate. */
    static juce::String create(const juce::String& name, double sampleRate, const std::vector<Track>& tracks);

    /** Writes it next to the files (through a temporary file, so that a crash leaves the last
        whole one). Returns whether it was written. */
    static bool write(const juce::File& file, double sampleRate, const std::vector<Track>& tracks);
};

} // namespace kt
