#include "ImpairmentSchedule.h"

#include <algorithm>
#include <cmath>

namespace kt::netsim
{

ImpairmentSchedule::ImpairmentSchedule(const ImpairmentConfig& c) : config(c), rng(c.seed)
{
}

Decision ImpairmentSchedule::next(double sendTimeMs)
{
    Decision d;

    // Every random draw happens for every datagram, so that one setting does not shift the
    // random sequence of another.
    const double lossDraw = chance();
    const double burstDraw = chance();
    const double jitterDraw = chance();
    const double reorderDraw = chance();
    const double duplicateDraw = chance();
    const double duplicateJitterDraw = chance();

    if (burstLeft > 0)
    {
        --burstLeft;
        d.drop = true;
    }
    else if (config.burstLength > 0 && burstDraw < config.burstChance)
    {
        burstLeft = config.burstLength - 1;
        d.drop = true;
    }
    else if (lossDraw < config.lossChance)
    {
        d.drop = true;
    }

    double delay = config.delayMs + (2.0 * jitterDraw - 1.0) * config.jitterMs;
    if (config.spikeEveryMs > 0.0 && config.spikeMs > 0.0)
    {
        const double intoPeriod = std::fmod(sendTimeMs, config.spikeEveryMs);
        if (intoPeriod < config.spikeMs)
            delay += config.spikeMs - intoPeriod; // held until the stall ends
    }
    delay = std::max(delay, 0.0);

    // Without a deliberate reordering the network keeps the order: a datagram cannot overtake
    // the one before it.
    double arrival = sendTimeMs + delay;
    if (reorderDraw < config.reorderChance)
        arrival += config.reorderMs;
    else
        arrival = std::max(arrival, lastArrivalMs);
    if (!d.drop && reorderDraw >= config.reorderChance)
        lastArrivalMs = arrival;

    d.delayMs = arrival - sendTimeMs;
    d.duplicate = !d.drop && duplicateDraw < config.duplicateChance;
    d.duplicateDelayMs = d.delayMs + duplicateJitterDraw * std::max(config.jitterMs, 1.0);
    return d;
}

} // namespace kt::netsim
