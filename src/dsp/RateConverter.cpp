#include "dsp/RateConverter.h"

#include <zita-resampler/vresampler.h>

#include <algorithm>

namespace kt
{
namespace
{
/// A change of ratio reaches its new value over about this many output samples.
constexpr double glideSamples = 100.0;
} // namespace

RateConverter::RateConverter() = default;
RateConverter::~RateConverter() = default;

bool RateConverter::prepare(int channelCount, double inRate, double outRate)
{
    resampler.reset();
    channels = std::clamp(channelCount, 1, 2);
    inputRate = inRate;
    outputRate = outRate;
    if (!(inRate > 0.0) || !(outRate > 0.0))
        return false;
    auto made = std::make_unique<VResampler>();
    if (made->setup(outRate / inRate, (unsigned) channels, (unsigned) halfLength) != 0)
        return false;
    made->set_rrfilt(glideSamples);
    resampler = std::move(made);
    clear();
    return true;
}

void RateConverter::setCorrection(double correction) noexcept
{
    if (resampler != nullptr)
        resampler->set_rratio(1.0 / (1.0 + std::clamp(correction, -0.05, 0.05)));
}

void RateConverter::clear() noexcept
{
    if (resampler == nullptr)
        return;
    resampler->reset();
    // The filter starts full of silence, half its length ahead of the first output: the stream's
    // first sample comes out after the delay every later one has, not earlier.
    resampler->inp_count = (unsigned) resampler->inpsize() / 2 - 1;
    resampler->inp_data = nullptr;
    resampler->out_count = 1u << 20;
    resampler->out_data = nullptr;
    resampler->process();
}

RateConverter::Result RateConverter::process(const float* in, int inCount, float* out, int outCount) noexcept
{
    if (resampler == nullptr || inCount < 0 || outCount < 0)
        return {};
    resampler->inp_count = (unsigned) inCount;
    resampler->inp_data = const_cast<float*>(in); // read only: the resampler never writes its input
    resampler->out_count = (unsigned) outCount;
    resampler->out_data = out;
    resampler->process();
    return { inCount - (int) resampler->inp_count, outCount - (int) resampler->out_count };
}

double RateConverter::delayMs() const noexcept
{
    return resampler != nullptr ? resampler->inpdist() * 1000.0 / inputRate : 0.0;
}

} // namespace kt
