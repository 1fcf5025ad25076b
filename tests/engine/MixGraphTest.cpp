/*
 * Checks how AudioEngine mixes tracks into the device outputs, the band send and the aux buses,
 * and how adding, duplicating and removing tracks and buses behaves. Device feeds each input
 * channel a constant level and refills the outputs with 7.0 before every callback, so unwritten
 * samples show; it runs callbacks on a thread marked as the audio thread with an allocation guard
 * armed. Mix owns an engine and adds audio tracks whose band send starts off. RoutingRules gives
 * each case a fresh Mix, lets ramps settle, clears the meters, runs one more block and then checks
 * outputs and meters.
 */
#include "engine/AudioEngine.h"
#include "TestFolders.h"

#include "AllocationGuard.h"
#include "SimulatedAudioThread.h"
#include "TestPlugins.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

namespace kt
{
namespace
{
juce::PropertySet noSettings;

// Device-sized buffers: input channel i carries the constant inputLevel(i); outputs start as
// garbage so that every sample the engine leaves unwritten shows.
struct Device
{
    // Example: Device(2, 2, 128) gives inputs at 0.1 and 0.2 and two outputs of 128 samples, each
    // filled with 7.0.
    Device(int ins, int outs, int samples) : n(samples)
    {
        for (int i = 0; i < ins; ++i)
            in.emplace_back((size_t) samples, inputLevel(i));
        for (int i = 0; i < outs; ++i)
            out.emplace_back((size_t) samples, 7.0f);
        for (auto& c : in)
            inPtrs.push_back(c.data());
        for (auto& c : out)
            outPtrs.push_back(c.data());
    }

    // Channel 0 is 0.1, channel 1 is 0.2 and channel 2 is 0.3; the expected levels in the cases
    // are built from these.
    static float inputLevel(int channel) { return 0.1f * (float) (channel + 1); }

    // Runs enough callbacks for every 20 ms ramp to settle, then one more to measure; all of it
    // on a thread marked as the audio thread, with the allocation guard armed.
    void run(AudioEngine& engine, int callbacks = 0)
    {
        if (callbacks == 0)
            callbacks = 2 + 2000 / n; // well past the 960-sample fader ramp
        test::AllocationGuard guard;
        {
            const test::AudioThreadScope audio;
            for (int i = 0; i < callbacks; ++i)
            {
                for (auto& c : out)
                    std::fill(c.begin(), c.end(), 7.0f);
                engine.audioDeviceIOCallbackWithContext(inPtrs.data(), (int) inPtrs.size(), outPtrs.data(),
                                                        (int) outPtrs.size(), n, {});
            }
        }
        EXPECT_EQ(guard.violations(), 0) << guard.describe();
    }

    float level(int channel) const
    {
        // the last sample: ramps have settled, and the whole block was written
        return out[(size_t) channel].back();
    }

    int n;
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
};

struct Mix
{
    AudioEngine engine { noSettings, test::engineFolders() };
    Mix() { engine.prepareForTesting(); }
    ChannelStrip* track(const char* name, int input = 0, bool stereo = false)
    {
        auto* s = engine.addStrip(StripKind::Audio, name, input, stereo);
        // With the band send off, the band send meter stays at zero unless a case turns the send
        // on.
        s->sendOn = false;
        return s;
    }
};

constexpr float tol = 1e-5f;
// A linear gain of about 0.501; two of them in series give about 0.251.
const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
} // namespace

// Each case sets a mix up, runs it, and checks where the signal arrives.
TEST(MixGraph, RoutingRules)
{
    struct Case
    {
        const char* name;
        int ins, outs, samples;
        std::function<void(Mix&)> setup;
        std::function<void(Mix&, const Device&)> check;
    };

    const std::vector<Case> cases = {
        { "a monitored track reaches the output pair", 2, 2, 128, [](Mix& m) { m.track("A", 1); },
          [](Mix&, const Device& d)
          {
              // Input 1 at 0.2 arrives at 0.2 on both sides, so a centred pan leaves each side at
              // unity.
              EXPECT_NEAR(d.level(0), 0.2f, tol);
              EXPECT_NEAR(d.level(1), 0.2f, tol);
          } },
        { "an unmonitored track is not heard", 2, 2, 128, [](Mix& m) { m.track("A")->monitor = false; },
          [](Mix&, const Device& d) { EXPECT_EQ(d.level(0), 0.0f); } },
        { "two tracks on one input both take it", 2, 2, 128,
          [](Mix& m)
          {
              m.track("A", 1);
              m.track("B", 1)->pan = -1.0f;
          },
          [](Mix&, const Device& d)
          {
              // B panned hard left adds 0.2 times root two to the left and nothing to the right:
              // about 0.483 on the left and 0.2 on the right.
              EXPECT_NEAR(d.level(0), 0.2f + 0.2f * std::sqrt(2.0f), tol);
              EXPECT_NEAR(d.level(1), 0.2f, tol);
          } },
        { "a stereo track on the last input uses it for both sides", 3, 2, 128,
          [](Mix& m) { m.track("S", 2, true); },
          [](Mix&, const Device& d)
          {
              // There is no input 3, so input 2 (0.3) feeds both sides instead of one side going
              // silent.
              EXPECT_NEAR(d.level(0), 0.3f, tol);
              EXPECT_NEAR(d.level(1), 0.3f, tol);
          } },
        { "a stereo track takes its two inputs", 3, 2, 128, [](Mix& m) { m.track("S", 0, true); },
          [](Mix&, const Device& d)
          {
              // The left side takes input 0 (0.1) and the right side takes input 1 (0.2), both at
              // unity.
              EXPECT_NEAR(d.level(0), 0.1f, tol);
              EXPECT_NEAR(d.level(1), 0.2f, tol);
          } },
        { "a missing input is silence", 2, 2, 128, [](Mix& m) { m.track("A", 5); },
          [](Mix&, const Device& d) { EXPECT_EQ(d.level(0), 0.0f); } },
        { "an instrument track without instrument is silent", 2, 2, 128,
          [](Mix& m) { m.engine.addStrip(StripKind::Instrument, "I", 0, false); },
          [](Mix&, const Device& d) { EXPECT_EQ(d.level(0), 0.0f); } },
        { "solo: other tracks fall silent, their sends and the auxes stay", 2, 2, 128,
          [](Mix& m)
          {
              auto* a = m.track("A", 0);
              a->solo = true;
              auto* b = m.track("B", 1);
              // The arguments are strip id, send slot and bus; slot 0 feeds aux 0 at 0 dB.
              m.engine.setAuxSend(b->id, 0, 0);
              b->sends[0].level = 0.0f;
          },
          [](Mix& m, const Device& d)
          {
              // A's 0.1 plus aux 0 returning B's 0.2 at unity; solo removes only B's own monitored
              // path.
              EXPECT_NEAR(d.level(0), 0.1f + 0.2f, tol);
              EXPECT_NEAR(m.engine.getAuxStrip(0).peakL.load(), 0.2f, tol);
          } },
        { "soloing an aux silences tracks that are not soloed", 2, 2, 128,
          [](Mix& m)
          {
              m.track("A", 0);
              auto* b = m.track("B", 1);
              b->monitor = false;
              m.engine.setAuxSend(b->id, 0, 2);
              b->sends[0].level = 0.0f;
              // Only aux 2 is soloed, so A's 0.1 drops out and output 0 holds B's 0.2 through that
              // aux alone.
              m.engine.getAuxStrip(2).solo = true;
          },
          [](Mix&, const Device& d) { EXPECT_NEAR(d.level(0), 0.2f, tol); } },
        { "muted with pre-fader sends: nothing to the band or the auxes", 2, 2, 128,
          [](Mix& m)
          {
              auto* a = m.track("A", 0);
              a->sendOn = true;
              a->sendPre = true;
              a->mute = true;
              m.engine.setAuxSend(a->id, 0, 0);
              // Both the band send and the aux send are taken before the fader, yet the mute must
              // still stop them.
              a->sends[0].pre = true;
          },
          [](Mix& m, const Device& d)
          {
              EXPECT_EQ(d.level(0), 0.0f);
              EXPECT_EQ(m.engine.getBandSendStrip().peakL.load(), 0.0f);
              EXPECT_EQ(m.engine.getAuxStrip(0).peakL.load(), 0.0f);
          } },
        { "band send after the fader follows it, never the local output", 2, 2, 128,
          [](Mix& m)
          {
              auto* a = m.track("A", 1);
              a->sendOn = true;
              a->send = -6.0f;
              a->vol = -6.0f;
              a->monitor = false;
          },
          [](Mix& m, const Device& d)
          {
              EXPECT_EQ(d.level(0), 0.0f);
              // Post-fader: 0.2 through -6 dB of fader and -6 dB of send gives about 0.050, while
              // the unmonitored track leaves the output at exact zero.
              EXPECT_NEAR(m.engine.getBandSendStrip().peakL.load(), 0.2f * minus6 * minus6, tol);
          } },
        { "band send before the fader ignores it", 2, 2, 128,
          [](Mix& m)
          {
              auto* a = m.track("A", 1);
              a->sendOn = true;
              a->sendPre = true;
              a->vol = -96.0f;
          },
          [](Mix& m, const Device& d)
          {
              // The exact-zero check means a fader at -96 dB must give true silence, not a gain of
              // a few millionths.
              EXPECT_EQ(d.level(0), 0.0f);
              EXPECT_NEAR(m.engine.getBandSendStrip().peakL.load(), 0.2f, tol);
          } },
        { "a send at -60 dB or below is off", 2, 2, 128,
          [](Mix& m)
          {
              auto* a = m.track("A", 1);
              m.engine.setAuxSend(a->id, 3, 1);
              a->sends[3].level = -60.0f;
          },
          [](Mix& m, const Device&) { EXPECT_EQ(m.engine.getAuxStrip(1).peakL.load(), 0.0f); } },
        { "an aux for the band only reaches the band through the Band Send fader", 2, 2, 128,
          [](Mix& m)
          {
              auto* a = m.track("A", 1);
              a->monitor = false;
              m.engine.setAuxSend(a->id, 1, 3);
              a->sends[1].level = 0.0f;
              m.engine.getAuxStrip(3).output = false;
              m.engine.getAuxStrip(3).toBand = true;
              // Aux 3 has its output off and feeds the band, so the band meter shows 0.2 scaled by
              // this -6 dB fader, about 0.100, while the local output stays at zero.
              m.engine.getBandSendStrip().vol = -6.0f;
          },
          [](Mix& m, const Device& d)
          {
              EXPECT_EQ(d.level(0), 0.0f);
              EXPECT_NEAR(m.engine.getBandSendStrip().peakL.load(), 0.2f * minus6, tol);
          } },
        { "the Stereo Out fader sets what the player hears", 2, 2, 128,
          [](Mix& m)
          {
              m.track("A", 1);
              // 0.2 through the -6 dB Stereo Out fader gives about 0.100 on output 0.
              m.engine.getStereoOutStrip().vol = -6.0f;
          },
          [](Mix&, const Device& d) { EXPECT_NEAR(d.level(0), 0.2f * minus6, tol); } },
        { "output pair 1 on four outputs", 1, 4, 128,
          [](Mix& m)
          {
              m.track("A", 0)->pan = -1.0f;
              // Pair 1 means outputs 2 and 3; with input 0 panned hard left, output 2 gets 0.1
              // times root two (about 0.141) and output 3 gets nothing.
              m.engine.outputPair = 1;
          },
          [](Mix&, const Device& d)
          {
              EXPECT_EQ(d.level(0), 0.0f);
              EXPECT_EQ(d.level(1), 0.0f);
              EXPECT_NEAR(d.level(2), 0.1f * std::sqrt(2.0f), tol);
              EXPECT_NEAR(d.level(3), 0.0f, tol);
          } },
        { "output pair 1 on three outputs: output 2 gets (L + R) / 2", 1, 3, 128,
          [](Mix& m)
          {
              m.track("A", 0)->pan = -1.0f;
              // With three outputs, pair 1 has only output 2, which takes the mean of the
              // hard-left pair: 0.141 / 2, about 0.071.
              m.engine.outputPair = 1;
          },
          [](Mix&, const Device& d)
          {
              EXPECT_EQ(d.level(0), 0.0f);
              EXPECT_NEAR(d.level(2), 0.1f * std::sqrt(2.0f) / 2.0f, tol);
          } },
        { "output pair 1 on two outputs: nothing is heard", 1, 2, 128,
          [](Mix& m)
          {
              m.track("A", 0);
              m.engine.outputPair = 1;
          },
          [](Mix& m, const Device& d)
          {
              EXPECT_EQ(d.level(0), 0.0f);
              EXPECT_EQ(d.level(1), 0.0f);
              EXPECT_NEAR(m.engine.getStereoOutStrip().peakL.load(), 0.1f, tol) << "the mix still runs";
          } },
        { "output pair 0 on three outputs leaves output 2 silent", 1, 3, 128, [](Mix& m) { m.track("A", 0); },
          [](Mix&, const Device& d)
          {
              EXPECT_NEAR(d.level(0), 0.1f, tol);
              // Exact zero rather than the 7.0 fill, so an output outside the chosen pair is still
              // cleared.
              EXPECT_EQ(d.level(2), 0.0f);
          } },
        { "odd block sizes", 2, 2, 37, [](Mix& m) { m.track("A", 1); },
          [](Mix&, const Device& d) { EXPECT_NEAR(d.level(1), 0.2f, tol); } },
        { "blocks longer than 512 run in chunks", 2, 2, 1000, [](Mix& m) { m.track("A", 1); },
          [](Mix&, const Device& d)
          {
              // Every sample is checked, not just the last, so a chunk boundary that leaves
              // samples unwritten or unsettled fails at its index.
              for (int i = 0; i < 1000; ++i)
                  ASSERT_NEAR(d.out[0][(size_t) i], 0.2f, tol) << "sample " << i;
          } },
        { "no local tracks: the rest still runs", 2, 2, 129, [](Mix&) {},
          [](Mix&, const Device& d) { EXPECT_EQ(d.level(0), 0.0f); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh Mix per case, so solo, output pair and ids start from their defaults.
        Mix mix;
        c.setup(mix);
        Device device(c.ins, c.outs, c.samples);
        device.run(mix.engine);
        // meters hold the peak of the settled signal: reset, then one more block
        for (auto* s : { &mix.engine.getBandSendStrip(), &mix.engine.getAuxStrip(0),
                         &mix.engine.getAuxStrip(1), &mix.engine.getStereoOutStrip() })
            s->peakL = 0.0f;
        device.run(mix.engine, 1);
        c.check(mix, device);
    }
}

// A send level change glides over one block instead of jumping.
TEST(MixGraph, SendChangesRampOverABlock)
{
    Mix m;
    auto* a = m.track("A", 0);
    a->monitor = false;
    m.engine.setAuxSend(a->id, 0, 0);
    // The send sits at -96 dB while settling, so the next run's ramp starts from silence.
    a->sends[0].level = -96.0f;
    Device d(1, 2, 100);
    d.run(m.engine);

    // Example: sample 50 must read 0.05, halfway along the glide from silent to unity.
    a->sends[0].level = 0.0f;
    d.run(m.engine, 1);
    // aux 1 returns to the output with unity gain, so output 0 shows the send's ramp:
    // gain k/n for sample k, on an input of 0.1
    for (int k = 0; k < 100; ++k)
        ASSERT_NEAR(d.out[0][(size_t) k], 0.1f * (float) k / 100.0f, 1e-6f) << k;
}

TEST(MixGraph, TrackManagement)
{
    Mix m;
    auto* a = m.track("A");
    auto* b = m.track("Vox", 1, true);
    b->vol = -3.0f;
    b->pan = 0.4f;
    b->mute = true;
    b->sendPre = true;
    m.engine.setAuxSend(b->id, 2, 1);
    b->sends[2].level = -7.0f;
    auto eq = b->eq.getParams();
    eq.enabled = true;
    eq.bands[3].on = true;
    eq.bands[3].gain = 4.0f;
    b->eq.setParams(eq);

    // Every setting above differs from a new track's, so each check below shows a copied value and
    // not a default.
    auto* copy = m.engine.duplicateStrip(b->id);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name, "Vox copy");
    EXPECT_EQ(copy->input.load(), 1);
    EXPECT_TRUE(copy->stereo.load());
    EXPECT_FLOAT_EQ(copy->vol.load(), -3.0f);
    EXPECT_FLOAT_EQ(copy->pan.load(), 0.4f);
    EXPECT_TRUE(copy->mute.load());
    EXPECT_TRUE(copy->sendPre.load());
    EXPECT_EQ(copy->sends[2].bus.load(), 1);
    EXPECT_FLOAT_EQ(copy->sends[2].level.load(), -7.0f);
    EXPECT_TRUE(copy->eq.getParams().bands[3].on);
    EXPECT_FLOAT_EQ(copy->eq.getParams().bands[3].gain, 4.0f);
    EXPECT_EQ(m.engine.duplicateStrip(StripIds::stereoOut), nullptr) << "only local tracks are duplicated";

    // removing the selected track selects the last remaining one
    const int removedId = b->id;
    m.engine.selectedStripId = removedId;
    m.engine.removeStrip(removedId);
    // The copy was added after A, so it is the last remaining track and becomes selected.
    EXPECT_EQ(m.engine.selectedStripId.load(), copy->id);
    EXPECT_EQ(m.engine.findStrip(removedId), nullptr);
    m.engine.removeStrip(12345); // nothing happens
    m.engine.removeStrip(copy->id);
    m.engine.removeStrip(a->id);
    // Removing the last track leaves no selection, shown as -1.
    EXPECT_EQ(m.engine.selectedStripId.load(), -1);
    EXPECT_TRUE(m.engine.getLocalStrips().empty());
    // Three local tracks were made and all of them removed, yet the next id is 4.
    EXPECT_EQ(m.engine.addStrip(StripKind::Audio, {}, 0, false)->id, 4) << "ids are never reused";
}

TEST(MixGraph, AuxBusManagement)
{
    Mix m;
    auto* a = m.track("A");
    EXPECT_FALSE(m.engine.isAuxInUse(0));
    // With no send and no plug-in on any bus, the lowest bus, 0, is free.
    EXPECT_EQ(m.engine.findFreeAuxBus(), 0);

    m.engine.setAuxSend(a->id, 1, 0);
    EXPECT_FLOAT_EQ(a->sends[1].level.load(), -10.0f) << "a send that had no bus starts at -10 dB";
    a->sends[1].level = -2.0f;
    m.engine.setAuxSend(a->id, 1, 0);
    EXPECT_FLOAT_EQ(a->sends[1].level.load(), -2.0f) << "re-targeting keeps the level";
    // Bus 9 does not exist, so the send is clamped to bus 3, the last of buses 0 to 3.
    m.engine.setAuxSend(a->id, 2, 9);
    EXPECT_EQ(a->sends[2].bus.load(), 3) << "clamped to the last bus";
    m.engine.setAuxSend(a->id, 7, 1); // no such slot
    EXPECT_TRUE(m.engine.isAuxInUse(0));
    EXPECT_TRUE(m.engine.isAuxInUse(3));
    EXPECT_FALSE(m.engine.isAuxInUse(4));
    // Buses 0 and 3 are taken by sends, so the lowest free bus is 1.
    EXPECT_EQ(m.engine.findFreeAuxBus(), 1);

    // a plug-in on an aux strip keeps it in use
    test::TestPlugin* p = nullptr;
    // A plug-in alone, with no send pointing at aux 1, is enough to mark the bus in use.
    m.engine.getAuxStrip(1).swapSlot(4, test::makeSlot(2, 2, p));
    EXPECT_TRUE(m.engine.isAuxInUse(1));

    // a disconnected bandmate's send does not show the aux, but keeps it from being "free"
    m.engine.getRemoteStrip(3).sends[0].bus = 2;
    EXPECT_FALSE(m.engine.isAuxInUse(2));
    // Buses 0, 1 and 3 are in use and bus 2 is held by the remote send, so no bus is free.
    EXPECT_EQ(m.engine.findFreeAuxBus(), -1);

    auto& aux = m.engine.getAuxStrip(0);
    aux.name = "Verb";
    aux.vol = -5.0f;
    aux.toBand = true;
    aux.output = false;
    aux.solo = true;
    auto eq = aux.eq.getParams();
    eq.enabled = true;
    aux.eq.setParams(eq);
    // Every setting changed above must return to its default, and A's send to bus 0 must be
    // cleared to -1.
    m.engine.removeAux(0);
    EXPECT_EQ(a->sends[1].bus.load(), -1);
    EXPECT_EQ(aux.name, "Aux 1");
    EXPECT_FLOAT_EQ(aux.vol.load(), 0.0f);
    EXPECT_TRUE(aux.output.load());
    EXPECT_FALSE(aux.toBand.load());
    EXPECT_FALSE(aux.solo.load());
    EXPECT_FALSE(aux.eq.getParams().enabled);
    EXPECT_FALSE(m.engine.isAuxInUse(0));

    m.engine.removeAux(1);
    EXPECT_EQ(m.engine.getAuxStrip(1).getSlot(4), nullptr) << "the aux's plug-ins are unloaded";
    // With aux 0 and aux 1 both cleared, the lowest free bus is 0 again.
    EXPECT_EQ(m.engine.findFreeAuxBus(), 0);
}

// The audio thread keeps running blocks while the message thread adds, removes and duplicates
// tracks and changes their EQs; nothing on the audio thread allocates, and (under
// ThreadSanitizer) nothing races.
TEST(MixGraph, StructuralChangesWhileAudioRuns)
{
    // A new random seed for each run, traced so that a failing sequence can be replayed by fixing
    // it.
    const unsigned seed = (unsigned) std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    Mix m;
    m.track("First", 0);
    test::AllocationGuard guard;
    // From here until stop, blocks run on the simulated audio thread while the loop below changes
    // the tracks.
    test::SimulatedAudioThread audio(m.engine, 0.3f);

    for (int i = 0; i < 300; ++i)
    {
        // A fresh snapshot each round, because the previous round may have added or removed
        // tracks.
        const auto locals = m.engine.getLocalStrips();
        const int action = (int) (rng() % 4);
        // Below two tracks the loop always adds one, so removal, duplication and edits always have
        // a track to pick.
        if (action == 0 || locals.size() < 2)
            m.engine.addStrip(rng() % 2 ? StripKind::Audio : StripKind::Instrument, {}, (int) (rng() % 3),
                              rng() % 2);
        else if (action == 1)
            m.engine.removeStrip(locals[rng() % locals.size()]->id);
        else if (action == 2)
            m.engine.duplicateStrip(locals[rng() % locals.size()]->id);
        else
        {
            auto* s = locals[rng() % locals.size()];
            auto p = s->eq.getParams();
            p.enabled = true;
            // Any of the eight bands may be switched on; band 3 gets a gain from -12 to 11.
            p.bands[rng() % 8].on = true;
            p.bands[3].gain = (float) (rng() % 24) - 12.0f;
            s->eq.setParams(p);
            // Slot 0 to 3 and bus -1 to 3, so some sends are also set to no bus.
            m.engine.setAuxSend(s->id, (int) (rng() % 4), (int) (rng() % 5) - 1);
            s->vol = (float) (rng() % 20) - 20.0f;
        }
        // Yielding every tenth round gives the audio thread chances to run between changes.
        if (i % 10 == 0)
            std::this_thread::yield();
    }

    // The audio thread must reach at least 100 blocks, so the allocation check covers real audio
    // work.
    EXPECT_TRUE(audio.runAtLeast(100));
    audio.stop();
    EXPECT_EQ(guard.violations(), 0) << guard.describe();
}

} // namespace kt
