#pragma once

#include "engine/BandmatePlayout.h"
#include "engine/ChannelStrip.h"

#include <array>
#include <map>
#include <memory>

namespace kt
{

class JamClient;

/**
    The bandmates in the mixer: sixteen strips, one for each slot of the jam client, that live as
    long as the engine and are handed to whoever joins; the mix a player gave each bandmate,
    remembered by name for when they come back; and the delay estimate from a bandmate's
    instrument to the player's ears.

    The message thread follows the band (sync()); the audio thread fills the strips of connected
    bandmates from their jitter buffers, each through a play-out that resamples the 48 kHz stream to
    the device's rate at a ratio following the bandmate's clock.
*/
class Bandmates
{
public:
    /** A player's own mix of one bandmate, remembered by the bandmate's name. */
    struct RemoteMix
    {
        float vol = 0.0f, pan = 0.0f;
        bool mute = false;
        struct Send
        {
            int bus = -1;
            float level = -10.0f;
            bool pre = false;
        };
        std::array<Send, ChannelStrip::numSends> sends;
    };

    explicit Bandmates(JamClient& client);

    /** Strip i (0 … 15). */
    ChannelStrip& getStrip(int index) const { return *strips[(size_t) index]; }

    /** The bandmate strip with that id, or nothing. */
    ChannelStrip* find(int id) const noexcept;

    /** Brings the strips in line with the client's bandmates: a strip taken over by another
        bandmate remembers the old one's mix and takes the new one's (or the defaults). Returns
        whether a strip changed hands. Message thread. */
    bool sync();

    /** The remembered mixes, by bandmate name. Message thread. */
    const std::map<juce::String, RemoteMix>& getRememberedMixes() const noexcept { return remembered; }

    /** The remembered mixes with the bandmates present now as heard now (what a session keeps). */
    std::map<juce::String, RemoteMix> getMixesToSave() const;

    /** Remembers a mix for a bandmate (a session being restored). Message thread. */
    void remember(const juce::String& name, const RemoteMix& mix) { remembered[name] = mix; }

    /** Whether slot i carries a connected bandmate. Any thread. */
    bool isSlotInUse(int index) const noexcept;

    /** Estimated one-way delay in ms from the bandmate in that slot to the player's ears: the
        jitter buffer and one frame of packetising, the network (half the direct path's round trip
        when the bandmate's audio comes directly, else half of both round trips to the server), the
        bandmate's input side, Opus's look-ahead and the player's own output (`ownOutputMs`).
        0 for a free slot. Message thread. */
    double estimateLatencyFromPeerMs(int slot, double ownOutputMs) const;

    /** The terms of that estimate, in ms: the bandmate's device (half their reported latency),
        the network (half the direct round trip, or of the two to the server), the jitter buffer (what
        it holds plus one frame), the codec (2.5 for Opus), the resampler that follows their clock
        and converts to this player's device rate, and this player's output. They add up to the
        estimate. */
    struct LatencyParts
    {
        double theirDevice = 0.0, network = 0.0, jitterBuffer = 0.0, codec = 0.0, resampler = 0.0,
               yourDevice = 0.0;
        double total() const noexcept
        {
            return theirDevice + network + jitterBuffer + codec + resampler + yourDevice;
        }
    };
    LatencyParts latencyPartsFromPeer(int slot, double ownOutputMs) const;

    /** Sets the play-outs up for a device rate and blocks of up to maxBlock samples (the device's
        start, no audio running; allocates). */
    void prepare(double deviceRate, int maxBlock);

    /** Audio thread, at the start of a block: which slots play this block. */
    void beginBlock(bool connected) noexcept;
    bool isActive(int index) const noexcept { return active[(size_t) index]; }

    /** Audio thread: strip i's buffer gets the bandmate's next n samples at the device's rate. */
    void fill(int index, int numSamples) noexcept;

    /** The play-out of slot i (its statistics: the sender's clock, the resampler's delay and
        cost). */
    const BandmatePlayout& getPlayout(int index) const noexcept { return playouts[(size_t) index]; }

private:
    static RemoteMix mixOf(const ChannelStrip& strip);
    static void applyMix(ChannelStrip& strip, const RemoteMix& mix);

    JamClient& client;
    std::array<std::unique_ptr<ChannelStrip>, StripIds::numRemote> strips;
    std::map<juce::String, RemoteMix> remembered;
    std::array<bool, StripIds::numRemote> active {}; ///< audio thread, per block
    std::array<BandmatePlayout, StripIds::numRemote> playouts;
};

} // namespace kt
