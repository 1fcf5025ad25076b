#pragma once

#include <cstdint>
#include <random>

namespace kt::netsim
{

/** What the simulated network does to datagrams; all times in milliseconds. */
struct ImpairmentConfig
{
    uint64_t seed = 1;
    double delayMs = 0.0;      ///< fixed one-way delay
    double jitterMs = 0.0;     ///< uniform extra delay of 0 … 2 × jitter, around the fixed delay ± jitter
    double spikeEveryMs = 0.0; ///< a stall starts every so many ms of send time (0: none)
    double spikeMs = 0.0;      ///< how long a stall lasts: datagrams sent in it leave at its end
    double reorderChance = 0.0; ///< chance a datagram is held back by reorderMs
    double reorderMs = 0.0;
    double duplicateChance = 0.0; ///< chance a datagram arrives twice
    double lossChance = 0.0;      ///< chance a datagram is lost at random
    double burstChance = 0.0;     ///< chance a burst of losses starts at a datagram
    int burstLength = 0;          ///< datagrams lost in a burst
};

/** The fate of one datagram. */
struct Decision
{
    bool drop = false;
    double delayMs = 0.0; ///< from its send time to its arrival
    bool duplicate = false;
    double duplicateDelayMs = 0.0; ///< the copy's delay
};

/**
    A seeded, repeatable schedule of network impairments: the same configuration gives the same
    decisions for the same sequence of send times, so a relay on real sockets and an offline
    simulation see the same network.
*/
class ImpairmentSchedule
{
public:
    explicit ImpairmentSchedule(const ImpairmentConfig& config);

    /** The fate of the next datagram, sent at sendTimeMs (non-decreasing). */
    Decision next(double sendTimeMs);

    const ImpairmentConfig& getConfig() const noexcept { return config; }

private:
    double chance() { return unit(rng); }

    ImpairmentConfig config;
    std::mt19937_64 rng;
    std::uniform_real_distribution<double> unit { 0.0, 1.0 };
    int burstLeft = 0;
    double lastArrivalMs = -1e300;
};

} // namespace kt::netsim
