/*
 * Builds the four aux strips once, with fixed ids, and answers three questions by looking at both
 * the local tracks and the bandmate strips: whether a bus is used, which bus is free, and how to
 * free one. A bus counts as used when a send from a local track or a connected bandmate points at
 * it, or when one of its insert slots holds a plug-in. findFree also counts sends from
 * disconnected bandmates. remove clears every send to the bus before resetting its strip.
 */
#include "engine/AuxBuses.h"

namespace kt
{
namespace
{
// Compares each of the strip's sends with the bus; a send set to -1 never matches a valid bus.
bool sendsTo(const ChannelStrip& s, int bus)
{
    for (const auto& send : s.sends)
        if (send.bus.load() == bus)
            return true;
    return false;
}
} // namespace

AuxBuses::AuxBuses(const TrackList& t, const Bandmates& b) : tracks(t), bandmates(b)
{
    for (int k = 0; k < StripIds::numAux; ++k)
    {
        auto& aux = strips[(size_t) k];
        aux = std::make_unique<ChannelStrip>(StripKind::Aux, StripIds::firstAux + k);
        aux->name = "Aux " + juce::String(k + 1);
        aux->colour = 0xff6a8fb5;
        aux->icon = "aux";
    }
}

ChannelStrip* AuxBuses::find(int id) const noexcept
{
    const int bus = id - StripIds::firstAux;
    // Ids outside the aux range give a negative or too-large bus, so the lookup returns nullptr.
    return juce::isPositiveAndBelow(bus, StripIds::numAux) ? strips[(size_t) bus].get() : nullptr;
}

bool AuxBuses::isInUse(int bus) const
{
    if (!juce::isPositiveAndBelow(bus, StripIds::numAux))
        return false;
    for (auto& s : tracks.items())
        if (sendsTo(*s, bus))
            return true;
    for (int i = 0; i < StripIds::numRemote; ++i)
        if (bandmates.isSlotInUse(i) && sendsTo(bandmates.getStrip(i), bus))
            return true;
    for (int i = 0; i < ChannelStrip::numInserts; ++i)
        if (auto* slot = strips[(size_t) bus]->getSlot(i); slot != nullptr && slot->processor != nullptr)
            return true;
    return false;
}

int AuxBuses::findFree() const
{
    for (int k = 0; k < StripIds::numAux; ++k)
    {
        bool remoteSends = false;
        // Unlike isInUse, every bandmate slot is checked here, used or not, so a bus that a
        // departed bandmate's remembered send still points at is not handed out.
        for (int i = 0; i < StripIds::numRemote; ++i)
            remoteSends = remoteSends || sendsTo(bandmates.getStrip(i), k);
        if (!isInUse(k) && !remoteSends)
            return k;
    }
    return -1;
}

void AuxBuses::remove(int bus, TrackList& trackList, Bandmates& band)
{
    if (!juce::isPositiveAndBelow(bus, StripIds::numAux))
        return;

    // Only sends to this bus are set to -1; sends to other buses are kept.
    auto clearSendsTo = [bus](ChannelStrip& s)
    {
        for (auto& send : s.sends)
            if (send.bus.load() == bus)
                send.bus = -1;
    };
    for (auto& s : trackList.items())
        clearSendsTo(*s);
    for (int i = 0; i < StripIds::numRemote; ++i)
        clearSendsTo(band.getStrip(i));

    auto& aux = *strips[(size_t) bus];
    aux.clearAllPlugins();
    aux.eq.setParams(ChannelEQ::Params());
    // The name comes from the bus number plus one, so bus 0 becomes "Aux 1".
    aux.name = "Aux " + juce::String(bus + 1);
    aux.vol = 0.0f;
    aux.pan = 0.0f;
    aux.mute = false;
    aux.solo = false;
    aux.output = true;
    aux.toBand = false;
}

} // namespace kt
