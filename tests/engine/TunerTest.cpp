#include "engine/Tuner.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kt
{
namespace
{
// Feeds a sine to the tuner 40 ms at a time, analysing after each, as the tuner view does.
const Tuner::Reading& play(Tuner& tuner, double frequency, float amplitude, double seconds,
                           double rate = 48000.0)
{
    tuner.tunerSampleRate = rate;
    const int tick = (int) (rate * 0.04);
    std::vector<float> block((size_t) tick);
    static double phase = 0.0;
    for (double t = 0.0; t < seconds; t += 0.04)
    {
        for (auto& x : block)
        {
            x = amplitude * (float) std::sin(phase);
            phase = std::fmod(phase + 2.0 * M_PI * frequency / rate, 2.0 * M_PI);
        }
        tuner.push(block.data(), tick);
        tuner.analyse();
    }
    return tuner.getReading();
}

// One detection window of a sine.
std::vector<float> sineWindow(double frequency, double rate)
{
    std::vector<float> w((size_t) Tuner::windowSize);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = 0.5f * (float) std::sin(2.0 * M_PI * frequency * (double) i / rate);
    return w;
}

// The deviation in cents from the nearest equal-tempered note at a reference A.
double centsFromNearest(double frequency, double a)
{
    const double midi = 12.0 * std::log2(frequency / a) + 69.0;
    return (midi - std::round(midi)) * 100.0;
}
} // namespace

// Sines across the range read the right note, within half a cent once the display has settled.
TEST(Tuner, ReadsNotesAcrossTheRange)
{
    struct Case
    {
        double frequency;
        const char* note;
    };
    const Case cases[] = {
        { 41.2, "E" },  { 55.0, "A" },   { 82.41, "E" },  { 110.0, "A" }, { 146.83, "D" },
        { 196.0, "G" }, { 246.94, "B" }, { 329.63, "E" }, { 440.0, "A" }, { 1046.5, "C" }
    };
    for (const float a : { 440.0f, 432.0f })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.frequency) + " Hz at A = " + juce::String(a));
            Tuner tuner;
            tuner.referenceA = a;
            const auto& r = play(tuner, c.frequency, 0.5f, 1.5);
            ASSERT_TRUE(r.hasNote);
            // at A = 432 a sine between two notes may round either way near the half-way mark
            const double expected = centsFromNearest(c.frequency, a);
            if (a == 440.0f)
            {
                EXPECT_EQ(r.noteName, c.note);
            }
            EXPECT_NEAR(r.displayCents, expected, 0.5);
            EXPECT_NEAR(r.frequency, c.frequency, c.frequency * 0.0003);
        }
}

// The top of the range: every sine from 1150 to 1195 Hz (D6 is 1174.7 Hz) reads its note within
// 2 cents, at both rates; from 1300 Hz up there is no note, never a lower octave.
TEST(Tuner, TheTopOfTheRange)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        for (double frequency = 1150.0; frequency <= 1195.0; frequency += 5.0)
        {
            SCOPED_TRACE(juce::String(frequency) + " Hz at " + juce::String(rate));
            const double found = Tuner::detect(sineWindow(frequency, rate).data(), Tuner::windowSize, rate);
            ASSERT_GT(found, 0.0) << "no note";
            EXPECT_NEAR(1200.0 * std::log2(found / frequency), 0.0, 2.0);
            Tuner tuner;
            const auto& r = play(tuner, frequency, 0.5f, 1.0, rate);
            ASSERT_TRUE(r.hasNote);
            EXPECT_NEAR(r.displayCents, centsFromNearest(frequency, 440.0), 2.0);
        }
        for (const double frequency : { 1300.0, 1400.0, 1500.0, 1760.0, 2349.3, 3000.0, 4700.0 })
        {
            SCOPED_TRACE(juce::String(frequency) + " Hz at " + juce::String(rate));
            EXPECT_EQ(Tuner::detect(sineWindow(frequency, rate).data(), Tuner::windowSize, rate), 0.0f);
        }
    }
}

// The 440 Hz sine at A = 432: "A", about +31.8 cents.
TEST(Tuner, ReferencePitch)
{
    Tuner tuner;
    tuner.referenceA = 432.0f;
    const auto& r = play(tuner, 440.0, 0.5f, 1.5);
    EXPECT_EQ(r.noteName, "A");
    EXPECT_NEAR(r.displayCents, 31.77, 0.3);
}

// Out of range, or below the level gate, there is no note once the 15-tick hold is over.
TEST(Tuner, NothingOutsideTheRangeOrBelowTheGate)
{
    struct Case
    {
        const char* name;
        double frequency;
        float amplitude;
        double rate;
    };
    const Case cases[] = {
        { "below 30 Hz", 25.0, 0.5f, 48000.0 },
        { "above 1200 Hz", 1500.0, 0.5f, 48000.0 },
        { "below the gate", 440.0, 0.004f, 48000.0 },
        { "above the 44.1 kHz range", 1300.0, 0.5f, 44100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Tuner tuner;
        play(tuner, 220.0, 0.5f, 0.5, c.rate);
        ASSERT_TRUE(tuner.getReading().hasNote);
        // the last reading holds for 15 ticks, then goes
        const auto& held = play(tuner, c.frequency, c.amplitude, 15 * 0.04 - 0.001, c.rate);
        EXPECT_TRUE(held.hasNote);
        const auto& gone = play(tuner, c.frequency, c.amplitude, 0.2, c.rate);
        EXPECT_FALSE(gone.hasNote);
    }

    EXPECT_EQ(Tuner::detect(std::vector<float>(4096, 0.0f).data(), 4096, 48000.0), 0.0f);
}

// A full FIFO drops what does not fit; the next analysis goes on with what is there.
TEST(Tuner, AFullFifoDropsTheRest)
{
    Tuner tuner;
    std::vector<float> lots(40000, 0.1f);
    tuner.push(lots.data(), (int) lots.size());
    tuner.push(lots.data(), 128);
    tuner.analyse();
    const auto& r = play(tuner, 330.0, 0.5f, 0.5);
    EXPECT_TRUE(r.hasNote);
    EXPECT_EQ(r.noteName, "E");
}

} // namespace kt
