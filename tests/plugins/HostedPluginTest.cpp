/*
 * Runs the AudioEngine with real LV2 and VST3 plug-ins, found by format and identifier in the
 * engine's plug-in host, and checks that loading is asynchronous. Each load hands a Load helper's
 * completion to loadPlugin; the test pumps the message loop until that completion fires, then
 * asserts on the strip's slot. The Engine fixture records every processor the strip deletion hook
 * reports, so a replacement can be shown to retire the old instance. One test drives a simulated
 * audio thread under an allocation guard during loads, replacement and removal; others cover
 * restoring saved state and failures delivered through the completion.
 */
#include "engine/AudioEngine.h"
#include "TestFolders.h"

#include "AllocationGuard.h"
#include "MessagePump.h"
#include "SimulatedAudioThread.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

// Identifiers as the catalogue knows them: two LV2 URIs and a VST3 bundle path.
constexpr const char* nekobi = "http://distrho.sf.net/plugins/Nekobi";
constexpr const char* kars = "http://distrho.sf.net/plugins/Kars";
constexpr const char* zamComp = "/usr/lib/vst3/ZamComp.vst3";

juce::PluginDescription describe(AudioEngine& engine, const juce::String& formatName, const juce::String& id)
{
    // A missing plug-in records a non-fatal failure and yields an empty description, so the test
    // goes on and its later assertions show what depended on it.
    if (auto d = engine.pluginHost.describe(formatName, id))
        return *d;
    ADD_FAILURE() << id << " is not installed (scripts/bootstrap installs it)";
    return {};
}

struct Load
{
    // The completion captures this, so a Load must stay alive until its completion has run.
    bool done = false, ok = false;
    juce::String message;

    AudioEngine::LoadCompletion completion()
    {
        return [this](bool success, const juce::String& text)
        {
            // A second call of the same completion fails here.
            EXPECT_FALSE(done) << "the completion comes once";
            done = true;
            ok = success;
            message = text;
        };
    }

    bool wait()
    {
        // Callers assert the result, so a load whose completion never arrives within 20 seconds
        // fails the test.
        return test::pumpMessagesUntil([this] { return done; }, 20s);
    }
};

struct Engine
{
    juce::PropertySet settings;
    AudioEngine engine { settings, test::engineFolders() };
    std::vector<juce::AudioProcessor*> deleted;

    Engine()
    {
        engine.prepareForTesting();
        // The hook is static and shared by every strip, so the destructor clears it; otherwise a
        // later test would call into a destroyed fixture.
        ChannelStrip::onPluginWillBeDeleted = [this](juce::AudioProcessor* p) { deleted.push_back(p); };
    }
    ~Engine() { ChannelStrip::onPluginWillBeDeleted = nullptr; }
};
} // namespace

// A real LV2 instrument and a real VST3 effect go into their slots, are replaced and removed,
// while a thread plays the engine's callback as the device would, allocating nothing.
TEST(HostedPlugins, LoadReplaceAndRemoveWhileAudioRuns)
{
    Engine e;
    auto* synth = e.engine.addStrip(StripKind::Instrument, "Synth", 0, false);
    synth->midiIn.set("*");
    auto* bass = e.engine.addStrip(StripKind::Audio, "Bass", 0, false);
    // Prepared again now that strips exist, before the audio thread starts.
    e.engine.prepareForTesting();
    const auto nekobiDescription = describe(e.engine, "LV2", nekobi);
    const auto karsDescription = describe(e.engine, "LV2", kars);
    const auto compDescription = describe(e.engine, "VST3", zamComp);
    // Whether an LV2 plug-in is flagged as an instrument depends on the LV2 vocabulary being
    // installed.
    ASSERT_TRUE(nekobiDescription.isInstrument) << "LV2's vocabulary (lv2-dev) is installed";

    // From here the guard watches for allocations while the simulated thread calls the engine's
    // callback; violations are read only after the thread stops at the end.
    test::AllocationGuard guard;
    test::SimulatedAudioThread audio(e.engine);
    ASSERT_TRUE(audio.runAtLeast(10));

    Load first;
    e.engine.loadPlugin(synth->id, -1, nekobiDescription, first.completion());
    // loadPlugin returns before the plug-in exists; the completion is delivered later through the
    // message loop.
    EXPECT_FALSE(first.done) << "a hosted plug-in arrives later";
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(first.ok) << first.message;
    auto* slot = synth->getSlot(-1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->description.name, "Nekobi");
    EXPECT_EQ(slot->numIns, 0);
    EXPECT_GE(slot->numOuts, 1) << "a mono synth gets its mono output";
    // A loaded processor is given the engine transport's play head.
    EXPECT_EQ(slot->processor->getPlayHead(), &e.engine.transport.playHead);
    // A successful load puts the plug-in at the front of the host's recent list.
    EXPECT_EQ(e.engine.pluginHost.getRecent()[0], nekobiDescription.createIdentifierString());

    // Peak cleared so the check below reflects only this note.
    synth->peakL = 0.0f;
    e.engine.injectMidi(juce::MidiMessage::noteOn(1, 48, (juce::uint8) 100));
    ASSERT_TRUE(audio.runAtLeast(200));
    EXPECT_GT(synth->peakL.load(), 0.001f) << "the synth plays the note";
    // Notes released before the instrument is replaced.
    e.engine.allNotesOff();

    // Kept only to compare with the deletion hook's record, never used after the replacement.
    auto* nekobiProcessor = slot->processor.get();
    Load second;
    e.engine.loadPlugin(synth->id, -1, karsDescription, second.completion());
    ASSERT_TRUE(second.wait());
    ASSERT_TRUE(second.ok) << second.message;
    EXPECT_EQ(synth->getSlot(-1)->description.name, "Kars");
    ASSERT_EQ(e.deleted.size(), 1u);
    EXPECT_EQ(e.deleted[0], nekobiProcessor) << "the replaced plug-in's windows are told first";

    Load effect;
    // The empty braces mean no saved state; the final true loads the effect bypassed, as the
    // bypass check below confirms.
    e.engine.loadPlugin(bass->id, 0, compDescription, effect.completion(), {}, true);
    ASSERT_TRUE(effect.wait());
    ASSERT_TRUE(effect.ok) << effect.message;
    ASSERT_NE(bass->getSlot(0), nullptr);
    EXPECT_TRUE(bass->getSlot(0)->bypass.load());
    EXPECT_GE(bass->getSlot(0)->numIns, 1);
    ASSERT_TRUE(audio.runAtLeast(50));

    // Removal is immediate: the slots are empty right after these calls, with audio still running.
    e.engine.removePlugin(synth->id, -1);
    e.engine.removePlugin(bass->id, 0);
    EXPECT_EQ(synth->getSlot(-1), nullptr);
    EXPECT_EQ(bass->getSlot(0), nullptr);
    ASSERT_TRUE(audio.runAtLeast(10));
    audio.stop();
    // Read only after stop, so every callback the thread ran is counted.
    EXPECT_EQ(guard.violations(), 0) << guard.describe();
}

// A saved state goes back into the plug-in it came from.
TEST(HostedPlugins, SavedStateIsRestored)
{
    Engine e;
    auto* bass = e.engine.addStrip(StripKind::Audio, "Bass", 0, false);
    const auto comp = describe(e.engine, "VST3", zamComp);

    Load load;
    e.engine.loadPlugin(bass->id, 0, comp, load.completion());
    ASSERT_TRUE(load.wait());
    ASSERT_TRUE(load.ok) << load.message;
    auto& processor = *bass->getSlot(0)->processor;
    auto attack = [](juce::AudioProcessor& p) -> juce::AudioProcessorParameter*
    {
        for (auto* parameter : p.getParameters())
            if (parameter->getName(40) == "Attack")
                return parameter;
        return nullptr;
    };
    auto* parameter = attack(processor);
    ASSERT_NE(parameter, nullptr);
    parameter->setValueNotifyingHost(0.8f);
    // a hosted plug-in takes parameter changes in its next block
    juce::AudioBuffer<float> buffer(
        juce::jmax(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 128);
    // The buffer has the larger of the input and output channel counts, cleared so the block
    // processes silence.
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    juce::MemoryBlock state;
    // State is taken after the block, once the parameter change has been applied.
    processor.getStateInformation(state);

    Load again;
    // Loaded into slot 1 with the saved state, so the value is read from the new instance, not the
    // one it came from.
    e.engine.loadPlugin(bass->id, 1, comp, again.completion(), state);
    ASSERT_TRUE(again.wait());
    ASSERT_TRUE(again.ok) << again.message;
    auto* restored = attack(*bass->getSlot(1)->processor);
    ASSERT_NE(restored, nullptr);
    EXPECT_NEAR(restored->getValue(), 0.8f, 1e-3f);
}

// Failures come through the completion: the track gone while the plug-in was being created, a
// plug-in that is not installed; the next load works.
TEST(HostedPlugins, FailuresAreReported)
{
    Engine e;
    auto* synth = e.engine.addStrip(StripKind::Instrument, "Synth", 0, false);
    const auto nekobiDescription = describe(e.engine, "LV2", nekobi);

    Load orphan;
    e.engine.loadPlugin(synth->id, -1, nekobiDescription, orphan.completion());
    // The strip goes before the plug-in exists, so the completion must report the missing track
    // instead of filling a slot.
    e.engine.removeStrip(synth->id);
    ASSERT_TRUE(orphan.wait());
    EXPECT_FALSE(orphan.ok);
    EXPECT_EQ(orphan.message, "The track was removed.");

    auto* keys = e.engine.addStrip(StripKind::Instrument, "Keys", 0, false);
    auto missing = nekobiDescription;
    // An identifier no installed plug-in has, keeping the LV2 format so the failure comes from
    // lookup.
    missing.fileOrIdentifier = "http://example.org/plugins/not-installed";
    missing.name = "Not Installed";
    Load gone;
    e.engine.loadPlugin(keys->id, -1, missing, gone.completion());
    ASSERT_TRUE(gone.wait());
    EXPECT_FALSE(gone.ok);
    EXPECT_TRUE(gone.message.isNotEmpty());
    // A failed load leaves the slot empty.
    EXPECT_EQ(keys->getSlot(-1), nullptr);

    auto vst3Missing = describe(e.engine, "VST3", zamComp);
    vst3Missing.fileOrIdentifier = "/nowhere/Missing.vst3";
    Load alsoGone;
    e.engine.loadPlugin(keys->id, 0, vst3Missing, alsoGone.completion());
    ASSERT_TRUE(alsoGone.wait());
    EXPECT_FALSE(alsoGone.ok);
    EXPECT_TRUE(alsoGone.message.isNotEmpty());

    Load works;
    // The same engine and strip still load after two failures.
    e.engine.loadPlugin(keys->id, -1, nekobiDescription, works.completion());
    ASSERT_TRUE(works.wait());
    EXPECT_TRUE(works.ok) << works.message;
}

} // namespace kt
