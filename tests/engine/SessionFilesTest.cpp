/*
 * Tests that an AudioEngine's mixer survives being written to XML and read back: whole sessions,
 * duplicated strips, channel-strip settings from files and clipboard text, and inputs that are
 * missing, malformed or out of range. Each test builds fresh engines through the Engine wrapper,
 * fills strips with plug-ins through load, which pumps the message queue until the engine's
 * completion callback fires, and then compares state or serialised XML. Hosted plug-ins load
 * asynchronously, so checks after a restore first wait with slotsFilled or a dispatch loop. The
 * last test checks that saving replaces the session file whole and that bad files are refused.
 */
#include "dsp/BuiltInPlugin.h"
#include "TestFolders.h"
#include "engine/AudioEngine.h"

#include "MessagePump.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

// Linear search of the built-in list by fileOrIdentifier; an unknown id yields an empty
// description, which makes the later load report failure.
juce::PluginDescription builtIn(const char* id)
{
    for (const auto& d : BuiltInPlugin::getDescriptions())
        if (d.fileOrIdentifier == id)
            return d;
    return {};
}

juce::PluginDescription hosted(AudioEngine& engine, const juce::String& formatName, const juce::String& id)
{
    // The host lookup yields an optional description; on a miss the failure is non-fatal, so the
    // test goes on with an empty description and fails at load instead of crashing.
    if (auto d = engine.pluginHost.describe(formatName, id))
        return *d;
    ADD_FAILURE() << id << " is not installed (scripts/bootstrap installs it)";
    return {};
}

// Matches the name as shortened to at most 60 characters; returns nullptr when nothing matches,
// and callers dereference the result directly.
juce::AudioProcessorParameter* parameterNamed(juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* parameter : p.getParameters())
        if (parameter->getName(60) == name)
            return parameter;
    return nullptr;
}

// Loads and waits for the completion (hosted plug-ins arrive through the message queue).
void load(AudioEngine& engine, int stripId, int slot, const juce::PluginDescription& d, bool bypass = false)
{
    // Both flags are captured by reference, so the callback may run at once inside loadPlugin or
    // later from the message queue.
    bool done = false, ok = false;
    engine.loadPlugin(
        stripId, slot, d,
        [&](bool success, const juce::String&)
        {
            done = true;
            ok = success;
        },
        {}, bypass);
    // A fatal assertion here only returns from this helper, not from the calling test; the 20 s
    // bound covers slow hosted plug-ins.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return done; }, 20s));
    ASSERT_TRUE(ok);
}

// Every slot that a strip element names has been filled (hosted plug-ins load asynchronously).
bool slotsFilled(const AudioEngine& engine, int expected)
{
    // Counts the instrument slot (index -1) plus every insert of each local strip. For the round
    // trip that is gate and compressor on Guitar plus instrument and compressor on Keys, giving 4;
    // the aux reverb is not counted because the aux is not a local strip.
    int filled = 0;
    for (auto* s : engine.getLocalStrips())
        for (int i = -1; i < ChannelStrip::numInserts; ++i)
            filled += s->getSlot(i) != nullptr;
    return filled == expected;
}

// Wraps an engine so that every case gets a fresh, prepared one and shuts it down when the wrapper
// goes out of scope.
struct Engine
{
    juce::PropertySet settings;
    AudioEngine engine { settings, test::engineFolders() };
    Engine() { engine.prepareForTesting(); }
    ~Engine() { engine.shutdown(); }
};

// A mixer with every field away from its default.
void fillEverything(AudioEngine& e)
{
    // Tempo and beats per bar both differ from the defaults of 120 and 4 that a session without
    // them restores.
    e.transport.setTempo(97.5f, 7);

    auto* guitar = e.addStrip(StripKind::Audio, "Guitar", 1, true);
    guitar->colour = 0xff112233;
    guitar->icon = "guitar";
    guitar->output = false;
    guitar->midiCh = 3;
    guitar->vol = -4.5f;
    guitar->pan = -0.25f;
    guitar->mute = true;
    guitar->solo = true;
    guitar->monitor = false;
    guitar->send = -7.0f;
    guitar->sendOn = false;
    guitar->sendPre = true;
    // Two of the aux sends are set, slot 3 to bus 3, the highest bus a track's send keeps after
    // clamping.
    guitar->sends[0].bus = 1;
    guitar->sends[0].level = -12.0f;
    guitar->sends[0].pre = true;
    guitar->sends[3].bus = 3;
    guitar->sends[3].level = -2.0f;
    auto eq = guitar->eq.getParams();
    eq.enabled = true;
    eq.gain = 1.5f;
    // Band 2 is replaced whole, while band 0 only has its switch and slope changed, so both a full
    // band and a partial edit are written.
    eq.bands[2] = { true, 2500.0f, 4.0f, 0.7f, 12 };
    eq.bands[0].on = true;
    eq.bands[0].slope = 24;
    guitar->eq.setParams(eq);
    load(e, guitar->id, 0, builtIn("kt.gate"));
    // Loaded bypassed so the round trip can check that bypass is stored per slot.
    load(e, guitar->id, 2, builtIn("kt.compressor"), true);
    // The value is normalised to 0..1, not in the control's display units.
    parameterNamed(*guitar->getSlot(2)->processor, "Ratio")->setValueNotifyingHost(0.9f);

    auto* keys = e.addStrip(StripKind::Instrument, "Keys", 0, false);
    keys->midiIn.set("*");
    keys->midiCh = 10;
    // Real hosted LV2 and VST3 plug-ins; when they are not installed, hosted records a failure and
    // load then fails.
    load(e, keys->id, -1, hosted(e, "LV2", "http://distrho.sf.net/plugins/Nekobi"));
    load(e, keys->id, 5, hosted(e, "VST3", "/usr/lib/vst3/ZamComp.vst3"));
    auto& comp = *keys->getSlot(5)->processor;
    parameterNamed(comp, "Attack")->setValueNotifyingHost(0.8f);
    // At least two channels, or as many inputs as the plug-in declares if that is more.
    juce::AudioBuffer<float> buffer(juce::jmax(2, comp.getTotalNumInputChannels()), 128);
    buffer.clear();
    juce::MidiBuffer midi;
    comp.processBlock(buffer, midi); // a hosted plug-in takes parameter changes in a block

    // Changing the built-in strips checks that their fields are saved too.
    e.getBandSendStrip().vol = -2.0f;
    e.getStereoOutStrip().vol = -1.0f;
    // This name is not kept by a restore: the reloaded engine reports "Stereo Out", which is why
    // withoutSelection resets it before comparing.
    e.getStereoOutStrip().name = "Something else";

    // An aux strip with routing, colour and a plug-in, all away from their defaults.
    auto& aux = e.getAuxStrip(1);
    aux.name = "Verb";
    aux.toBand = true;
    aux.output = false;
    aux.vol = -3.0f;
    aux.colour = 0xff445566;
    load(e, aux.id, 0, builtIn("kt.reverb"));

    // The remote strip's settings come back as a remembered mix keyed by the member's name,
    // "Alice".
    auto& alice = e.getRemoteStrip(0);
    alice.name = "Alice";
    alice.vol = -6.0f;
    alice.pan = 0.3f;
    alice.mute = true;
    alice.sends[2].bus = 1;
    alice.sends[2].level = -5.0f;
    alice.sends[2].pre = true;
}

// Works on a copy; drops the selection and resets the master's name, the two things a restore does
// not carry over, so the rest of the two XML strings can be compared exactly.
juce::String withoutSelection(const juce::XmlElement& session)
{
    auto copy = session;
    copy.removeAttribute("selected");
    if (auto* master = copy.getChildByName("Master"))
        master->setAttribute("name", "Stereo Out");
    return copy.toString();
}
} // namespace

// A session written and read back into another engine gives the same mixer, plug-ins and their
// states included.
TEST(SessionFiles, ARoundTripKeepsEverything)
{
    Engine a;
    fillEverything(a.engine);
    const auto saved = a.engine.createSessionXml();

    Engine b;
    // A track that exists before the restore must be removed by it; the two-track check below
    // depends on that.
    b.engine.addStrip(StripKind::Audio, "To be replaced", 0, false);
    b.engine.restoreSession(*saved);
    // Waits for the four asynchronously filled slots before serialising, or the restored XML would
    // lack plug-ins.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return slotsFilled(b.engine, 4); }, 20s));

    const auto restored = b.engine.createSessionXml();
    // Comparing whole serialised strings covers every attribute, plug-in state included, not only
    // the fields checked one by one below.
    EXPECT_EQ(withoutSelection(*restored), withoutSelection(*saved));

    const auto tracks = b.engine.getLocalStrips();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]->name, "Guitar");
    EXPECT_EQ(tracks[1]->kind, StripKind::Instrument);
    EXPECT_TRUE(tracks[0]->getSlot(2)->bypass.load());
    EXPECT_NEAR(parameterNamed(*tracks[1]->getSlot(5)->processor, "Attack")->getValue(), 0.8f, 1e-3f);
    EXPECT_EQ(b.engine.getStereoOutStrip().name, "Stereo Out");
    EXPECT_EQ(b.engine.getAuxStrip(1).name, "Verb");
    EXPECT_EQ(b.engine.transport.getState().bpm, 97.5f);
    EXPECT_EQ(b.engine.transport.getState().beatsPerBar, 7);
    // A restore selects the first track and points the tuner at it, while the MIDI target is the
    // instrument track.
    EXPECT_EQ(b.engine.selectedStripId.load(), tracks[0]->id) << "the first track is selected";
    EXPECT_EQ(b.engine.tuner.sourceStripId.load(), tracks[0]->id);
    EXPECT_EQ(b.engine.midiTargetStripId.load(), tracks[1]->id);
    ASSERT_EQ(b.engine.getRemoteMixes().count("Alice"), 1u);
    EXPECT_EQ(b.engine.getRemoteMixes().at("Alice").sends[2].bus, 1);
}

// A duplicated track has the original's plug-ins with their states.
TEST(SessionFiles, DuplicateCopiesPlugInsWithTheirState)
{
    Engine e;
    auto* bass = e.engine.addStrip(StripKind::Audio, "Bass", 0, false);
    load(e.engine, bass->id, 3, builtIn("kt.compressor"), true);
    parameterNamed(*bass->getSlot(3)->processor, "Ratio")->setValueNotifyingHost(0.9f);
    bass->vol = -3.0f;

    // Returns nullptr on failure; the copy gets the name with " copy" appended and the same fader.
    auto* copy = e.engine.duplicateStrip(bass->id);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name, "Bass copy");
    EXPECT_EQ(copy->vol.load(), -3.0f);
    ASSERT_NE(copy->getSlot(3), nullptr);
    EXPECT_TRUE(copy->getSlot(3)->bypass.load());
    // Separate processor instances, so the Ratio check below shows the state was copied rather
    // than shared.
    EXPECT_NE(copy->getSlot(3)->processor.get(), bass->getSlot(3)->processor.get());
    EXPECT_NEAR(parameterNamed(*copy->getSlot(3)->processor, "Ratio")->getValue(), 0.9f, 1e-3f);
}

// Attributes and elements that are missing, odd or out of range.
TEST(SessionFiles, ToleratedInput)
{
    // Table of sessions, each restored into a fresh engine and checked by its own lambda.
    struct Case
    {
        const char* name;
        const char* session;
        std::function<void(AudioEngine&)> check;
    };
    const Case cases[] = {
        { "missing attributes take their defaults",
          "<EnsembloSession><Tracks><Strip/><Strip kind='Remote'/><Strip "
          "kind='Instrument'/></Tracks></EnsembloSession>",
          [](AudioEngine& e)
          {
              EXPECT_EQ(e.transport.getState().bpm, 120.0f);
              EXPECT_EQ(e.transport.getState().beatsPerBar, 4);
              const auto t = e.getLocalStrips();
              ASSERT_EQ(t.size(), 3u);
              EXPECT_EQ(t[0]->kind, StripKind::Audio);
              // A strip of kind Remote in the track list is not turned into a remote strip.
              EXPECT_EQ(t[1]->kind, StripKind::Audio) << "a Remote kind makes an audio track";
              EXPECT_EQ(t[2]->kind, StripKind::Instrument);
              EXPECT_EQ(t[0]->vol.load(), 0.0f);
              EXPECT_TRUE(t[0]->output.load());
              EXPECT_TRUE(t[0]->monitor.load());
              EXPECT_TRUE(t[0]->sendOn.load());
              EXPECT_FALSE(t[0]->eq.getParams().enabled);
          } },
        { "numbers that are not finite are treated as missing",
          "<EnsembloSession bpm='nan'><Tracks><Strip vol='inf' pan='nan' send='-inf'>"
          "<AuxSends><Send slot='0' bus='1' level='nan'/></AuxSends>"
          "<EQ enabled='1' gain='inf'><Band on='1' f='nan' g='1e999' q='inf' slope='12'/></EQ>"
          "</Strip></Tracks><RemoteMixes><Member name='Bo' vol='nan' "
          "pan='inf'/></RemoteMixes></EnsembloSession>",
          [](AudioEngine& e)
          {
              EXPECT_EQ(e.transport.getState().bpm, 120.0f);
              const auto* t = e.getLocalStrips().at(0);
              EXPECT_EQ(t->vol.load(), 0.0f);
              EXPECT_EQ(t->pan.load(), 0.0f);
              EXPECT_EQ(t->send.load(), 0.0f);
              // A NaN send level falls back to -10, the send's default level, rather than 0.
              EXPECT_EQ(t->sends[0].level.load(), -10.0f);
              const auto eq = t->eq.getParams();
              EXPECT_EQ(eq.gain, 0.0f);
              // A NaN frequency takes the band's default; an overflowing gain only has to end up
              // finite.
              EXPECT_EQ(eq.bands[0].frequency, ChannelEQ::Params().bands[0].frequency);
              EXPECT_TRUE(std::isfinite(eq.bands[0].gain));
              EXPECT_EQ(e.getRemoteMixes().at("Bo").vol, 0.0f);
          } },
        { "a track's send bus 7 is clamped to 3, a member's is kept",
          "<EnsembloSession><Tracks><Strip><AuxSends><Send slot='1' bus='7'/><Send slot='9' bus='1'/>"
          "</AuxSends></Strip></Tracks><RemoteMixes><Member name='Al'><Send slot='0' bus='7'/></Member>"
          "</RemoteMixes></EnsembloSession>",
          [](AudioEngine& e)
          {
              // A track's bus is clamped to the highest bus, but a member's remembered send keeps
              // bus 7 as written.
              EXPECT_EQ(e.getLocalStrips().at(0)->sends[1].bus.load(), 3);
              EXPECT_EQ(e.getRemoteMixes().at("Al").sends[0].bus, 7);
          } },
        { "an Insert without index goes to insert 0; an audio track ignores an Instrument",
          "<EnsembloSession><Tracks><Strip kind='Audio'>"
          "<Instrument><PLUGIN name='Compressor' format='Kiptune' category='Dynamics' "
          "manufacturer='Ensemblo' "
          "version='1' file='kt.compressor' uniqueId='1' isInstrument='0' numInputs='2' "
          "numOutputs='2'/></Instrument>"
          "<Insert><PLUGIN name='Noise Gate' format='Kiptune' category='Dynamics' manufacturer='Ensemblo' "
          "version='1' file='kt.gate' uniqueId='2' isInstrument='0' numInputs='2' numOutputs='2'/></Insert>"
          "</Strip></Tracks></EnsembloSession>",
          [](AudioEngine& e)
          {
              const auto* t = e.getLocalStrips().at(0);
              EXPECT_EQ(t->getSlot(-1), nullptr);
              ASSERT_NE(t->getSlot(0), nullptr);
              EXPECT_EQ(t->getSlot(0)->description.fileOrIdentifier, "kt.gate");
              // A format name of "Kiptune" is read as "Ensemblo".
              EXPECT_EQ(t->getSlot(0)->description.pluginFormatName, "Ensemblo") << "the earlier name maps";
          } },
        { "a plug-in that is not installed leaves its slot empty and the rest load",
          "<KiptuneSession><Tracks><Strip kind='Instrument'>"
          "<Instrument><PLUGIN name='Gone' format='LV2' category='Synth' manufacturer='Nobody' version='1' "
          "file='http://example.org/gone' uniqueId='5' isInstrument='1' numInputs='0' "
          "numOutputs='2'/></Instrument>"
          "<Insert index='4'><PLUGIN name='Limiter' format='Ensemblo' category='Dynamics' "
          "manufacturer='Ensemblo' "
          "version='1' file='kt.limiter' uniqueId='3' isInstrument='0' numInputs='2' "
          "numOutputs='2'/></Insert>"
          "</Strip></Tracks></KiptuneSession>",
          [](AudioEngine& e)
          {
              // Runs the message loop for 300 ms so that the attempt to load the missing LV2
              // plug-in can finish before the slots are checked; the root here is the earlier
              // KiptuneSession name.
              juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
              const auto* t = e.getLocalStrips().at(0);
              EXPECT_EQ(t->getSlot(-1), nullptr);
              EXPECT_NE(t->getSlot(4), nullptr);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Engine e;
        // parseXML returns nullptr for malformed text, hence the assertion before dereferencing.
        const auto xml = juce::parseXML(c.session);
        ASSERT_NE(xml, nullptr);
        e.engine.restoreSession(*xml);
        c.check(e.engine);
    }
}

// Channel-strip settings: saved as ".encst" with the current root, read from either root or
// extension, from a file or the clipboard's text, changing only sends, EQ and plug-ins.
// Numbers far outside what the controls can set (a strip setting with an EQ gain of 1e30, say) are
// held to the controls' ranges: the mix stays finite, and the Band Send carries no inf or NaN.
TEST(SessionFiles, HugeNumbersAreHeldToTheControlsRanges)
{
    // Each fragment is wrapped in an EnsembloChannelStrip root and pasted as text onto a fresh
    // track.
    struct Case
    {
        const char* name;
        const char* attribute; // on the strip element, or inside it
        std::function<void(const ChannelStrip&)> check;
    };
    const Case cases[] = {
        { "EQ output gain", "<EQ enabled='1' gain='1e30'><Band on='1' f='1000' g='0' q='1'/></EQ>",
          [](const ChannelStrip& s) { EXPECT_EQ(s.eq.getParams().gain, 24.0f); } },
        { "band gain", "<EQ enabled='1'><Band/><Band on='1' f='200' g='1e30' q='1'/></EQ>",
          [](const ChannelStrip& s) { EXPECT_EQ(s.eq.getParams().bands[1].gain, 24.0f); } },
        { "band gain below", "<EQ enabled='1'><Band/><Band on='1' f='200' g='-1e30' q='1'/></EQ>",
          [](const ChannelStrip& s) { EXPECT_EQ(s.eq.getParams().bands[1].gain, -24.0f); } },
        { "band frequency and q", "<EQ enabled='1'><Band/><Band on='1' f='1e30' g='6' q='1e-30'/></EQ>",
          [](const ChannelStrip& s)
          {
              // Frequency is clamped to 20000 Hz and q to 0.1 from below.
              EXPECT_EQ(s.eq.getParams().bands[1].frequency, 20000.0f);
              EXPECT_FLOAT_EQ(s.eq.getParams().bands[1].q, 0.1f);
          } },
        { "aux send level", "<AuxSends><Send slot='0' bus='0' level='1e30'/></AuxSends>",
          [](const ChannelStrip& s) { EXPECT_EQ(s.sends[0].level.load(), 6.0f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Engine e;
        auto* track = e.engine.addStrip(StripKind::Audio, "Vox", 0, false);
        const juce::String setting = juce::String("<?xml version=\"1.0\"?><EnsembloChannelStrip>") + c.attribute
                                     + "</EnsembloChannelStrip>";
        // Pasting returns false for text that is not a setting, so a false here means the wrapping
        // is wrong, not the clamping.
        ASSERT_TRUE(e.engine.pasteChannelStrip(track->id, setting));
        c.check(*track);

        // The whole mix with a loud input: every output and the band mix stay finite.
        std::vector<float> in(128, 0.9f), l(128), r(128);
        const float* ins[1] = { in.data() };
        float* outs[2] = { l.data(), r.data() };
        // Fifty blocks at 0.9 give the EQ and sends time to grow if their values were not held in
        // range.
        for (int block = 0; block < 50; ++block)
            e.engine.audioDeviceIOCallbackWithContext(ins, 1, outs, 2, 128, {});
        // l and r are overwritten each callback, so only the last block's samples are checked,
        // along with the meters.
        for (int i = 0; i < 128; ++i)
            ASSERT_TRUE(std::isfinite(l[(size_t) i]) && std::isfinite(r[(size_t) i])) << i;
        EXPECT_TRUE(std::isfinite(e.engine.getBandSendStrip().peakL.load()));
        EXPECT_TRUE(std::isfinite(e.engine.getStereoOutStrip().peakL.load()));
    }

    // A session's own numbers: fader, pan, band send, a remembered mix and the tempo.
    Engine e;
    // The session-level numbers are clamped on restore: fader and send to 6 dB, pan to -1..1,
    // tempo to 300, bars to 16 beats.
    const auto session = juce::parseXML(
        "<EnsembloSession bpm='1e30' bpb='100000'><Tracks><Strip vol='1e30' pan='-1e30' send='1e30'/></Tracks>"
        "<RemoteMixes><Member name='Bo' vol='-1e30' pan='1e30'><Send slot='1' bus='2' level='1e30'/></Member>"
        "</RemoteMixes></EnsembloSession>");
    ASSERT_NE(session, nullptr);
    e.engine.restoreSession(*session);
    const auto* track = e.engine.getLocalStrips().at(0);
    EXPECT_EQ(track->vol.load(), 6.0f);
    EXPECT_EQ(track->pan.load(), -1.0f);
    EXPECT_EQ(track->send.load(), 6.0f);
    const auto& bo = e.engine.getRemoteMixes().at("Bo");
    // A huge negative member fader is held at -100 dB rather than minus infinity.
    EXPECT_EQ(bo.vol, -100.0f) << "still below every silence threshold";
    EXPECT_EQ(bo.pan, 1.0f);
    EXPECT_EQ(bo.sends[1].level, 6.0f);
    EXPECT_EQ(e.engine.transport.getState().bpm, 300.0f);
    EXPECT_EQ(e.engine.transport.getState().beatsPerBar, 16);
}

TEST(SessionFiles, ChannelStripSettings)
{
    Engine e;
    auto* keys = e.engine.addStrip(StripKind::Instrument, "Keys", 0, false);
    load(e.engine, keys->id, -1, builtIn("kt.limiter"));
    load(e.engine, keys->id, 1, builtIn("kt.compressor"));
    keys->sends[2].bus = 2;
    auto* bass = e.engine.addStrip(StripKind::Audio, "Bass", 0, false);
    bass->vol = -8.0f;
    load(e.engine, bass->id, 6, builtIn("kt.gate"));

    test::TempDir dir;
    const auto asked = juce::File(dir.path()).getChildFile("Keys setting");
    // The name is given without an extension; saving adds ".encst", as the next line checks.
    ASSERT_TRUE(AudioEngine::saveChannelStripSetting(*keys, asked));
    const auto file = asked.withFileExtension("encst");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(juce::parseXML(file)->getTagName(), "EnsembloChannelStrip");

    // Loading keeps the target's name and fader but replaces sends and plug-ins: Bass's gate in
    // slot 6 is removed, and the limiter instrument is dropped because Bass is an audio track.
    ASSERT_TRUE(e.engine.loadChannelStripSetting(bass->id, file));
    EXPECT_EQ(bass->name, "Bass") << "no identity";
    EXPECT_EQ(bass->vol.load(), -8.0f);
    EXPECT_EQ(bass->sends[2].bus.load(), 2);
    EXPECT_EQ(bass->getSlot(-1), nullptr) << "an audio track takes no instrument";
    EXPECT_NE(bass->getSlot(1), nullptr);
    EXPECT_EQ(bass->getSlot(6), nullptr) << "every plug-in goes first";

    // the earlier root and extension, and the clipboard's text
    auto legacyText =
        AudioEngine::channelStripText(*bass).replace("EnsembloChannelStrip", "KiptuneChannelStrip");
    // The earlier root name with the earlier ".ktcst" extension must still load.
    const auto legacy = juce::File(dir.path()).getChildFile("old.ktcst");
    legacy.replaceWithText(legacyText);
    auto* other = e.engine.addStrip(StripKind::Audio, "Other", 0, false);
    EXPECT_TRUE(e.engine.loadChannelStripSetting(other->id, legacy));
    EXPECT_NE(other->getSlot(1), nullptr);
    // A reset empties the plug-in slots and sets sends back to bus -1.
    e.engine.resetChannelStrip(other->id);
    EXPECT_EQ(other->getSlot(1), nullptr);
    EXPECT_EQ(other->sends[2].bus.load(), -1);
    EXPECT_TRUE(e.engine.pasteChannelStrip(other->id, legacyText));
    EXPECT_NE(other->getSlot(1), nullptr);

    // text or files that are not settings change nothing
    for (const char* bad : { "", "not xml", "<EnsembloSession/>", "<EnsembloChannelStrip" })
    {
        SCOPED_TRACE(bad);
        // Each bad input, empty, not XML, another root or cut short, is refused from text and from
        // a file alike.
        EXPECT_FALSE(e.engine.pasteChannelStrip(other->id, bad));
        const auto badFile = juce::File(dir.path()).getChildFile("bad.encst");
        badFile.replaceWithText(bad);
        EXPECT_FALSE(e.engine.loadChannelStripSetting(other->id, badFile));
        // Slot 1 still filled shows that a refused setting left the strip as it was.
        EXPECT_NE(other->getSlot(1), nullptr);
    }
}

// The session file is replaced whole: what was there stays until the new one is complete.
TEST(SessionFiles, SavingReplacesTheFileWhole)
{
    Engine e;
    e.engine.addStrip(StripKind::Audio, "Vox", 0, false);
    const auto file = e.engine.getSessionFile();
    // Existing content that the save must replace whole.
    file.replaceWithText("previous");
    e.engine.saveSession();
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "EnsembloSession");
    // Saving writes through a temporary file; none may remain next to the session once it is done.
    EXPECT_EQ(file.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*.tmp").size(), 0)
        << "no temporary file left behind";

    Engine other;
    // Returns true only when the file parses with the right root.
    EXPECT_TRUE(other.engine.restoreSessionFile(file));
    EXPECT_EQ(other.engine.getLocalStrips().at(0)->name, "Vox");
    file.replaceWithText("<Session/>");
    EXPECT_FALSE(other.engine.restoreSessionFile(file)) << "another root";
    file.replaceWithText("<EnsembloSession><Tracks><Strip name='Half'/>");
    EXPECT_FALSE(other.engine.restoreSessionFile(file)) << "a file cut short";
    // Both refused restores left the single "Vox" track from the good one in place.
    EXPECT_EQ(other.engine.getLocalStrips().size(), 1u);
}

} // namespace kt
