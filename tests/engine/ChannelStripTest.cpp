/*
 * Checks a channel strip's fader (pan laws, mute, the −96 dB floor and 20 ms linear level ramps)
 * and its insert chain: slot reordering, how the strip's two channels map onto a plug-in's inputs
 * and back, the instrument slot, skipping plug-ins that cannot take the block, low-latency
 * skipping with the gain-reduction meter, and the delete notice sent while clearing. Most tests
 * prepare the strip, feed constant levels into its buffer, run processChain or applyFader, and
 * read single samples back. Test plug-ins from TestPlugins.h record what they were given and apply
 * a set gain or constant output.
 */
#include "engine/ChannelStrip.h"

#include "dsp/BuiltInPlugin.h"

#include "TestPlugins.h"

#include <gtest/gtest.h>

namespace kt
{
namespace
{
using test::TestPlugin;

// Runs the fader on constant 1.0 signals long enough for any ramp to finish; returns the gains.
std::pair<float, float> settledFader(ChannelStrip& s, bool mono)
{
    // Three passes of 2048 samples (6144 in all) are longer than a 20 ms ramp at the rates used
    // here, so the last sample holds the settled gain.
    std::vector<float> l(2048, 1.0f), r(2048, 1.0f);
    for (int i = 0; i < 3; ++i)
    {
        // applyFader scales the buffers in place, so they are refilled with 1.0 each pass;
        // otherwise the gains would compound and the output would stop equalling the gain.
        std::fill(l.begin(), l.end(), 1.0f);
        std::fill(r.begin(), r.end(), 1.0f);
        s.applyFader(l.data(), r.data(), 2048, mono);
    }
    return { l.back(), r.back() };
}

// Writes only the first n samples of channels 0 and 1; later samples and any other channels keep
// what they held.
void fill(juce::AudioBuffer<float>& b, float left, float right, int n)
{
    juce::FloatVectorOperations::fill(b.getWritePointer(0), left, n);
    juce::FloatVectorOperations::fill(b.getWritePointer(1), right, n);
}
} // namespace

TEST(ChannelStripFader, PanLawsAndSilence)
{
    struct Case
    {
        float vol, pan;
        bool mute, mono;
        float left, right;
    };
    // g is −6 dB as a linear gain, about 0.501; r2 is the +3 dB boost a mono signal gets when
    // panned hard to one side.
    const float g = std::pow(10.0f, -6.0f / 20.0f);
    const float r2 = std::sqrt(2.0f);
    // Mono cases follow a sin/cos law scaled by √2: the angle is (pan + 1)·π/4, so pan 0 gives
    // √2·cos(π/4) = 1 on both sides and pan 0.5 gives angle 1.5·π/4. Stereo cases are a balance:
    // pan 0.5 leaves right at g and scales left by 1 − 0.5.
    const Case cases[] = {
        { 0, 0, false, true, 1, 1 },        // mono centre: unity both sides
        { -6, 0, false, true, g, g },       //
        { -6, -1, false, true, g * r2, 0 }, // mono hard left: +3 dB left, right silent
        { -6, 1, false, true, 0, g * r2 },  //
        { 0, 0.5f, false, true, r2 * std::cos(1.5f * juce::MathConstants<float>::pi / 4),
          r2 * std::sin(1.5f * juce::MathConstants<float>::pi / 4) },
        { -6, 0.5f, false, false, 0.5f * g, g },    // balance: the far side dips
        { -6, -0.25f, false, false, g, 0.75f * g }, //
        { 0, 3.0f, false, false, 0, 1 },            // pan clamped to +1
        { -96, 0, false, false, 0, 0 },             // −96 dB is silence
        { -95.9f, 0, false, false, std::pow(10.0f, -95.9f / 20.0f), std::pow(10.0f, -95.9f / 20.0f) },
        { 0, 0, true, true, 0, 0 }, // mute
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.vol) + " dB, pan " + juce::String(c.pan)
                     + (c.mono ? " mono" : " stereo"));
        ChannelStrip s(StripKind::Audio, 1);
        s.prepare(48000, 512);
        s.vol = c.vol;
        s.pan = c.pan;
        s.mute = c.mute;
        const auto [l, r] = settledFader(s, c.mono);
        EXPECT_NEAR(l, c.left, 1e-6f);
        EXPECT_NEAR(r, c.right, 1e-6f);
        // The value just above the floor must stay positive and not be rounded down to silence as
        // −96 dB is.
        if (c.vol == -95.9f)
        {
            EXPECT_GT(l, 0.0f);
        }
    }
}

// A level change glides over 20 ms (960 samples at 48 kHz, 1764 at 88.2 kHz) in a straight line
// from the gain before it; setting the same level again does not start the glide over.
TEST(ChannelStripFader, TwentyMillisecondLinearRamps)
{
    for (double rate : { 48000.0, 88200.0 })
    {
        SCOPED_TRACE(rate);
        // Ramp length in whole samples: floor(0.02 × 48000) = 960 and floor(0.02 × 88200) = 1764.
        const int length = (int) std::floor(0.02 * rate);
        ChannelStrip s(StripKind::Aux, 20010);
        s.prepare(rate, 512);
        s.vol = -96.0f;
        // Settling at −96 dB first makes the ramp start from a gain of exactly 0.
        settledFader(s, false);

        s.vol = 0.0f;
        // Blocks of 37 samples do not divide either ramp length, so the glide has to carry on
        // across uneven block boundaries.
        std::vector<float> l(37, 1.0f), r(37, 1.0f);
        std::vector<float> gains;
        // Runs past the ramp by about 100 samples so the tail after the glide is checked as well.
        for (int done = 0; done < length + 100; done += 37)
        {
            std::fill(l.begin(), l.end(), 1.0f);
            std::fill(r.begin(), r.end(), 1.0f);
            s.applyFader(l.data(), r.data(), 37, false);
            gains.insert(gains.end(), l.begin(), l.end());
            // At done == 185 the block just processed ended at sample 222, mid-ramp; re-setting
            // the same target must not restart the glide, or the straight-line check below would
            // fail.
            if (done == 37 * 5)
                s.vol = 0.0f; // the same target again, mid-ramp
        }
        // With 1.0 in, the output is the gain, which rises by 1/length per sample: at 48 kHz,
        // sample 480 is 0.5.
        for (int i = 0; i < length; ++i)
            ASSERT_NEAR(gains[(size_t) i], (float) i / (float) length, 1e-4f) << "sample " << i;
        for (size_t i = (size_t) length; i < gains.size(); ++i)
            ASSERT_EQ(gains[i], 1.0f);
    }
}

TEST(ChannelStripInserts, MovingInsertsKeepsTheOthersInOrder)
{
    ChannelStrip s(StripKind::Audio, 1);
    PluginSlot* slots[4];
    for (int i = 0; i < 4; ++i)
    {
        TestPlugin* p = nullptr;
        auto slot = test::makeSlot(2, 2, p);
        slots[i] = slot.get();
        // swapSlot takes ownership of each slot; the raw pointers kept in slots[] only serve as
        // identities for comparing order.
        s.swapSlot(i, std::move(slot));
    }
    auto order = [&]
    {
        std::vector<PluginSlot*> v;
        for (int i = 0; i < 4; ++i)
            v.push_back(s.getSlot(i));
        return v;
    };
    const std::vector<PluginSlot*> abcd { slots[0], slots[1], slots[2], slots[3] };

    // Moving index 0 to 3 takes that slot out and shifts the others down, so a b c d becomes b c d
    // a.
    s.moveInsert(0, 3);
    EXPECT_EQ(order(), (std::vector<PluginSlot*> { slots[1], slots[2], slots[3], slots[0] }));
    s.moveInsert(3, 0);
    EXPECT_EQ(order(), abcd);
    s.moveInsert(1, 2);
    EXPECT_EQ(order(), (std::vector<PluginSlot*> { slots[0], slots[2], slots[1], slots[3] }));
    // Undoes the 1 → 2 move, bringing the order back to a b c d before the invalid moves are
    // tried.
    s.moveInsert(2, 1);
    // A move onto itself and moves with an index out of the four-slot range (−1, 8) must all leave
    // the order alone.
    for (auto [from, to] : { std::pair { 0, 0 }, { -1, 2 }, { 2, 8 } })
        s.moveInsert(from, to);
    EXPECT_EQ(order(), abcd) << "invalid moves are ignored";
}

// Effects see the strip's two channels mapped to their inputs; their outputs come back mapped to
// left and right.
TEST(ChannelStripInserts, ChannelMappingIntoAndOutOfPlugins)
{
    struct Case
    {
        int ins, outs;
        float expectLeftIn, expectRightIn; // what input channels 0 and 1 receive (left 0.2, right 0.6)
        float outLeft, outRight;           // the strip after a gain-of-2 plug-in
    };
    // With left 0.2 and right 0.6, a single input receives (0.2 + 0.6) / 2 = 0.4, and the gain of
    // 2 turns that into 0.8. An expectRightIn of −1 marks a case with no second input to check.
    const Case cases[] = {
        { 1, 1, 0.4f, -1, 0.8f, 0.8f }, // mono in: (L + R) / 2; one output to both sides
        { 1, 2, 0.4f, -1, 0.8f, 0.0f }, // the second output is silent (no second input)
        { 2, 1, 0.2f, 0.6f, 0.4f, 0.4f }, { 2, 2, 0.2f, 0.6f, 0.4f, 1.2f },
        { 4, 4, 0.2f, 0.6f, 0.4f, 1.2f }, // extra inputs silent, extra outputs ignored
        { 2, 0, 0.2f, 0.6f, 0.2f, 0.6f }, // no output: the strip's signal stays
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.ins) + " in / " + juce::String(c.outs) + " out");
        ChannelStrip s(StripKind::Audio, 1);
        s.prepare(48000, 512);
        TestPlugin* p = nullptr;
        s.swapSlot(0, test::makeSlot(c.ins, c.outs, p));
        p->gain = 2.0f;

        fill(s.buffer, 0.2f, 0.6f, 100);
        juce::MidiBuffer midi;
        // A note-on is offered to the chain so the test can show an effect slot receives none of
        // it.
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
        s.processChain(s.buffer, midi, 100, false, 0);

        EXPECT_EQ(p->lastNumSamples, 100);
        EXPECT_EQ(p->lastMidiEvents, 0) << "effects get no MIDI";
        EXPECT_NEAR(p->lastInput[0][50], c.expectLeftIn, 1e-6f);
        if (c.expectRightIn >= 0)
        {
            EXPECT_NEAR(p->lastInput[1][50], c.expectRightIn, 1e-6f);
        }
        // Inputs beyond the strip's two channels must arrive as zeros.
        for (int ch = 2; ch < c.ins; ++ch)
            EXPECT_EQ(p->lastInput[(size_t) ch][50], 0.0f);
        EXPECT_NEAR(s.buffer.getSample(0, 50), c.outLeft, 1e-6f);
        EXPECT_NEAR(s.buffer.getSample(1, 50), c.outRight, 1e-6f);
    }
}

TEST(ChannelStripInserts, InstrumentSlotRules)
{
    ChannelStrip s(StripKind::Instrument, 2);
    s.prepare(48000, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);

    // An empty instrument slot leaves the buffer as the mix gave it.
    fill(s.buffer, 0.3f, 0.3f, 64);
    s.processChain(s.buffer, midi, 64, false, 0);
    EXPECT_EQ(s.buffer.getSample(0, 10), 0.3f);

    TestPlugin* synth = nullptr;
    // Index −1 addresses the instrument slot. This synth has no inputs and two outputs, and writes
    // 0.25 whatever the buffer held, so the 0.9 fill below must be replaced.
    s.swapSlot(-1, test::makeSlot(0, 2, synth));
    synth->constantOutput = 0.25f;

    fill(s.buffer, 0.9f, 0.9f, 64);
    s.processChain(s.buffer, midi, 64, false, 0);
    EXPECT_EQ(synth->lastMidiEvents, 1) << "the instrument plays the strip's MIDI";
    EXPECT_EQ(s.buffer.getSample(0, 10), 0.25f);
    EXPECT_EQ(s.buffer.getSample(1, 10), 0.25f);

    s.getSlot(-1)->bypass = true;
    fill(s.buffer, 0.9f, 0.9f, 64);
    s.processChain(s.buffer, midi, 64, false, 0);
    EXPECT_EQ(s.buffer.getMagnitude(0, 64), 0.0f) << "a bypassed instrument is silent";

    // A plug-in that says its output is silent leaves silence, whatever its buffer held.
    s.getSlot(-1)->bypass = false;
    // The synth still writes its constant, but flags its output as silent; the strip must then
    // zero the buffer.
    synth->markOutputSilent = true;
    fill(s.buffer, 0.9f, 0.9f, 64);
    s.processChain(s.buffer, midi, 64, false, 0);
    EXPECT_EQ(s.buffer.getMagnitude(0, 64), 0.0f);
}

TEST(ChannelStripInserts, BlocksLargerThanAPluginWasPreparedForPassThrough)
{
    ChannelStrip s(StripKind::Audio, 1);
    s.prepare(48000, 512);
    TestPlugin* p = nullptr;
    // The plug-in is prepared for blocks of at most 256 samples, and the block here is 300. With
    // gain 0, any call would zero the buffer, so the 0.5 that survives shows it was never run.
    s.swapSlot(0, test::makeSlot(2, 2, p, 48000, 256));
    p->gain = 0.0f;
    fill(s.buffer, 0.5f, 0.5f, 300);
    juce::MidiBuffer midi;
    s.processChain(s.buffer, midi, 300, false, 0);
    EXPECT_EQ(p->blocksProcessed, 0);
    EXPECT_EQ(s.buffer.getSample(0, 299), 0.5f);
}

// In low-latency mode (5 ms at 48 kHz = 240 samples) an insert reporting more latency is skipped
// and flagged; the first dynamics insert that ran feeds the gain-reduction meter.
TEST(ChannelStripInserts, LowLatencySkippingAndGainReduction)
{
    ChannelStrip s(StripKind::Audio, 1);
    s.prepare(48000, 512);
    TestPlugin* slow = nullptr;
    TestPlugin* exact = nullptr;
    auto withLatency = [](TestPlugin*& p, int samples)
    {
        auto slot = test::makeSlot(2, 2, p);
        p->setLatency(samples);
        slot->prepare(48000, 512);
        return slot;
    };
    // Slot 1 reports 256 samples of latency, over the 240-sample limit used below. Slot 3 reports
    // exactly 240 and must still run, so the limit is inclusive.
    s.swapSlot(1, withLatency(slow, 256));
    s.swapSlot(3, withLatency(exact, 240));

    // two compressors that reduce a 0 dBFS signal by different amounts
    auto compressor = [](float thresholdDb)
    {
        auto slot = std::make_unique<PluginSlot>();
        auto comp = BuiltInPlugin::create("kt.compressor");
        comp->getValueTreeState()
            .getParameter("threshold")
            ->setValueNotifyingHost(
                comp->getValueTreeState().getParameter("threshold")->convertTo0to1(thresholdDb));
        comp->getValueTreeState().getParameter("attack")->setValueNotifyingHost(0.0f);
        slot->processor = std::move(comp);
        slot->prepare(48000, 512);
        return slot;
    };
    s.swapSlot(2, compressor(-30.0f));
    s.swapSlot(5, compressor(-6.0f));
    auto reductionOf = [&](int slot) { return s.getSlot(slot)->builtIn->gainReduction.load(); };

    juce::MidiBuffer midi;
    fill(s.buffer, 1.0f, 1.0f, 128);
    // The fourth argument turns low-latency mode on, and the fifth is the latency limit in
    // samples.
    s.processChain(s.buffer, midi, 128, true, 240);
    EXPECT_EQ(slow->blocksProcessed, 0);
    EXPECT_EQ(exact->blocksProcessed, 1);
    // Only bit 1 is set (value 2), flagging the skipped slot; slot 3, at the limit, is not
    // flagged.
    EXPECT_EQ(s.latencySkipMask.load(), 1 << 1);
    ASSERT_GT(reductionOf(2), 0.0f);
    ASSERT_NE(reductionOf(2), reductionOf(5));
    EXPECT_FLOAT_EQ(s.gainReductionMeter.load(), reductionOf(2)) << "slot 2 comes first";

    // With slot 2 bypassed, the meter must move on to the next dynamics insert that runs, slot 5.
    s.getSlot(2)->bypass = true;
    fill(s.buffer, 1.0f, 1.0f, 128);
    s.processChain(s.buffer, midi, 128, false, 240);
    EXPECT_EQ(slow->blocksProcessed, 1) << "every insert runs outside low-latency mode";
    EXPECT_EQ(s.latencySkipMask.load(), 0);
    EXPECT_FLOAT_EQ(s.gainReductionMeter.load(), reductionOf(5));

    s.getSlot(5)->bypass = true;
    // With both compressors bypassed, no dynamics insert ran, so the meter falls to 0.
    s.processChain(s.buffer, midi, 128, false, 240);
    EXPECT_FLOAT_EQ(s.gainReductionMeter.load(), 0.0f);
}

TEST(ChannelStripInserts, ClearingTellsAboutEachPluginBeforeDeletingIt)
{
    ChannelStrip s(StripKind::Instrument, 1);
    TestPlugin* a = nullptr;
    TestPlugin* b = nullptr;
    s.swapSlot(-1, test::makeSlot(0, 2, a));
    s.swapSlot(7, test::makeSlot(2, 2, b));

    std::vector<juce::String> told;
    // The callback is static and shared by every strip, so it is reset right after use. Calling
    // getName inside it fails if the plug-in has already been deleted.
    ChannelStrip::onPluginWillBeDeleted = [&](juce::AudioProcessor* p) { told.push_back(p->getName()); };
    s.clearAllPlugins();
    ChannelStrip::onPluginWillBeDeleted = nullptr;

    // One notice each for the instrument slot and insert slot 7, and both slots are empty
    // afterwards.
    EXPECT_EQ(told.size(), 2u) << "each plug-in was still alive when announced";
    EXPECT_EQ(s.getSlot(-1), nullptr);
    EXPECT_EQ(s.getSlot(7), nullptr);
}

} // namespace kt
