#pragma once

#include <array>
#include <cstdint>

namespace kt
{

/**
    Which of a bandmate's last 256 frames have arrived, by frame number, whatever way they came
    (through the server or directly): a frame that comes a second time is told apart (while a
    stream switches paths it may come both ways), and a frame that never came is counted as lost
    once the numbers have moved 64 past it. One thread (the client's receive thread) uses it.
*/
class ArrivalWindow
{
public:
    static constexpr int span = 256;
    static constexpr int lossAfter = 64; ///< frames later than this are no longer waited for
    static constexpr int jump = 2000;    ///< a larger step is a new stream, not a loss

    /** Notes frame `seq`; false when it had come already (drop it). */
    bool arrive(uint32_t seq) noexcept
    {
        if (!started)
        {
            started = true;
            newest = seq;
            checked = seq;
            bits.fill(0);
            mark(seq);
            return true;
        }
        const auto ahead = (int32_t) (seq - newest);
        if (ahead > jump || ahead < -jump)
        {
            started = false; // a new stream in this slot, or a restart: nothing was lost
            return arrive(seq);
        }
        if (ahead > 0)
        {
            for (uint32_t s = newest + 1; s != seq + 1; ++s)
                clear(s);
            newest = seq;
        }
        else if (-ahead >= span)
            return false; // too old to tell: it is of no use any more anyway
        if (isMarked(seq))
            return false;
        mark(seq);
        // frames far enough behind the newest that never came are lost
        while ((int32_t) (newest - checked) > lossAfter)
        {
            if (!isMarked(checked))
                ++lost;
            ++checked;
        }
        return true;
    }

    void reset() noexcept { started = false; }

    /** Frames that never came, counted since the window was made. */
    int lostFrames() const noexcept { return lost; }

private:
    bool isMarked(uint32_t s) const noexcept { return (bits[(s >> 6) & 3] >> (s & 63)) & 1u; }
    void mark(uint32_t s) noexcept { bits[(s >> 6) & 3] |= (uint64_t) 1 << (s & 63); }
    void clear(uint32_t s) noexcept { bits[(s >> 6) & 3] &= ~((uint64_t) 1 << (s & 63)); }

    std::array<uint64_t, span / 64> bits {};
    uint32_t newest = 0, checked = 0;
    bool started = false;
    int lost = 0;
};

} // namespace kt
