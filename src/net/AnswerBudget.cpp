#include "net/AnswerBudget.h"

#include "net/ChallengeNonce.h"

#include <algorithm>
#include <cstring>

namespace kt
{

AnswerBudget::AnswerBudget() : entries(std::make_unique<Entry[]>((size_t) (sets * ways)))
{
    // A salt of the server's own, so that nobody can pick addresses that all fall into one set
    // and push a bandmate's address out of it.
    const auto secret = ChallengeNonce::freshSecret();
    std::memcpy(&salt, secret.data(), sizeof salt);
}

void AnswerBudget::clear() noexcept
{
    std::fill(entries.get(), entries.get() + sets * ways, Entry {});
}

bool AnswerBudget::take(uint32_t address, double nowMs) noexcept
{
    uint64_t h = ((uint64_t) address ^ salt) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    Entry* set = entries.get() + (size_t) (h % sets) * ways;

    Entry* entry = nullptr;
    for (int i = 0; i < ways && entry == nullptr; ++i)
        if (set[i].used && set[i].address == address)
            entry = &set[i];

    if (entry == nullptr)
    {
        entry = std::min_element(set, set + ways,
                                 [](const Entry& a, const Entry& b)
                                 { return (a.used ? a.lastMs : -1.0) < (b.used ? b.lastMs : -1.0); });
        *entry = { address, true, (float) burst, nowMs };
    }
    else
    {
        // a clock that went back (a restarted test clock) refills nothing and takes nothing away
        const double elapsedS = std::max(0.0, nowMs - entry->lastMs) * 0.001;
        entry->tokens = (float) std::min((double) burst, entry->tokens + elapsedS * perSecond);
        entry->lastMs = nowMs;
    }

    if (entry->tokens < 1.0f)
        return false;
    entry->tokens -= 1.0f;
    return true;
}

} // namespace kt
