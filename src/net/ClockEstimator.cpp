/*
 * Keeps the last 16 round trips in a ring and recomputes the mean and the fastest sample's offset
 * on each accepted pong.
 */
#include "net/ClockEstimator.h"

#include <algorithm>

namespace kt
{

bool ClockEstimator::add(int64_t t0, int64_t ts, int64_t t1) noexcept
{
    const float rtt = (float) (t1 - t0) / 1000.0f;
    if (rtt < 0.0f || rtt > (float) maxRoundTripMs)
        return false;

    const int index = count % ringSize;
    rtts[(size_t) index] = rtt;
    // The offset is the server time minus the midpoint of our send and arrival. For t0=0, t1=2000
    // and ts=10000 it is 9000 µs.
    offsets[(size_t) index] = ts - t0 - (t1 - t0) / 2;
    ++count;

    const int n = std::min(count, ringSize);
    int fastest = 0;
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        sum += rtts[(size_t) i];
        // A strict less-than keeps the lowest index among equal round trips.
        if (rtts[(size_t) i] < rtts[(size_t) fastest])
            fastest = i;
    }
    offset = offsets[(size_t) fastest];
    mean = sum / (float) n;
    return true;
}

} // namespace kt
