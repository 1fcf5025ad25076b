#include "engine/TrackList.h"

#include <algorithm>

namespace kt
{

ChannelStrip* TrackList::add(std::unique_ptr<ChannelStrip> strip)
{
    auto* raw = strip.get();
    if (strips.size() < strips.capacity())
    {
        const juce::SpinLock::ScopedLockType sl(lock);
        strips.push_back(std::move(strip));
        return raw;
    }

    // The list must grow: build the larger list first, swap it in under the lock (moving pointers
    // only), and free the old storage after the lock.
    std::vector<std::unique_ptr<ChannelStrip>> grown;
    grown.reserve(strips.size() * 2 + 4);
    {
        const juce::SpinLock::ScopedLockType sl(lock);
        for (auto& s : strips)
            grown.push_back(std::move(s));
        grown.push_back(std::move(strip));
        std::swap(grown, strips);
    }
    return raw;
}

std::unique_ptr<ChannelStrip> TrackList::take(int id)
{
    std::unique_ptr<ChannelStrip> taken;
    const juce::SpinLock::ScopedLockType sl(lock);
    auto it = std::find_if(strips.begin(), strips.end(), [id](const auto& s) { return s->id == id; });
    if (it != strips.end())
    {
        taken = std::move(*it);
        strips.erase(it);
    }
    return taken;
}

ChannelStrip* TrackList::find(int id) const noexcept
{
    for (auto& s : strips)
        if (s->id == id)
            return s.get();
    return nullptr;
}

std::vector<ChannelStrip*> TrackList::getAll() const
{
    std::vector<ChannelStrip*> result;
    result.reserve(strips.size());
    for (auto& s : strips)
        result.push_back(s.get());
    return result;
}

} // namespace kt
