#pragma once

#include "net/AudioCodec.h"

#include <juce_core/juce_core.h>

namespace kt
{

/** A codec as players read it: "Opus", "PCM 16-bit", "PCM 24-bit", or "?" for a number no codec
    has (the codec byte of a received frame). */
inline juce::String codecDisplayName(int codecNumber)
{
    switch (codecNumber)
    {
    case (int) CodecType::opus:
        return "Opus";
    case (int) CodecType::pcm16:
        return "PCM 16-bit";
    case (int) CodecType::pcm24:
        return "PCM 24-bit";
    default:
        return "?";
    }
}

inline juce::String codecDisplayName(CodecType codec)
{
    return codecDisplayName((int) codec);
}

} // namespace kt
