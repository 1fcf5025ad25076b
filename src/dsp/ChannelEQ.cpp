/*
 * Implements a multi-band channel equaliser as a cascade of second-order sections. Low and high
 * cuts are built from up to several Butterworth sections, and the other bands are single shelf or
 * peak filters. A parameter change on a control thread computes new coefficients and leaves them
 * in a pending slot under a spin lock. The audio thread copies them in at the start of a block,
 * but only when it can take the lock without waiting. prepare sets both coefficient sets and
 * clears filter memory for a new rate. The curve functions evaluate the same coefficients at a
 * fixed curve sample rate for display.
 */
#include "dsp/ChannelEQ.h"

#include <complex>

namespace kt
{
namespace
{
// Per-band starting values; the array's order fixes which index is a cut, a shelf or a peak.
struct BandDefault
{
    const char* name;
    float frequency, q;
    int slope;
};

constexpr BandDefault bandDefaults[ChannelEQ::numBands] = {
    { "Low Cut", 80.0f, 0.71f, 24 },      { "Low Shelf", 100.0f, 0.8f, 12 },
    { "Low Mid", 250.0f, 1.1f, 12 },      { "Mid", 800.0f, 1.1f, 12 },
    { "High Mid", 2000.0f, 1.1f, 12 },    { "Presence", 5000.0f, 1.1f, 12 },
    { "High Shelf", 10000.0f, 0.8f, 12 }, { "High Cut", 17000.0f, 0.71f, 12 },
};

// Band indices with special filter shapes; every other index is a peaking band.
constexpr int lowCut = 0, lowShelf = 1, highShelf = 6, highCut = 7;
// Lower bound on Q, so the alpha division never sees zero or a negative Q.
constexpr double minQ = 0.05;
// Q of a single Butterworth section. The last cut section's Q is scaled by band.q relative to it,
// so a band Q of 0.7071 leaves the cascade maximally flat.
constexpr double butterworthSingleQ = 0.7071;

// Divides by a0, so the filter runs with an implied a0 of 1 and stores only five coefficients;
// sections built this way start active.
ChannelEQ::Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2)
{
    ChannelEQ::Biquad s;
    s.b0 = b0 / a0;
    s.b1 = b1 / a0;
    s.b2 = b2 / a0;
    s.a1 = a1 / a0;
    s.a2 = a2 / a0;
    s.active = true;
    return s;
}
} // namespace

ChannelEQ::Params::Params()
{
    // Every band starts off, at 0 dB, with its default frequency, Q and slope.
    for (int i = 0; i < numBands; ++i)
    {
        auto& b = bands[(size_t) i];
        b.on = false;
        b.frequency = bandDefaults[i].frequency;
        b.gain = 0.0f;
        b.q = bandDefaults[i].q;
        b.slope = bandDefaults[i].slope;
    }
}

ChannelEQ::ChannelEQ()
{
    // Installed as current directly, so the first block needs no handover.
    pending = computeCoeffs(params, sampleRate.load());
    current = pending;
}

juce::String ChannelEQ::bandName(int band)
{
    // An index outside the bands gives an empty string.
    return juce::isPositiveAndBelow(band, numBands) ? juce::String(bandDefaults[band].name) : juce::String();
}

const std::array<double, ChannelEQ::sectionsPerBand>& ChannelEQ::butterworthQs(int sections)
{
    static const std::array<double, sectionsPerBand> qs[] = {
        { 0.7071, 0.0, 0.0, 0.0 },
        { 0.5412, 1.3066, 0.0, 0.0 },
        { 0.5176, 0.7071, 1.9319, 0.0 },
        { 0.5098, 0.6013, 0.9, 2.5629 },
    };
    // The rows hold the section Qs of Butterworth cascades of one to four sections; the count is
    // clamped, so 0 reads the first row.
    return qs[juce::jlimit(1, sectionsPerBand, sections) - 1];
}

ChannelEQ::Coeffs ChannelEQ::computeCoeffs(const Params& p, double fs)
{
    Coeffs c;
    // Output gain from dB to linear: +6 dB gives about 1.995; -100 dB or lower mutes with 0.
    c.outputGain = p.gain > -100.0f ? (float) std::pow(10.0, 0.05 * p.gain) : 0.0f;

    // Disabled: every section stays as a default Coeffs holds it, and only the output gain is set.
    if (!p.enabled)
        return c;

    const double fMax = 0.49 * fs;
    for (int i = 0; i < numBands; ++i)
    {
        const auto& band = p.bands[(size_t) i];
        if (!band.on)
            continue;

        // The centre is clamped to 10 Hz … 0.49·fs, so at 32 kHz the High Cut default of 17 kHz
        // becomes 15.68 kHz and w0 stays below Nyquist.
        const double fc = juce::jmin(juce::jmax((double) band.frequency, 10.0), fMax);
        const double w0 = juce::MathConstants<double>::twoPi * fc / fs;
        const double sinW = std::sin(w0), cosW = std::cos(w0);
        // Each band owns a fixed block of sectionsPerBand sections starting at i·sectionsPerBand;
        // sections it does not fill keep their default state.
        auto* sections = &c.sections[(size_t) (i * sectionsPerBand)];

        if (i == lowCut || i == highCut)
        {
            // Slopes go in 12 dB steps, one section each. 12 or less gives 1; 24 gives 2, with Qs
            // 0.5412 and 1.3066. 30 rounds down to 2, and steep slopes are capped at
            // sectionsPerBand.
            const int slope = band.slope < 13 ? 12 : band.slope;
            const int n = juce::jmin(slope / 12, sectionsPerBand);
            const auto& qs = butterworthQs(n);
            for (int j = 0; j < n; ++j)
            {
                double qj = qs[(size_t) j];
                // With the Low Cut defaults (24 dB, q 0.71), the second section's Q becomes 1.3066
                // × 0.71 / 0.7071 ≈ 1.312.
                if (j == n - 1)
                    qj *= band.q / butterworthSingleQ; // the band's q shapes the cascade's resonance
                const double alpha = sinW / (2.0 * juce::jmax(qj, minQ));
                const double a0 = 1.0 + alpha, a1 = -2.0 * cosW, a2 = 1.0 - alpha;
                // High-pass numerator for the low cut, low-pass numerator for the high cut; both
                // share the denominator above.
                if (i == lowCut)
                    sections[j] =
                        normalised((1.0 + cosW) / 2.0, -(1.0 + cosW), (1.0 + cosW) / 2.0, a0, a1, a2);
                else
                    sections[j] = normalised((1.0 - cosW) / 2.0, 1.0 - cosW, (1.0 - cosW) / 2.0, a0, a1, a2);
            }
            // Cut sections stay active whatever the band's gain.
            continue;
        }

        // A is the square root of the linear gain. At +12 dB, A ≈ 1.995, and a peak's numerator
        // alpha·A over denominator alpha/A gives about 3.98× at the centre.
        const double A = std::pow(10.0, band.gain / 40.0);
        const double alpha = sinW / (2.0 * juce::jmax((double) band.q, minQ));
        // The 2·√A·alpha term used by both shelf forms.
        const double shelf = 2.0 * std::sqrt(A) * alpha;
        Biquad s;
        if (i == lowShelf)
            s = normalised(A * ((A + 1) - (A - 1) * cosW + shelf), 2 * A * ((A - 1) - (A + 1) * cosW),
                           A * ((A + 1) - (A - 1) * cosW - shelf), (A + 1) + (A - 1) * cosW + shelf,
                           -2 * ((A - 1) + (A + 1) * cosW), (A + 1) + (A - 1) * cosW - shelf);
        else if (i == highShelf)
            s = normalised(A * ((A + 1) + (A - 1) * cosW + shelf), -2 * A * ((A - 1) + (A + 1) * cosW),
                           A * ((A + 1) + (A - 1) * cosW - shelf), (A + 1) - (A - 1) * cosW + shelf,
                           2 * ((A - 1) - (A + 1) * cosW), (A + 1) - (A - 1) * cosW - shelf);
        else
            s = normalised(1 + alpha * A, -2 * cosW, 1 - alpha * A, 1 + alpha / A, -2 * cosW, 1 - alpha / A);

        // a flat band costs nothing
        s.active = std::abs(band.gain) > 0.01f;
        // A gain within ±0.01 dB counts as flat; the section then drops out of both process and
        // evaluate.
        sections[0] = s;
    }
    return c;
}

void ChannelEQ::setParams(const Params& p)
{
    {
        // Params are kept under their own lock for getParams and prepare. Coefficients are
        // computed outside both locks, so the audio thread's tryEnter only ever meets the short
        // copy below.
        const juce::SpinLock::ScopedLockType lock(paramLock);
        params = p;
    }
    const auto coeffs = computeCoeffs(p, sampleRate.load());
    {
        const juce::SpinLock::ScopedLockType lock(coefficientLock);
        pending = coeffs;
        // The flag is set under the lock together with the copy, so process never sees it without
        // the matching pending coefficients.
        coefficientsPending.exchange(true);
    }
    bool anyBandOn = false;
    for (const auto& b : p.bands)
        anyBandOn = anyBandOn || b.on;
    // processing is false when the EQ is disabled or no band is on, letting process return before
    // touching samples.
    processing.exchange(p.enabled && anyBandOn);
    // Counts every setParams call, whether or not anything differs.
    changes.fetch_add(1);
}

ChannelEQ::Params ChannelEQ::getParams() const
{
    const juce::SpinLock::ScopedLockType lock(paramLock);
    return params;
}

void ChannelEQ::prepare(double fs)
{
    sampleRate.store(fs);
    const auto p = getParams();
    const auto coeffs = computeCoeffs(p, fs);
    {
        // Both pending and current are set and the flag is cleared, so a pending set computed at
        // the old rate is discarded rather than installed later.
        const juce::SpinLock::ScopedLockType lock(coefficientLock);
        pending = coeffs;
        current = coeffs;
        coefficientsPending.exchange(false);
    }
    // Filter memory from the old rate is cleared, and the next block starts from silence.
    for (auto& section : state)
        section = {};
}

void ChannelEQ::process(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // tryEnter never blocks the audio thread: if setParams holds the lock, the flag stays set and
    // the copy happens on a later block.
    if (coefficientsPending.load(std::memory_order_acquire) && coefficientLock.tryEnter())
    {
        current = pending;
        coefficientsPending.exchange(false);
        coefficientLock.exit();
    }

    // At most two channels are filtered, matching the two states per section; any further channels
    // pass through unchanged.
    const int channels = juce::jmin(2, buffer.getNumChannels());
    if (!processing.load(std::memory_order_relaxed) || channels == 0)
        return;

    // Active section indices are gathered once per block, so the sample loop skips inactive ones
    // without testing each.
    int active[numSections];
    int numActive = 0;
    for (int s = 0; s < numSections; ++s)
        if (current.sections[(size_t) s].active)
            active[numActive++] = s;

    if (numActive > 0)
    {
        // Sample by sample through every active section, both channels side by side: the
        // sections' recursions are independent of each other from one sample to the next, so
        // the processor overlaps them instead of waiting on one long chain. Each section still
        // sees exactly the float samples the section before it produced.
        auto* left = buffer.getWritePointer(0);
        // For mono, right is null; the right path runs on zeros and its result is discarded.
        auto* right = channels > 1 ? buffer.getWritePointer(1) : nullptr;
        for (int i = 0; i < numSamples; ++i)
        {
            float l = left[i];
            float r = right != nullptr ? right[i] : 0.0f;
            for (int k = 0; k < numActive; ++k)
            {
                const int s = active[k];
                const auto& q = current.sections[(size_t) s];
                auto& st = state[(size_t) s];

                // Transposed direct form II with double state: y = b0·x + z1, then z1 and z2
                // advance from the same x and y.
                const double yl = q.b0 * l + st[0].z1;
                st[0].z1 = q.b1 * l - q.a1 * yl + st[0].z2;
                st[0].z2 = q.b2 * l - q.a2 * yl;
                l = (float) yl;

                const double yr = q.b0 * r + st[1].z1;
                st[1].z1 = q.b1 * r - q.a1 * yr + st[1].z2;
                st[1].z2 = q.b2 * r - q.a2 * yr;
                r = (float) yr;
            }
            left[i] = l;
            if (right != nullptr)
                right[i] = r;
        }

        // A filter's tail decays towards zero without ever reaching it; below −300 dB the state
        // is let go, so that silence in becomes exactly silence out.
        constexpr double floor = 1.0e-15;
        for (int k = 0; k < numActive; ++k)
            for (auto& st : state[(size_t) active[k]])
            {
                if (std::abs(st.z1) < floor)
                    st.z1 = 0.0;
                if (std::abs(st.z2) < floor)
                    st.z2 = 0.0;
            }
    }

    // Skipped within 0.0001 of unity and on a buffer flagged as cleared, where multiplying would
    // change nothing.
    if (std::abs(current.outputGain - 1.0f) > 0.0001f && !buffer.hasBeenCleared())
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::multiply(buffer.getWritePointer(ch), current.outputGain, numSamples);
}

void ChannelEQ::evaluate(const Coeffs& coeffs, float startGain, int firstSection, int lastSection,
                         const float* frequencies, float* outDb, int count)
{
    for (int k = 0; k < count; ++k)
    {
        // Each frequency maps to an angle w at curveSampleRate; z1 and z2 are e^(-jw) and
        // e^(-2jw).
        const double w = juce::MathConstants<double>::twoPi * frequencies[k] / curveSampleRate;
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
        double m = startGain;
        for (int s = firstSection; s <= lastSection; ++s)
        {
            const auto& q = coeffs.sections[(size_t) s];
            if (!q.active)
                continue;
            // The section's response is (b0 + b1·z1 + b2·z2) / (1 + a1·z1 + a2·z2), and magnitudes
            // multiply along the cascade.
            const auto h = (q.b0 + q.b1 * z1 + q.b2 * z2) / (1.0 + q.a1 * z1 + q.a2 * z2);
            m *= std::abs(h);
        }
        // Shown in dB with a floor of -60, so a muted output (gain 0) or a magnitude below 0.001
        // both read -60.
        outDb[k] = m > 0.0 ? (float) juce::jmax(20.0 * std::log10(m), -60.0) : -60.0f;
    }
}

void ChannelEQ::responseCurve(const float* frequencies, float* outDb, int count) const
{
    // Uses curveSampleRate rather than the live rate, so the curve is the same whatever rate the
    // audio runs at.
    const auto coeffs = computeCoeffs(getParams(), curveSampleRate);
    evaluate(coeffs, coeffs.outputGain, 0, numSections - 1, frequencies, outDb, count);
}

void ChannelEQ::bandCurve(const Params& params, int band, const float* frequencies, float* outDb, int count)
{
    // A band index out of range leaves outDb untouched.
    if (!juce::isPositiveAndBelow(band, numBands))
        return;
    // A copy with only this band on, forced enabled and at 0 dB output, so the curve shows the
    // band alone even while it or the EQ is switched off.
    auto p = params;
    p.enabled = true;
    p.gain = 0.0f;
    for (int i = 0; i < numBands; ++i)
        p.bands[(size_t) i].on = i == band;

    const auto coeffs = computeCoeffs(p, curveSampleRate);
    // Only the band's own block of sections is multiplied, starting from unity gain.
    evaluate(coeffs, 1.0f, band * sectionsPerBand, band * sectionsPerBand + sectionsPerBand - 1, frequencies,
             outDb, count);
}

} // namespace kt
