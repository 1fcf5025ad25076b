#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kt::test
{

/** A reader of a WAV file the program wrote; null when it is missing or not a WAV file. */
inline std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(stream.release(), true));
}

} // namespace kt::test
