#pragma once

#include "engine/Bandmates.h"
#include "engine/TrackList.h"

#include <array>
#include <memory>

namespace kt
{

/**
    The four aux buses: their return strips (which live as long as the engine) and the rules of
    who uses a bus. A bus is in use while a local track or a connected bandmate sends to it, or
    while its strip holds a plug-in. Message thread.
*/
class AuxBuses
{
public:
    using Strips = std::array<std::unique_ptr<ChannelStrip>, StripIds::numAux>;

    AuxBuses(const TrackList& tracks, const Bandmates& bandmates);

    /** Aux strip k (0 … 3). */
    ChannelStrip& get(int bus) const { return *strips[(size_t) bus]; }

    /** The aux strip with that id, or nothing. */
    ChannelStrip* find(int id) const noexcept;

    /** The strips, for the mix graph and for walking all four. */
    const Strips& getStrips() const noexcept { return strips; }

    /** Whether anything uses bus k: a send from a local track or a connected bandmate, or a plug-in
        on the aux strip. */
    bool isInUse(int bus) const;

    /** The lowest bus nothing uses (not even a disconnected bandmate's send), or −1. */
    int findFree() const;

    /** Frees bus k: every send to it is cleared and the aux strip goes back to its defaults
        ("Aux k+1", plug-ins unloaded, EQ off, 0 dB, centre, only me). */
    void remove(int bus, TrackList& tracks, Bandmates& bandmates);

private:
    const TrackList& tracks;
    const Bandmates& bandmates;
    Strips strips;
};

} // namespace kt
