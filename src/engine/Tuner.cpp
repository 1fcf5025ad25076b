#include "engine/Tuner.h"

#include <cmath>

namespace kt
{

Tuner::Tuner() : ring((size_t) fifoSize, 0.0f), window((size_t) windowSize, 0.0f)
{
}

void Tuner::push(const float* samples, int numSamples) noexcept
{
    const int count = juce::jmin(numSamples, fifo.getFreeSpace());
    if (count <= 0)
        return;
    int start1, size1, start2, size2;
    fifo.prepareToWrite(count, start1, size1, start2, size2);
    if (size1 > 0)
        std::copy(samples, samples + size1, ring.begin() + start1);
    if (size2 > 0)
        std::copy(samples + size1, samples + size1 + size2, ring.begin() + start2);
    fifo.finishedWrite(size1 + size2);
}

float Tuner::detect(const float* w, int size, double sampleRate)
{
    float peak = 0.0f;
    for (int i = 0; i < size; ++i)
        peak = juce::jmax(peak, std::abs(w[i]));
    if (peak < 0.005f)
        return 0.0f;

    // Half the rate: the difference function costs a quarter, and 30 … 1200 Hz still fits.
    const int half = size / 2;
    std::vector<float> x((size_t) half);
    for (int i = 0; i < half; ++i)
        x[(size_t) i] = (w[2 * i] + w[2 * i + 1]) * 0.5f;
    const double r = sampleRate * 0.5;

    const int maxLag = juce::jmin((int) (r / minFrequency), 1024);
    const int span = half - maxLag;
    if (maxLag < 1 || span < 1)
        return 0.0f;

    // Difference function and its cumulative mean normalisation.
    std::vector<double> raw((size_t) maxLag + 1, 0.0), d((size_t) maxLag + 1, 1.0);
    double runningSum = 0.0;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        double sum = 0.0;
        for (int j = 0; j < span; ++j)
        {
            const double diff = (double) x[(size_t) j] - (double) x[(size_t) (j + tau)];
            sum += diff * diff;
        }
        raw[(size_t) tau] = sum;
        runningSum += sum;
        d[(size_t) tau] = runningSum > 0.0 ? sum * tau / runningSum : 1.0;
    }

    // The first dip below the threshold, followed down to its bottom.
    int tau = -1;
    for (int t = 2; t < maxLag; ++t)
        if (d[(size_t) t] < 0.15)
        {
            tau = t;
            break;
        }
    if (tau < 0)
        return 0.0f;
    while (tau + 1 < maxLag && d[(size_t) tau + 1] < d[(size_t) tau])
        ++tau;

    // The parabola goes through the plain difference function: the normalised one is tilted by
    // its running mean, which pulls the vertex off by more than a cent at short periods.
    double refined = tau;
    if (tau > 1 && tau < maxLag - 1)
    {
        const double den = 2.0 * (2.0 * raw[(size_t) tau] - raw[(size_t) tau + 1] - raw[(size_t) tau - 1]);
        if (std::abs(den) > 1e-9)
            refined = tau + (raw[(size_t) tau + 1] - raw[(size_t) tau - 1]) / den;
    }

    // A period shorter than the range's shortest is a note above the range. It is judged by the
    // bottom of its dip, not where the dip starts: a note just below the top of the range dips
    // under the threshold a lag or two early. (Taking a later dip instead would read such a note
    // as its lower octave.)
    if (refined < r / maxFrequency)
        return 0.0f;
    return (float) (r / refined);
}

const Tuner::Reading& Tuner::analyse()
{
    while (fifo.getNumReady() > 0)
    {
        const int chunk = juce::jmin(fifo.getNumReady(), 1024);
        int start1, size1, start2, size2;
        fifo.prepareToRead(chunk, start1, size1, start2, size2);
        std::move(window.begin() + chunk, window.end(), window.begin());
        auto out = window.end() - chunk;
        out = std::copy(ring.begin() + start1, ring.begin() + start1 + size1, out);
        std::copy(ring.begin() + start2, ring.begin() + start2 + size2, out);
        fifo.finishedRead(size1 + size2);
    }

    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const float frequency = detect(window.data(), windowSize, tunerSampleRate.load());
    if (frequency > 0.0f)
    {
        const float midi = 12.0f * std::log2(frequency / referenceA.load()) + 69.0f;
        const int note = (int) std::lround(midi);
        const float cents = (midi - (float) note) * 100.0f;
        reading.hasNote = true;
        reading.noteName = names[((note % 12) + 12) % 12];
        reading.frequency = frequency;
        reading.displayCents += (cents - reading.displayCents) * 0.35f;
        reading.holdTicks = 15;
    }
    else
    {
        if (reading.holdTicks < 1)
            reading.hasNote = false;
        reading.holdTicks -= 1;
    }
    return reading;
}

} // namespace kt
