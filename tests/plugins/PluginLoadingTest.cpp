/*
 * Tests AudioEngine's plug-in handling through its public calls: loadPlugin with a completion
 * callback, removePlugin, createReverbAux and the static fixBusLayout. Each test builds an Engine
 * fixture, adds an audio strip and loads built-in descriptions looked up by identifier. It then
 * checks the slot's fields, how often and with what message the completion ran, and the names
 * announced through ChannelStrip::onPluginWillBeDeleted. The last tests run audio, either through
 * audioDeviceIOCallbackWithContext or on a simulated audio thread. An AllocationGuard counts any
 * heap work that thread does.
 */
#include "dsp/BuiltInPlugin.h"
#include "TestFolders.h"
#include "engine/AudioEngine.h"

#include "AllocationGuard.h"
#include "MessagePump.h"
#include "SimulatedAudioThread.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kt
{
namespace
{
// One empty settings set at namespace scope, so it outlives every engine built from it.
juce::PropertySet noSettings;

// A linear search of the built-in list by fileOrIdentifier; an id with no match returns a
// default-constructed description.
juce::PluginDescription builtIn(const char* id)
{
    for (const auto& d : BuiltInPlugin::getDescriptions())
        if (d.fileOrIdentifier == id)
            return d;
    return {};
}

// Records what a load completion reports; calls counts invocations, so a test can tell "once" from
// "not yet" or "twice".
struct Result
{
    int calls = 0;
    bool ok = false;
    juce::String message;
    AudioEngine::LoadCompletion completion()
    {
        // The lambda captures this, so the Result must outlive every call to the returned
        // completion; each call overwrites ok and message with the latest outcome.
        return [this](bool success, const juce::String& text)
        {
            ++calls;
            ok = success;
            message = text;
        };
    }
};

// Finds the ranged parameter with this ID and maps its normalized value back to its own range, so
// a ceiling set to -6 reads back as -6. With no match it returns NaN, which makes any EXPECT_NEAR
// on it fail.
float parameterValue(juce::AudioProcessor& p, const char* id)
{
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param);
            ranged != nullptr && ranged->paramID == id)
            return ranged->convertFrom0to1(ranged->getValue());
    return std::numeric_limits<float>::quiet_NaN();
}

// The fixture prepares the engine before any strip is added. Its destructor clears the static
// deletion hook, so a lambda capturing a finished test's locals is never called later.
struct Engine
{
    AudioEngine engine { noSettings, test::engineFolders() };
    Engine() { engine.prepareForTesting(); }
    ~Engine() { ChannelStrip::onPluginWillBeDeleted = nullptr; }
};
} // namespace

TEST(PluginLoading, BuiltInsLoadAtOnceIntoTheirSlot)
{
    Engine e;
    auto* track = e.engine.addStrip(StripKind::Audio, "Bass", 0, false);

    Result r;
    // The empty braces take the saved-state position that SavedStateIsRestored fills; the trailing
    // true goes with the bypass check on the slot below.
    e.engine.loadPlugin(track->id, 2, builtIn("kt.compressor"), r.completion(), {}, true);
    // A built-in is created on the calling thread, so the completion has already run when
    // loadPlugin returns.
    EXPECT_EQ(r.calls, 1) << "built-ins complete at once";
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "");
    auto* slot = track->getSlot(2);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->description.fileOrIdentifier, "kt.compressor");
    EXPECT_TRUE(slot->bypass.load());
    // The slot's plug-in was prepared with the strip's current block size.
    EXPECT_EQ(slot->preparedBlock, track->getBlockSize());
    EXPECT_NE(slot->builtIn, nullptr);
    EXPECT_EQ(slot->numIns, 2);
    EXPECT_EQ(slot->numOuts, 2);

    // a description stored under the earlier name loads the same built-in
    auto legacy = builtIn("kt.gate");
    // An older format name on the gate's description; loading must still find the built-in by
    // identifier.
    legacy.pluginFormatName = "Kiptune";
    Result r2;
    // Slot -5 is accepted and lands in the slot that getSlot(-1) returns.
    e.engine.loadPlugin(track->id, -5, legacy, r2.completion());
    EXPECT_TRUE(r2.ok);
    ASSERT_NE(track->getSlot(-1), nullptr) << "any negative index is the instrument slot";
    // an effect in the instrument slot: no input bus wanted, it keeps a stereo output
    EXPECT_EQ(track->getSlot(-1)->numOuts, 2);
}

TEST(PluginLoading, FailuresAreReported)
{
    Engine e;
    auto* track = e.engine.addStrip(StripKind::Audio, "Bass", 0, false);

    struct Case
    {
        const char* name;
        int stripId, slot;
        juce::PluginDescription description;
        const char* message;
    };
    // A built-in description whose identifier no built-in has, so the built-in route must reject
    // it.
    auto unknown = builtIn("kt.compressor");
    unknown.fileOrIdentifier = "kt.flanger";
    auto hosted = builtIn("kt.compressor");
    // The same identifier marked VST3 goes to the hosted route, which answers from the message
    // loop rather than at once.
    hosted.pluginFormatName = "VST3";
    const Case cases[] = {
        { "unknown built-in", track->id, 0, unknown, "Unknown built-in plug-in" },
        { "strip gone", 999, 0, builtIn("kt.limiter"), "The track was removed." },
        { "no such slot", track->id, 8, builtIn("kt.limiter"), "There is no such plug-in slot." },
        { "no format for it", track->id, 0, hosted, "No compatible plug-in format exists for this plug-in" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Result r;
        e.engine.loadPlugin(c.stripId, c.slot, c.description, r.completion());
        // For built-ins the condition already holds and the wait returns at once; a hosted load
        // gets up to 5 s of message pumping to report.
        test::pumpMessagesUntil([&] { return r.calls > 0; }, std::chrono::seconds(5)); // hosted: later
        EXPECT_EQ(r.calls, 1);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
    // No failed case may leave anything in slots -1 to 7.
    for (int i = -1; i < 8; ++i)
        EXPECT_EQ(track->getSlot(i), nullptr);
}

TEST(PluginLoading, SavedStateIsRestored)
{
    Engine e;
    auto* track = e.engine.addStrip(StripKind::Audio, "Bass", 0, false);
    auto source = BuiltInPlugin::create("kt.limiter");
    auto* ceiling = source->getValueTreeState().getParameter("ceiling");
    // The parameter is set through its normalized value, so the state below holds -6 in the
    // parameter's own units.
    ceiling->setValueNotifyingHost(ceiling->convertTo0to1(-6.0f));
    juce::MemoryBlock state;
    source->getStateInformation(state);

    Result r;
    // The saved state goes in the fifth argument and is applied to the new limiter before the
    // check.
    e.engine.loadPlugin(track->id, 0, builtIn("kt.limiter"), r.completion(), state);
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(parameterValue(*track->getSlot(0)->processor, "ceiling"), -6.0f, 1e-4f);
}

// The plug-in a slot held is announced before it is deleted, when it is replaced or removed.
TEST(PluginLoading, ReplacedAndRemovedPluginsAreAnnouncedFirst)
{
    Engine e;
    auto* track = e.engine.addStrip(StripKind::Audio, "Bass", 0, false);
    std::vector<juce::String> announced;
    // The hook appends each plug-in's name just before it is deleted, so the vector also shows the
    // order of deletions.
    ChannelStrip::onPluginWillBeDeleted = [&](juce::AudioProcessor* p) { announced.push_back(p->getName()); };

    Result r;
    e.engine.loadPlugin(track->id, 0, builtIn("kt.gate"), r.completion());
    // Loading into an occupied slot announces the gate that is replaced; the new limiter is not
    // announced.
    e.engine.loadPlugin(track->id, 0, builtIn("kt.limiter"), r.completion());
    EXPECT_EQ(announced, std::vector<juce::String> { "Noise Gate" });

    e.engine.removePlugin(track->id, 0);
    EXPECT_EQ(announced, (std::vector<juce::String> { "Noise Gate", "Limiter" }));
    EXPECT_EQ(track->getSlot(0), nullptr);

    // A slot past the last one and a strip that does not exist are both ignored: the count below
    // stays at three.
    e.engine.removePlugin(track->id, 9); // nothing
    e.engine.removePlugin(12345, 0);     // nothing
    e.engine.loadPlugin(track->id, -1, builtIn("kt.reverb"), r.completion());
    // Any negative index means the instrument slot, so the reverb loaded at -1 becomes the third
    // announcement.
    e.engine.removePlugin(track->id, -3); // the instrument slot
    EXPECT_EQ(announced.size(), 3u);
    EXPECT_EQ(track->getSlot(-1), nullptr);
}

// A reverb aux made in one step returns what the track sends to it, fully wet.
TEST(PluginLoading, ReverbAuxReturnsTheSend)
{
    Engine e;
    auto* guitar = e.engine.addStrip(StripKind::Audio, "Guitar", 0, false);
    e.engine.prepareForTesting();
    guitar->monitor = false;
    guitar->sendOn = false;

    // Makes the aux on bus 0 and points the guitar's send 0 at it at -10.
    e.engine.createReverbAux(guitar->id, 0);
    auto& aux = e.engine.getAuxStrip(0);
    EXPECT_EQ(aux.name, "Reverb");
    EXPECT_TRUE(aux.output.load());
    EXPECT_FALSE(aux.toBand.load());
    EXPECT_EQ(guitar->sends[0].bus.load(), 0);
    EXPECT_FLOAT_EQ(guitar->sends[0].level.load(), -10.0f);
    ASSERT_NE(aux.getSlot(0), nullptr);
    auto& reverb = *aux.getSlot(0)->processor;
    EXPECT_EQ(reverb.getName(), "Room Reverb");
    EXPECT_NEAR(parameterValue(reverb, "dry"), 0.0f, 1e-4f);
    EXPECT_NEAR(parameterValue(reverb, "wet"), 100.0f, 1e-4f);
    EXPECT_NEAR(parameterValue(reverb, "size"), 60.0f, 1e-4f);
    EXPECT_NEAR(parameterValue(reverb, "damping"), 50.0f, 1e-4f);
    EXPECT_NEAR(parameterValue(reverb, "width"), 100.0f, 1e-4f);

    // the routing test's tone through the send: the reverb is heard in the output
    guitar->sends[0].level = 0.0f;
    // One mono input channel and a stereo output pair, in 128-frame blocks.
    std::vector<float> in(128), l(128), r(128);
    const float* ins[] = { in.data() };
    float* outs[] = { l.data(), r.data() };
    double phase = 0.0;
    float peak = 0.0f;
    for (int block = 0; block < 100; ++block)
    {
        for (auto& x : in)
        {
            x = 0.5f * (float) std::sin(phase);
            // Phase step for 440 Hz at 48 kHz: 2π·440/48000 ≈ 0.0576 rad per sample.
            phase += juce::MathConstants<double>::twoPi * 440.0 / 48000.0;
        }
        e.engine.audioDeviceIOCallbackWithContext(ins, 1, outs, 2, 128, {});
        // Only blocks 51 to 99 are measured, so the reverb has had time to build up first.
        if (block > 50)
            peak = std::max(peak, juce::FloatVectorOperations::findMaximum(l.data(), 128));
    }
    EXPECT_GT(peak, 0.05f);
    EXPECT_GT(aux.peakL.load(), 0.05f);

    // a second reverb aux takes the next bus; with every bus taken nothing happens
    for (int i = 1; i < 4; ++i)
        e.engine.createReverbAux(guitar->id, i);
    EXPECT_EQ(e.engine.getAuxStrip(3).name, "Reverb");
    // Renaming bus 3 shows the failed call below changes no existing aux.
    e.engine.getAuxStrip(3).name = "Mine";
    auto* vox = e.engine.addStrip(StripKind::Audio, "Vox", 0, false);
    e.engine.createReverbAux(vox->id, 0);
    // With no bus free, the vox send stays unassigned at -1.
    EXPECT_EQ(vox->sends[0].bus.load(), -1);
    EXPECT_EQ(e.engine.getAuxStrip(3).name, "Mine");
}

// Built-ins go into strips while the audio thread runs blocks; nothing on the audio thread
// allocates or frees.
TEST(PluginLoading, LoadingWhileAudioRuns)
{
    Engine e;
    for (int i = 0; i < 3; ++i)
        e.engine.addStrip(StripKind::Audio, {}, i % 2, false);
    const auto strips = e.engine.getLocalStrips();

    // The guard is armed before the audio thread starts, so every block it runs is watched.
    test::AllocationGuard guard;
    test::SimulatedAudioThread audio(e.engine);

    Result r;
    for (int round = 0; round < 20; ++round)
    {
        for (size_t i = 0; i < strips.size(); ++i)
        {
            const char* id = i == 0 ? "kt.gate" : i == 1 ? "kt.compressor" : "kt.reverb";
            // round % 8 cycles through slots 0 to 7. Each built-in load completes at once, so r
            // holds this call's outcome.
            e.engine.loadPlugin(strips[i]->id, round % 8, builtIn(id), r.completion());
            ASSERT_TRUE(r.ok) << r.message;
        }
        // Every third round empties strip 0's slot again while audio keeps running.
        if (round % 3 == 2)
            e.engine.removePlugin(strips[0]->id, round % 8);
        std::this_thread::yield();
    }
    e.engine.createReverbAux(strips[1]->id, 0);

    // At least 200 blocks must have run while the loads and removals went on.
    EXPECT_TRUE(audio.runAtLeast(200));
    audio.stop();
    EXPECT_EQ(guard.violations(), 0) << guard.describe();
}

} // namespace kt

#include "TestPlugins.h"

namespace kt
{

// The layout a new plug-in gets: what its slot wants, then the fallbacks in turn. (Each test
// plug-in starts in a layout it accepts, as real ones do.)
TEST(PluginLoading, BusLayoutFallbacks)
{
    using Layout = juce::AudioProcessor::BusesLayout;
    // ins and outs give the plug-in's starting layout; a null accepts is the "takes anything"
    // case; ok and want* are what fixBusLayout must return and leave behind.
    struct Case
    {
        const char* name;
        int ins, outs;
        bool instrumentSlot;
        std::function<bool(const Layout&)> accepts;
        bool ok;
        int wantIns, wantOuts;
    };
    // Builds an accepts test that passes any layout whose main output has exactly this many
    // channels.
    const auto mainOutIs = [](int channels)
    { return [channels](const Layout& l) { return l.getMainOutputChannels() == channels; }; };
    const Case cases[] = {
        { "an effect that takes anything gets stereo", 1, 1, false, nullptr, true, 2, 2 },
        { "the instrument slot has no input", 2, 2, true, nullptr, true, 0, 2 },
        { "an instrument refusing stereo stays mono", 0, 1, true, mainOutIs(1), true, 0, 1 },
        { "an effect taking only mono gets mono in and out", 1, 1, false,
          [](const Layout& l) { return l.getMainInputChannels() == 1 && l.getMainOutputChannels() == 1; },
          true, 1, 1 },
        { "only its own layout (side-chain on the main input): kept", 2, 1, false,
          [](const Layout& l) { return l.getMainInputChannels() == 2 && l.getMainOutputChannels() == 1; },
          true, 2, 1 },
        { "no output at all: refused", 2, 0, false, nullptr, false, 2, 0 },
        { "an instrument that cannot drop its input keeps it", 2, 2, true,
          [](const Layout& l) { return l.getMainInputChannels() == 2 && l.getMainOutputChannels() == 2; },
          true, 2, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::TestPlugin plugin(c.ins, c.outs);
        plugin.acceptsLayout = c.accepts;
        // fixBusLayout reports whether the plug-in ended in a usable layout. Even on refusal it
        // leaves a layout the checks read, as in the 2-in/0-out case.
        EXPECT_EQ(AudioEngine::fixBusLayout(plugin, c.instrumentSlot), c.ok);
        EXPECT_EQ(plugin.getBusesLayout().getMainInputChannels(), c.wantIns);
        EXPECT_EQ(plugin.getBusesLayout().getMainOutputChannels(), c.wantOuts);
    }
}

} // namespace kt
