// Strips as the views see them: found again by id, read on every timer tick, while tracks come
// and go on the message thread and MIDI arrives on another.

#include "engine/AudioEngine.h"

#include "MessagePump.h"
#include "TestFolders.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

// A view as the mixer keeps one: the strips it shows, found by id when the mixer's structure
// changes (it hears of that through the change broadcast, a message later), and read on every
// tick of its timer, which may come before that message does.
struct StripReader : juce::ChangeListener, juce::Timer
{
    explicit StripReader(AudioEngine& e) : engine(e)
    {
        engine.addChangeListener(this);
        findStrips();
        startTimer(2);
    }

    ~StripReader() override
    {
        stopTimer();
        engine.removeChangeListener(this);
    }

    void findStrips()
    {
        shown.clear();
        for (auto* s : engine.getLocalStrips())
            shown.push_back(engine.findStrip(s->id));
    }

    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        ++broadcasts;
        findStrips();
    }

    void timerCallback() override
    {
        ++ticks;
        for (auto* s : shown)
            sink += s->vol.load() + s->peakL.load() + (double) s->name.length() + (s->getSlot(0) != nullptr);
        if (auto* selected = engine.findStrip(engine.selectedStripId.load()))
            sink += selected->pan.load();
    }

    AudioEngine& engine;
    std::vector<ChannelStrip*> shown;
    int ticks = 0, broadcasts = 0;
    double sink = 0.0;
};

// Steps through removals, duplicates and session restores, one every few milliseconds.
struct MixerChanges : juce::Timer
{
    explicit MixerChanges(AudioEngine& e) : engine(e) { startTimer(3); }
    ~MixerChanges() override { stopTimer(); }

    void timerCallback() override
    {
        auto tracks = engine.getLocalStrips();
        switch (step++ % 5)
        {
            case 0:
                engine.addStrip(StripKind::Audio, "Gtr", 0, false);
                engine.addStrip(StripKind::Instrument, "Keys", 0, false);
                break;
            case 1:
                if (!tracks.empty())
                    engine.removeStrip(tracks.front()->id);
                break;
            case 2:
                if (!tracks.empty())
                    engine.duplicateStrip(tracks.back()->id);
                break;
            case 3:
                engine.restoreSession(*session);
                break;
            case 4:
                for (auto* t : tracks)
                    engine.removeStrip(t->id);
                break;
        }
        if (step >= 600)
            stopTimer();
    }

    AudioEngine& engine;
    std::unique_ptr<juce::XmlElement> session = juce::parseXML(
        "<EnsembloSession><Tracks><Strip name='A'><Insert index='0'><PLUGIN name='Compressor' "
        "format='Ensemblo' category='Effect' manufacturer='Ensemblo' file='kt.compressor' uniqueId='0' "
        "isInstrument='0' numInputs='2' numOutputs='2'/></Insert></Strip><Strip name='B' kind='Instrument'/>"
        "<Strip name='C'/></Tracks></EnsembloSession>");
    int step = 0;
};
} // namespace

// Removing, duplicating and restoring while a view reads the strips it shows on every tick: a
// strip taken out stays whole until the view has heard of the change (the AddressSanitizer build
// catches any read of a freed strip).
TEST(StripLifetime, ViewsReadingStripsNeverSeeFreedOnes)
{
    juce::PropertySet settings;
    AudioEngine engine(settings, test::engineFolders());
    engine.prepareForTesting();
    engine.addStrip(StripKind::Audio, "Vox", 0, false);
    {
        StripReader reader(engine);
        MixerChanges changes(engine);
        ASSERT_NE(changes.session, nullptr);
        EXPECT_TRUE(test::pumpMessagesUntil([&] { return changes.step >= 600; }, 60s));
        test::pumpMessagesUntil([] { return false; }, 50ms); // the last broadcasts
        EXPECT_GT(reader.ticks, 100);
        EXPECT_GT(reader.broadcasts, 50);
        EXPECT_EQ(reader.shown.size(), engine.getLocalStrips().size());
    }
    engine.shutdown();
}

// Loading settings onto an instrument track (paste, a setting file, a session) sets where it takes
// its MIDI from while the MIDI thread routes messages to it (the ThreadSanitizer build checks the
// crossing); messages keep arriving throughout.
TEST(StripLifetime, PastingOntoAnInstrumentWhileMidiArrives)
{
    juce::PropertySet settings;
    AudioEngine engine(settings, test::engineFolders());
    engine.prepareForTesting();
    auto* keys = engine.addStrip(StripKind::Instrument, "Keys", 0, false);
    keys->midiIn.set("*");

    std::atomic<bool> stop { false };
    std::atomic<int> routed { 0 };
    std::thread midi(
        [&]
        {
            const auto note = juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100);
            while (!stop.load() && routed.load() < 400000)
            {
                engine.routeMidi("usb-keyboard", note);
                ++routed;
            }
        });
    ASSERT_TRUE(test::waitUntil([&] { return routed.load() > 100; }, 5s));

    const juce::String setting[] = { "<EnsembloChannelStrip midiIn='usb-keyboard'/>",
                                     "<EnsembloChannelStrip midiIn='*'/>" };
    const int activityBefore = keys->midiActivity.load();
    const int routedBefore = routed.load();
    for (int i = 0; i < 400; ++i)
    {
        // identity comes with a duplicate or a session: applied through the same path
        const auto xml = juce::parseXML(setting[i % 2]);
        engine.applyStripXml(*keys, *xml, true);
        engine.setStripMidiInput(keys->id, i % 2 == 0 ? "usb-keyboard" : "*");
    }
    const int routedDuring = routed.load() - routedBefore;
    stop = true;
    midi.join();

    EXPECT_GT(keys->midiActivity.load(), activityBefore) << routedDuring << " routed meanwhile";
    EXPECT_EQ(keys->midiIn.get(), "*");
}

} // namespace kt
