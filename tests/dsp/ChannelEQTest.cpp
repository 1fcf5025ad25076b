/*
 * Tests ChannelEQ against an independent reference built from the cookbook biquad formulas.
 * referenceBand produces the unnormalised sections each of the eight bands should use, and
 * referenceMagnitudeDb multiplies their responses with the output gain to give the expected curve.
 * The tests compare the EQ's normalised coefficients, its response curve and its processed audio
 * with these references at several sample rates. They also pin the clamping of slope, frequency, Q
 * and gain, pass-through when nothing is active, the two-channel limit, coefficient hand-over
 * under the lock, and exact silence once a tail decays.
 */
#include "dsp/ChannelEQ.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>

namespace kt
{
namespace
{
// The cookbook formulas written out plainly, unnormalised, as the reference.
struct RefSection
{
    // Coefficients kept unnormalised; every comparison divides by a0.
    double b0, b1, b2, a0, a1, a2;
};

// Frequency is clamped to between 10 Hz and 0.49 fs, so at 48 kHz the top is 23520 Hz. Bands 0 and
// 7 are low and high cuts built as a cascade of slope/12 sections, capped at 4. Slopes below 13
// count as 12, so 6 gives one section, 30 gives two and 60 gives four. Only the last section's Q
// is scaled by the band's q relative to 0.7071.
std::vector<RefSection> referenceBand(int band, const ChannelEQ::Band& b, double fs)
{
    const double pi = 3.14159265358979323846;
    const double f = std::min(std::max((double) b.frequency, 10.0), 0.49 * fs);
    const double w = 2 * pi * f / fs, c = std::cos(w), s = std::sin(w);
    std::vector<RefSection> out;

    if (band == 0 || band == 7)
    {
        const int slope = b.slope < 13 ? 12 : b.slope;
        const int n = std::min(slope / 12, 4);
        const std::vector<std::vector<double>> table = {
            { 0.7071 }, { 0.5412, 1.3066 }, { 0.5176, 0.7071, 1.9319 }, { 0.5098, 0.6013, 0.9, 2.5629 }
        };
        for (int j = 0; j < n; ++j)
        {
            // The row is chosen by section count n and the column by the section index.
            double q = table[(size_t) n - 1][(size_t) j];
            if (j == n - 1)
                q = q * b.q / 0.7071;
            // Q is floored at 0.05 before alpha is formed.
            const double alpha = s / (2 * std::max(q, 0.05));
            if (band == 0)
                out.push_back({ (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha });
            else
                out.push_back({ (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha });
        }
        return out;
    }

    // A shelf or peak within 0.01 dB of flat contributes no section at all.
    if (std::abs(b.gain) <= 0.01f)
        return out;
    // Amplitude for shelves and peaks, from gain/40. For example 6 dB gives A of about 1.413, and
    // the peak filter reaches A squared, about 2.0, at its centre.
    const double A = std::pow(10.0, b.gain / 40.0);
    const double alpha = s / (2 * std::max((double) b.q, 0.05));
    const double k = 2 * std::sqrt(A) * alpha;
    // Band 1 is a low shelf and band 6 a high shelf; bands 2 to 5 are peaks.
    if (band == 1)
        out.push_back({ A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c),
                        A * ((A + 1) - (A - 1) * c - k), (A + 1) + (A - 1) * c + k,
                        -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - k });
    else if (band == 6)
        out.push_back({ A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c),
                        A * ((A + 1) + (A - 1) * c - k), (A + 1) - (A - 1) * c + k,
                        2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k });
    else
        out.push_back({ 1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A });
    return out;
}

double referenceMagnitudeDb(const ChannelEQ::Params& p, double fs, double freq)
{
    // The output gain is applied even when the EQ is disabled. At -100 dB or below it mutes, and
    // the result is floored at -60 dB; for example -2.5 dB gives a factor of about 0.7499.
    double m = p.gain > -100.0f ? std::pow(10.0, 0.05 * p.gain) : 0.0;
    if (p.enabled)
        for (int band = 0; band < 8; ++band)
            if (p.bands[(size_t) band].on)
                for (const auto& r : referenceBand(band, p.bands[(size_t) band], fs))
                {
                    // z here is e^(-jw), so the polynomials in z evaluate the section's transfer
                    // function in z^-1.
                    const auto z = std::polar(1.0, -2 * 3.14159265358979323846 * freq / fs);
                    m *= std::abs((r.b0 + r.b1 * z + r.b2 * z * z) / (r.a0 + r.a1 * z + r.a2 * z * z));
                }
    return m > 0 ? std::max(20 * std::log10(m), -60.0) : -60.0;
}

// Every band on with gains and cuts: the busy setting most tests use.
ChannelEQ::Params busyParams()
{
    ChannelEQ::Params p;
    p.enabled = true;
    p.gain = -2.5f;
    const float gains[] = { 0, 4.5f, -6, 3, -2, 5.5f, -4, 0 };
    for (int i = 0; i < 8; ++i)
    {
        p.bands[(size_t) i].on = true;
        p.bands[(size_t) i].gain = gains[i];
    }
    p.bands[0].slope = 24;
    p.bands[0].frequency = 120.0f;
    p.bands[7].slope = 36;
    p.bands[7].frequency = 9000.0f;
    p.bands[7].q = 1.2f;
    return p;
}

// Seeded, so every run and every copy of a buffer from the same seed holds identical samples.
juce::AudioBuffer<float> noise(int channels, int samples, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    juce::AudioBuffer<float> b(channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample(ch, i, dist(rng));
    return b;
}

// Exact float equality on one channel.
bool sameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int ch)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample(ch, i) != b.getSample(ch, i))
            return false;
    return true;
}
} // namespace

TEST(ChannelEQ, DefaultsAndNames)
{
    const ChannelEQ::Params p;
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.gain, 0.0f);
    const float freqs[] = { 80, 100, 250, 800, 2000, 5000, 10000, 17000 };
    const float qs[] = { 0.71f, 0.8f, 1.1f, 1.1f, 1.1f, 1.1f, 0.8f, 0.71f };
    const char* names[] = { "Low Cut",  "Low Shelf", "Low Mid",    "Mid",
                            "High Mid", "Presence",  "High Shelf", "High Cut" };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_FALSE(p.bands[(size_t) i].on);
        EXPECT_EQ(p.bands[(size_t) i].frequency, freqs[i]);
        EXPECT_EQ(p.bands[(size_t) i].q, qs[i]);
        EXPECT_EQ(p.bands[(size_t) i].slope, i == 0 ? 24 : 12);
        EXPECT_EQ(ChannelEQ::bandName(i), names[i]);
    }
    // An index outside 0 to 7 gives an empty name.
    EXPECT_EQ(ChannelEQ::bandName(8), "");
}

// The designed coefficients equal the cookbook's at several rates, band by band.
TEST(ChannelEQ, CoefficientsMatchTheCookbookAtSeveralRates)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE(fs);
        const auto p = busyParams();
        const auto c = ChannelEQ::computeCoeffs(p, fs);
        EXPECT_NEAR(c.outputGain, std::pow(10.0, -2.5 / 20.0), 1e-6);
        for (int band = 0; band < 8; ++band)
        {
            const auto ref = referenceBand(band, p.bands[(size_t) band], fs);
            for (int j = 0; j < 4; ++j)
            {
                // Sections sit four per band at band * 4 + j, and slots beyond the band's count
                // must be inactive. The 1e-12 tolerance means the EQ designs its coefficients in
                // double precision.
                const auto& s = c.sections[(size_t) (band * 4 + j)];
                if (j >= (int) ref.size())
                {
                    EXPECT_FALSE(s.active) << "band " << band << " section " << j;
                    continue;
                }
                const auto& r = ref[(size_t) j];
                EXPECT_TRUE(s.active);
                EXPECT_NEAR(s.b0, r.b0 / r.a0, 1e-12);
                EXPECT_NEAR(s.b1, r.b1 / r.a0, 1e-12);
                EXPECT_NEAR(s.b2, r.b2 / r.a0, 1e-12);
                EXPECT_NEAR(s.a1, r.a1 / r.a0, 1e-12);
                EXPECT_NEAR(s.a2, r.a2 / r.a0, 1e-12);
            }
        }
    }
}

TEST(ChannelEQ, ResponseCurveMatchesTheReferenceAndNeverDropsBelowMinus60)
{
    ChannelEQ eq;
    auto p = busyParams();
    eq.setParams(p);
    // No prepare call is made, and the curve still matches the reference at 48 kHz. The 200 points
    // are log-spaced from 20 Hz (i = 0) to 20 kHz (i = 199).
    std::vector<float> freqs, out(200);
    for (int i = 0; i < 200; ++i)
        freqs.push_back(20.0f * std::pow(1000.0f, (float) i / 199.0f));
    eq.responseCurve(freqs.data(), out.data(), 200);
    for (size_t i = 0; i < freqs.size(); ++i)
        ASSERT_NEAR(out[i], referenceMagnitudeDb(p, 48000.0, freqs[i]), 1e-3) << freqs[i] << " Hz";

    p.gain = -100.0f; // muted: the floor
    eq.setParams(p);
    eq.responseCurve(freqs.data(), out.data(), 200);
    for (auto v : out)
        EXPECT_EQ(v, -60.0f);

    // the curve shows the output gain even with the EQ off
    ChannelEQ off;
    ChannelEQ::Params q;
    q.gain = 6.0f;
    off.setParams(q);
    float one = 0;
    const float f1k = 1000.0f;
    off.responseCurve(&f1k, &one, 1);
    EXPECT_NEAR(one, 6.0f, 1e-4);

    // one band alone, as the editor draws it
    const float f = 250.0f;
    float band = 0;
    // Band 2 peaks at its own 250 Hz with -6 dB gain; bandCurve leaves out the -2.5 dB output
    // gain.
    ChannelEQ::bandCurve(busyParams(), 2, &f, &band, 1);
    EXPECT_NEAR(band, -6.0f, 1e-3);
}

// The audio matches a plain transposed direct form II run of the reference sections, whatever
// the block sizes (odd ones included) and the rate.
TEST(ChannelEQ, ProcessingMatchesAReferenceFilter)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE(fs);
        const auto p = busyParams();
        ChannelEQ eq;
        eq.setParams(p);
        eq.prepare(fs);

        auto input = noise(2, 3000, 7);
        auto output = input;
        int pos = 0;
        // The block sizes add up to 3000, the buffer length. Each view points into output at
        // offset pos, so the EQ filters in place while its state carries across uneven blocks.
        for (int block : { 1, 17, 128, 511, 512, 333, 1498 })
        {
            juce::AudioBuffer<float> view(output.getArrayOfWritePointers(), 2, pos, block);
            eq.process(view, block);
            pos += block;
        }
        ASSERT_EQ(pos, 3000);

        std::vector<RefSection> sections;
        for (int band = 0; band < 8; ++band)
            for (auto& r : referenceBand(band, p.bands[(size_t) band], fs))
                sections.push_back(r);
        // In the reference the output gain comes after all sections, in band order.
        const double g = std::pow(10.0, -2.5 / 20.0);
        for (int ch = 0; ch < 2; ++ch)
        {
            std::vector<double> x(3000);
            for (int i = 0; i < 3000; ++i)
                x[(size_t) i] = input.getSample(ch, i);
            for (const auto& r : sections)
            {
                double z1 = 0, z2 = 0;
                for (auto& v : x)
                {
                    const double y = r.b0 / r.a0 * v + z1;
                    z1 = r.b1 / r.a0 * v - r.a1 / r.a0 * y + z2;
                    z2 = r.b2 / r.a0 * v - r.a2 / r.a0 * y;
                    v = (float) y; // the EQ keeps float samples between sections
                }
            }
            for (int i = 0; i < 3000; ++i)
                ASSERT_NEAR(output.getSample(ch, i), x[(size_t) i] * g, 2e-5)
                    << "channel " << ch << " sample " << i;
        }
    }
}

TEST(ChannelEQ, ClampsSlopesAndFlatBands)
{
    // Turns on just one band, counts its active slots and returns its first section.
    auto sections = [](int band, ChannelEQ::Band b, double fs = 48000.0)
    {
        ChannelEQ::Params p;
        p.enabled = true;
        b.on = true;
        p.bands[(size_t) band] = b;
        const auto c = ChannelEQ::computeCoeffs(p, fs);
        int active = 0;
        for (int j = 0; j < 4; ++j)
            active += c.sections[(size_t) (band * 4 + j)].active ? 1 : 0;
        return std::make_pair(active, c.sections[(size_t) (band * 4)]);
    };
    // equal up to the float rounding of the stored limits (0.05f, 23520.0f)
    auto same = [](const ChannelEQ::Biquad& a, const ChannelEQ::Biquad& b)
    {
        auto near = [](double x, double y) { return std::abs(x - y) <= 1e-7 * std::max(1.0, std::abs(y)); };
        return near(a.b0, b.b0) && near(a.b1, b.b1) && near(a.b2, b.b2) && near(a.a1, b.a1)
               && near(a.a2, b.a2);
    };

    const ChannelEQ::Params defaults;
    // The cases cover each rule: 6 is lifted to 12 (one section), 30 rounds down to two, and 60 is
    // capped at four.
    for (auto [slope, expected] :
         { std::pair { 6, 1 }, { 12, 1 }, { 24, 2 }, { 30, 2 }, { 36, 3 }, { 48, 4 }, { 60, 4 } })
    {
        auto cut = defaults.bands[0];
        cut.slope = slope;
        EXPECT_EQ(sections(0, cut).first, expected) << "slope " << slope;
    }

    auto lowCut = defaults.bands[0];
    // 5 Hz is clamped up to the 10 Hz floor.
    lowCut.frequency = 5.0f;
    auto lowCutAt10 = lowCut;
    lowCutAt10.frequency = 10.0f;
    EXPECT_TRUE(same(sections(0, lowCut).second, sections(0, lowCutAt10).second));

    auto highCut = defaults.bands[7];
    // 30 kHz is clamped to 0.49 * 48000 = 23520 Hz.
    highCut.frequency = 30000.0f;
    auto highCutAtLimit = highCut;
    highCutAtLimit.frequency = 23520.0f;
    EXPECT_TRUE(same(sections(7, highCut).second, sections(7, highCutAtLimit).second));

    auto peak = defaults.bands[3];
    // 0.005 dB falls under the 0.01 dB flat threshold and 0.02 dB does not; below that, a Q of
    // 0.01 is raised to the 0.05 floor.
    peak.gain = 0.005f;
    EXPECT_EQ(sections(3, peak).first, 0);
    peak.gain = 0.02f;
    EXPECT_EQ(sections(3, peak).first, 1);
    peak.gain = 6.0f;
    peak.q = 0.01f;
    auto peakAtMinQ = peak;
    peakAtMinQ.q = 0.05f;
    EXPECT_TRUE(same(sections(3, peak).second, sections(3, peakAtMinQ).second));

    ChannelEQ::Params gainOnly;
    // -100 dB is a true mute with a gain of exactly 0, while -99.9 dB still passes a tiny amount.
    gainOnly.gain = -100.0f;
    EXPECT_EQ(ChannelEQ::computeCoeffs(gainOnly, 48000).outputGain, 0.0f);
    gainOnly.gain = -99.9f;
    EXPECT_GT(ChannelEQ::computeCoeffs(gainOnly, 48000).outputGain, 0.0f);
}

TEST(ChannelEQ, PassesAudioUnchangedUntilABandIsOn)
{
    const auto input = noise(2, 256, 3);

    ChannelEQ fresh;
    auto a = input;
    fresh.process(a, 256);
    EXPECT_TRUE(sameSamples(a, input, 0) && sameSamples(a, input, 1)) << "a new EQ is transparent";

    ChannelEQ gainOnly;
    ChannelEQ::Params p;
    p.enabled = true;
    p.gain = 6.0f;
    gainOnly.setParams(p);
    // Enabled with every band off counts as not processing, so process leaves the buffer untouched
    // instead of applying the 6 dB gain.
    EXPECT_FALSE(gainOnly.isProcessing());
    auto b = input;
    gainOnly.process(b, 256);
    EXPECT_TRUE(sameSamples(b, input, 0)) << "on, but every band off: unchanged, output gain too";
}

TEST(ChannelEQ, FiltersOnlyTheFirstTwoChannels)
{
    for (int channels : { 1, 2, 4 })
    {
        SCOPED_TRACE(channels);
        ChannelEQ eq;
        eq.setParams(busyParams());
        const auto input = noise(channels, 256, 11);
        auto buffer = input;
        eq.process(buffer, 256);
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ(sameSamples(buffer, input, ch), ch >= 2) << "channel " << ch;
    }
}

// The audio thread never waits for the message thread: while the coefficient lock is held, it
// keeps filtering with the old coefficients and picks the new ones up at the next block.
TEST(ChannelEQ, NewCoefficientsArriveWithoutBlockingTheAudioThread)
{
    // Both settings use the same bands, so once the new coefficients are taken the only difference
    // is a 12 dB output gain, a factor of about 3.981.
    auto p = busyParams();
    p.gain = 0.0f;
    auto loud = p;
    loud.gain = 12.0f;

    ChannelEQ eq, reference;
    for (auto* e : { &eq, &reference })
    {
        e->setParams(p);
        e->prepare(48000.0);
    }
    eq.setParams(loud); // pending, not yet taken

    juce::AudioBuffer<float> a(2, 64), aRef(2, 64), b(2, 64), bRef(2, 64);
    for (auto* buf : { &a, &aRef, &b, &bRef })
        buf->clear();
    // A unit impulse on channel 0, so the second block holds only the filter's ringing, which
    // depends on state carried over from the first.
    a.setSample(0, 0, 1.0f);
    aRef.setSample(0, 0, 1.0f);

    auto& lock = eq.getCoefficientLockForTesting();
    lock.enter(); // the message thread is "writing": process must neither wait nor take them
    eq.process(a, 64);
    lock.exit();
    reference.process(aRef, 64);
    EXPECT_TRUE(sameSamples(a, aRef, 0)) << "the block ran with the old coefficients";

    eq.process(b, 64); // the next block takes the new ones; the filter state carries over
    reference.process(bRef, 64);
    // The reference tail must not be silent, or the scaled comparison below would prove nothing.
    ASSERT_GT(bRef.getMagnitude(0, 0, 64), 1e-6f);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(b.getSample(0, i), bRef.getSample(0, i) * std::pow(10.0f, 12.0f / 20.0f), 1e-6f);
}

} // namespace kt

namespace kt
{

// Every band on, a burst of noise, then silence: the tails die away and the output becomes exactly
// zero (no values creeping down through the float range for ever), at two rates.
TEST(ChannelEQ, SilenceAfterATailIsExactlyZero)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        ChannelEQ eq;
        eq.prepare(rate);
        ChannelEQ::Params p;
        p.enabled = true;
        for (auto& band : p.bands)
        {
            band.on = true;
            band.q = 8.0f; // long, ringing tails
        }
        // Every other band has a gain of 0 and so drops out as flat. That leaves the two cuts, now
        // with a last-section Q scaled by 8, and this 12 dB peak.
        p.bands[3].gain = 12.0f;
        eq.setParams(p);

        auto burst = noise(2, 512, 5);
        eq.process(burst, 512);
        juce::AudioBuffer<float> silence(2, 512);
        // Stays at -1 if no block after the burst ever held a non-zero sample.
        int lastNonZeroBlock = -1;
        for (int block = 0; block < 2000; ++block) // about 10 to 20 seconds
        {
            silence.clear();
            eq.process(silence, 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    if (silence.getSample(ch, i) != 0.0f)
                        lastNonZeroBlock = block;
        }
        EXPECT_GE(lastNonZeroBlock, 0) << "the tail was heard at first";
        // the tail drops below −300 dB within about two seconds; without letting go of the state
        // it would creep on through the float range for several more
        EXPECT_LT(lastNonZeroBlock, (int) (2.5 * rate / 512)) << "then it became exact silence";
    }
}

} // namespace kt
