#pragma once

#include "net/AudioCodec.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace kt
{

class AudioEngine;

/**
    What a player's stream costs the internet connection, as Preferences and the host dialog say
    it: one stream's rate, what hosting a band takes, and how the player's stream leaves now.
    Message thread.
*/
namespace UploadEstimate
{
/** The upload of one stream in kbit/s, with the IP, UDP and frame headers (352 bits a packet),
    or nothing for a frame the network can't carry; `withPrevious`: each frame also carries the
    one before (what a bandmate that lost packets asks for). */
std::optional<int> streamKbps(CodecType codec, int channels, int frameSamples, int opusBitrate,
                              bool withPrevious = false);

/** "850 kbit/s", or "1.3 Mbit/s" from 1000 kbit/s up. */
juce::String rateText(double kbps);

/** What hosting a band of `players` takes of the host's upload, at `streamKbps` a stream: the
    host's own stream to each bandmate when everybody connects directly, and every stream to
    every other player when all of them go through the host's server. */
juce::String bandNeeds(int players, int streamKbps);

/** How the player's stream leaves now, and what the hosted server sends on, while connected; an
    empty text otherwise. */
juce::String connectedNow(const AudioEngine& engine, int streamKbps);
} // namespace UploadEstimate

} // namespace kt
