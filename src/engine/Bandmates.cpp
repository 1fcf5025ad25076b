/*
 * Keeps one remote channel strip per bandmate slot and ties it to the client's peer list. When a
 * different player takes a slot, sync() stores the leaving player's volume, pan, mute and sends
 * under their name and restores any mix remembered for the newcomer. On the audio side, prepare()
 * sets up one playout per slot, beginBlock() records which slots are active, and fill() renders a
 * slot's jitter buffer into its strip's buffer. It also breaks down the estimated latency from a
 * bandmate.
 */
#include "engine/Bandmates.h"

#include "net/JamClient.h"

#include <algorithm>

namespace kt
{
namespace
{
// Strips start out named "Player N", and such names are never stored as mixes. The same holds for
// any real player's name that begins this way.
bool isPlaceholderName(const juce::String& name)
{
    return name.startsWith("Player ");
}
} // namespace

Bandmates::Bandmates(JamClient& c) : client(c)
{
    for (int i = 0; i < StripIds::numRemote; ++i)
    {
        auto& strip = strips[(size_t) i];
        strip = std::make_unique<ChannelStrip>(StripKind::Remote, StripIds::firstRemote + i);
        strip->name = "Player " + juce::String(i + 1);
    }
}

ChannelStrip* Bandmates::find(int id) const noexcept
{
    // Strip ids run from firstRemote, so firstRemote + 2 maps to index 2. Any id outside the
    // remote range gives nullptr.
    const int index = id - StripIds::firstRemote;
    return juce::isPositiveAndBelow(index, StripIds::numRemote) ? strips[(size_t) index].get() : nullptr;
}

Bandmates::RemoteMix Bandmates::mixOf(const ChannelStrip& strip)
{
    RemoteMix mix;
    mix.vol = strip.vol.load();
    mix.pan = strip.pan.load();
    mix.mute = strip.mute.load();
    for (int k = 0; k < ChannelStrip::numSends; ++k)
        mix.sends[(size_t) k] = { strip.sends[(size_t) k].bus.load(), strip.sends[(size_t) k].level.load(),
                                  strip.sends[(size_t) k].pre.load() };
    return mix;
}

void Bandmates::applyMix(ChannelStrip& strip, const RemoteMix& mix)
{
    strip.vol = mix.vol;
    strip.pan = mix.pan;
    strip.mute = mix.mute;
    for (int k = 0; k < ChannelStrip::numSends; ++k)
    {
        strip.sends[(size_t) k].bus = mix.sends[(size_t) k].bus;
        strip.sends[(size_t) k].level = mix.sends[(size_t) k].level;
        strip.sends[(size_t) k].pre = mix.sends[(size_t) k].pre;
    }
}

bool Bandmates::sync()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto peers = client.getPeers();
    bool changed = false;
    // A peer whose slot is out of range is ignored. If several peers report the same slot, the
    // last one wins.
    for (int j = 0; j < StripIds::numRemote; ++j)
    {
        auto& strip = *strips[(size_t) j];
        juce::String newName, newInstrument;
        for (const auto& p : peers)
            if (p.slot == j)
            {
                newName = p.name;
                newInstrument = p.instrument;
            }

        // An empty slot keeps its previous name and mix. Only a new player or instrument changes
        // the strip.
        if (newName.isEmpty() || (newName == strip.name && newInstrument == strip.icon))
            continue;

        // The strip passes to another bandmate: keep the old one's mix under their name.
        if (strip.name.isNotEmpty() && !isPlaceholderName(strip.name))
            remembered[strip.name] = mixOf(strip);

        strip.name = newName;
        strip.icon = newInstrument;
        // The colour index is offset by 3 from the slot index.
        strip.colour = ChannelStrip::defaultColour(j + 3);

        const auto found = remembered.find(newName);
        // A player with no remembered mix gets a default-constructed RemoteMix.
        applyMix(strip, found != remembered.end() ? found->second : RemoteMix {});
        changed = true;
    }
    return changed;
}

std::map<juce::String, Bandmates::RemoteMix> Bandmates::getMixesToSave() const
{
    // The mixes of players now on strips override their remembered entries.
    auto mixes = remembered;
    for (const auto& strip : strips)
        if (!isPlaceholderName(strip->name))
            mixes[strip->name] = mixOf(*strip);
    return mixes;
}

bool Bandmates::isSlotInUse(int index) const noexcept
{
    return juce::isPositiveAndBelow(index, StripIds::numRemote)
           && client.getState() == JamClient::State::Connected && client.getSlotId(index) >= 0;
}

double Bandmates::estimateLatencyFromPeerMs(int slot, double ownOutputMs) const
{
    return latencyPartsFromPeer(slot, ownOutputMs).total();
}

Bandmates::LatencyParts Bandmates::latencyPartsFromPeer(int slot, double ownOutputMs) const
{
    LatencyParts parts;
    if (!juce::isPositiveAndBelow(slot, StripIds::numRemote))
        return parts;
    const auto peers = client.getPeers();
    const auto peer =
        std::find_if(peers.begin(), peers.end(), [slot](const auto& p) { return p.slot == slot; });
    if (peer == peers.end())
        return parts;

    const auto& buffer = client.getJitterBuffer(slot);
    const double frameMs = buffer.getFrameSamples() * 1000.0 / 48000.0;
    // The buffer's level in frames plus one frame. With 240-sample frames at 48 kHz (5 ms) and a
    // level of 2, this gives 15 ms.
    parts.jitterBuffer = frameMs * buffer.level.load() + frameMs;
    // half the round trip of the way the bandmate's audio comes: directly, or through the server
    const float direct = client.slotDirectRoundTripMs(slot);
    // The direct round trip is used only when the slot goes direct and that value is not negative.
    parts.network = client.slotIsDirect(slot) && direct >= 0.0f
                        ? 0.5 * direct
                        : 0.5 * (client.meanRttMs.load() + peer->pingMs);
    parts.theirDevice = 0.5 * peer->latencyMs;
    // Opus adds 2.5 ms, and any other codec adds nothing.
    parts.codec = buffer.getLastCodec() == Codec::opus ? 2.5 : 0.0;
    parts.resampler = playouts[(size_t) slot].resamplerMs.load();
    parts.yourDevice = ownOutputMs;
    return parts;
}

void Bandmates::beginBlock(bool connected) noexcept
{
    // Nothing is active while disconnected, and a slot also needs an id to be active.
    for (int i = 0; i < StripIds::numRemote; ++i)
        active[(size_t) i] = connected && client.getSlotId(i) >= 0;
}

void Bandmates::prepare(double deviceRate, int maxBlock)
{
    for (auto& p : playouts)
        p.prepare(deviceRate, maxBlock);
}

void Bandmates::fill(int index, int n) noexcept
{
    auto& buffer = strips[(size_t) index]->buffer;
    playouts[(size_t) index].render(client.getJitterBuffer(index), buffer.getWritePointer(0),
                                    buffer.getWritePointer(1), n);
}

} // namespace kt
