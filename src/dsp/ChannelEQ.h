#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace kt
{

/**
    The eight-band equaliser of every channel strip: a low cut, a low shelf, four peaking bands,
    a high shelf and a high cut, built from cookbook second-order sections (the cuts as
    Butterworth cascades of 12 to 48 dB/oct), plus an output gain.

    Parameters are set on the message thread, which computes the coefficients and leaves them for
    the audio thread; process() takes them at the start of a block only if it can do so without
    waiting, so the audio thread never blocks. Coefficients change at block boundaries, the
    filter state carries over.
*/
class ChannelEQ
{
public:
    static constexpr int numBands = 8;
    static constexpr int sectionsPerBand = 4;
    static constexpr int numSections = numBands * sectionsPerBand;
    static constexpr double curveSampleRate = 48000.0; ///< the rate curves are drawn for

    struct Band
    {
        bool on = false;
        float frequency = 1000.0f; ///< Hz
        float gain = 0.0f;         ///< dB (shelves and peaks)
        float q = 1.1f;
        int slope = 12; ///< dB per octave (cut bands only)
    };

    /** The EQ's settings, copied whole between the editor, files and the audio thread. */
    struct Params
    {
        Params();

        bool enabled = false;
        float gain = 0.0f; ///< output gain, dB; −100 and below mutes
        std::array<Band, numBands> bands;
    };

    /** One second-order section, normalised so that a0 = 1. */
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        bool active = false;
    };

    struct Coeffs
    {
        std::array<Biquad, numSections> sections; ///< band i owns sections 4i … 4i + 3
        float outputGain = 1.0f;                  ///< linear
    };

    ChannelEQ();

    /** The coefficients for the parameters at a sample rate. */
    static Coeffs computeCoeffs(const Params& params, double sampleRate);

    /** Band names, "Low Cut" … "High Cut". */
    static juce::String bandName(int band);

    /** Q of each section of an n-section Butterworth cascade (n = 1 … 4), ascending. */
    static const std::array<double, sectionsPerBand>& butterworthQs(int sections);

    /** Sets new parameters: computes their coefficients and leaves them for the audio thread.
        Message thread. */
    void setParams(const Params& params);

    /** The current parameters. Message thread. */
    Params getParams() const;

    /** Recomputes the coefficients for a new sample rate, takes them at once and clears the
        filter state. Only while the strip is not being processed. */
    void prepare(double sampleRate);

    /** Filters the first one or two channels in place. Audio thread; never waits. */
    void process(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** Whether the audio thread filters at all: the EQ is on and at least one band is on. */
    bool isProcessing() const noexcept { return processing.load(std::memory_order_relaxed); }

    /** Counts the parameter changes, so that a view can tell when to redraw the curve. */
    int getChangeCount() const noexcept { return changes.load(std::memory_order_relaxed); }

    /** Magnitude response of the whole EQ in dB at each frequency, at 48 kHz, never below
        −60 dB. Message thread. */
    void responseCurve(const float* frequencies, float* outDb, int count) const;

    /** Magnitude response in dB of one band alone (as if on, with the EQ on and 0 dB output
        gain). Message thread. */
    static void bandCurve(const Params& params, int band, const float* frequencies, float* outDb, int count);

    /** The lock the message thread holds while it leaves new coefficients; exposed so that a
        test can hold it and watch the audio thread keep the old ones. */
    juce::SpinLock& getCoefficientLockForTesting() noexcept { return coefficientLock; }

private:
    static void evaluate(const Coeffs& coeffs, float startGain, int firstSection, int lastSection,
                         const float* frequencies, float* outDb, int count);

    Params params;
    std::atomic<double> sampleRate { 48000.0 };
    mutable juce::SpinLock paramLock;
    juce::SpinLock coefficientLock;
    Coeffs pending;
    Coeffs current;
    std::atomic<bool> coefficientsPending { false };
    std::atomic<bool> processing { false };
    std::atomic<int> changes { 0 };

    struct SectionState
    {
        double z1 = 0.0, z2 = 0.0;
    };
    std::array<std::array<SectionState, 2>, numSections> state {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelEQ)
};

} // namespace kt
