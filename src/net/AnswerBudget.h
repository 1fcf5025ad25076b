#pragma once

#include <cstdint>
#include <memory>

namespace kt
{

/**
    How many handshake answers (Challenges and the refusals a Hello can get) the jam server sends
    to one address: a bucket of `burst` answers per address that refills at `perSecond`. A flood
    of Hellos from one address, however many ports it uses, gets a few answers and is then read
    and dropped without a reply, which costs the server a fraction of what answering does, so it
    keeps up with the flood and a player at another address still finds room in the socket's
    queue and gets in. It also keeps the server from answering a forged source address with more
    datagrams than it was sent.

    The table is made once and never grows: 4096 addresses in sets of four; an address not in its
    set takes the place of the one heard from longest ago, with a full bucket. A flood spread over
    more addresses than that is answered as it would be without a budget.
*/
class AnswerBudget
{
public:
    static constexpr int burst = 64;
    static constexpr double perSecond = 20.0;

    AnswerBudget();

    /** True when `address` may get an answer now; takes one from its bucket. */
    bool take(uint32_t address, double nowMs) noexcept;

    /** Every address starts again with a full bucket. */
    void clear() noexcept;

private:
    struct Entry
    {
        uint32_t address = 0;
        bool used = false;
        float tokens = 0.0f;
        double lastMs = 0.0;
    };

    static constexpr int ways = 4;
    static constexpr int sets = 1024;

    std::unique_ptr<Entry[]> entries;
    uint64_t salt;
};

} // namespace kt
