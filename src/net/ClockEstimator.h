#pragma once

#include <array>
#include <cstdint>

namespace kt
{

/**
    Round-trip times and the offset between the server's clock and ours, from ping/pong pairs:
    the mean of the last 16 round trips, and the offset measured by the fastest of them (the
    first one on ties), whose two legs are most likely to be equal.
*/
class ClockEstimator
{
public:
    static constexpr int ringSize = 16;
    static constexpr double maxRoundTripMs = 5000.0;

    /** One pong: t0 our send time, ts the server's time, t1 our arrival time (µs). False when
        the round trip is negative or longer than five seconds (the pong is ignored). */
    bool add(int64_t t0, int64_t ts, int64_t t1) noexcept;

    void reset() noexcept { count = 0; }

    bool valid() const noexcept { return count > 0; }
    float meanRoundTripMs() const noexcept { return mean; }
    int64_t offsetUs() const noexcept { return offset; }

private:
    std::array<float, ringSize> rtts {};
    std::array<int64_t, ringSize> offsets {};
    int count = 0;
    float mean = 0.0f;
    int64_t offset = 0;
};

} // namespace kt
