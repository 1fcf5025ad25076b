#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kt
{

/** The play head every hosted plug-in sees: the shared transport's position, tempo and time
    signature, written by the audio thread at the start of each block and read by plug-ins on
    the same thread. */
class JamPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    /** Audio thread, once per block. */
    void set(const PositionInfo& info) noexcept { position = info; }

private:
    PositionInfo position;
};

} // namespace kt
