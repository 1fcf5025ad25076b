/*
 * Checks which instrument tracks' MIDI queues receive what AudioEngine::routeMidi is given, and
 * what injectMidi and allNotesOff deliver. WhoGetsWhat runs a table of cases, each on a fresh
 * engine with three instrument tracks (one with an empty input, one taking "*", one bound to
 * "dev-1") and an audio track, then counts each queue. The helper queued empties the queue it
 * reads, so a later count sees only newer messages.
 */
#include "engine/AudioEngine.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

namespace kt
{
namespace
{
juce::PropertySet noSettings;

// How many messages a track has queued (taken out of its queue).
int queued(ChannelStrip& s)
{
    juce::MidiBuffer block;
    // Taking the messages out empties the queue, so the count after allNotesOff sees only the
    // panic's messages and not the injected note.
    s.midiQueue.removeNextBlockOfMessages(block, 512);
    return block.getNumEvents();
}

juce::MidiMessage noteOn(int channel)
{
    auto m = juce::MidiMessage::noteOn(channel, 60, (juce::uint8) 100);
    // The stamp is the current high-resolution time in seconds (milliseconds times 0.001), so the
    // note is timed as arriving now.
    m.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
    return m;
}
} // namespace

TEST(MidiRouting, WhoGetsWhat)
{
    struct Case
    {
        const char* name;
        juce::String followIn, allIn, deviceIn; // midiIn of three instrument tracks
        int channelFilter;                      // on the "*" track
        bool selectAudioTrack;
        juce::String source;
        juce::MidiMessage message;
        // Expected queue counts for the follow, all and device tracks; expectFollow is also the
        // expected rise of the follow track's activity counter.
        int expectFollow, expectAll, expectDevice;
    };
    // The filter-10 case expects this sysex to reach the "*" track even though it carries no
    // channel.
    const auto sysex = juce::MidiMessage::createSysExMessage("\x01\x02", 2);
    const auto clock = juce::MidiMessage::midiClock();
    const auto sensing = juce::MidiMessage(0xFE);
    const Case cases[] = {
        { "follow the selected instrument", "", "*", "dev-1", 0, false, "", noteOn(1), 1, 1, 0 },
        { "a device's own track", "", "*", "dev-1", 0, false, "dev-1", noteOn(1), 1, 1, 1 },
        { "audio track selected: the last instrument added", "", "*", "dev-1", 0, true, "", noteOn(1), 1, 1,
          0 },
        { "channel filter 10 lets channel 10 through", "", "*", "dev-1", 10, false, "", noteOn(10), 1, 1, 0 },
        { "channel filter 10 stops channel 1", "", "*", "dev-1", 10, false, "", noteOn(1), 1, 0, 0 },
        { "system exclusive passes any filter", "", "*", "dev-1", 10, false, "", sysex, 1, 1, 0 },
        { "clock is dropped", "", "*", "dev-1", 0, false, "dev-1", clock, 0, 0, 0 },
        { "active sensing is dropped", "", "*", "dev-1", 0, false, "dev-1", sensing, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioEngine engine(noSettings, test::engineFolders());
        engine.prepareForTesting();
        auto* all = engine.addStrip(StripKind::Instrument, "All", 0, false);
        auto* device = engine.addStrip(StripKind::Instrument, "Device", 0, false);
        auto* follow =
            engine.addStrip(StripKind::Instrument, "Follow", 0, false); // the last instrument added
        auto* audio = engine.addStrip(StripKind::Audio, "Mic", 0, false);
        engine.setStripMidiInput(follow->id, c.followIn);
        engine.setStripMidiInput(all->id, c.allIn);
        engine.setStripMidiInput(device->id, c.deviceIn);
        all->midiCh = c.channelFilter;
        // With the audio track selected, the follow track must still receive, since the cases
        // expect an empty input to fall back to the last instrument added.
        engine.selectedStripId = c.selectAudioTrack ? audio->id : follow->id;

        // Only the follow track's indicator is checked: it must rise once per message it queued,
        // and not at all for dropped clock or sensing.
        const int activityBefore = follow->midiActivity.load();
        engine.routeMidi(c.source, c.message);

        EXPECT_EQ(queued(*follow), c.expectFollow);
        EXPECT_EQ(queued(*all), c.expectAll);
        EXPECT_EQ(queued(*device), c.expectDevice);
        EXPECT_EQ(follow->midiActivity.load() - activityBefore, c.expectFollow);
    }
}

TEST(MidiRouting, InjectedMidiAndPanic)
{
    AudioEngine engine(noSettings, test::engineFolders());
    engine.prepareForTesting();
    auto* keys = engine.addStrip(StripKind::Instrument, "Keys", 0, false);
    auto* pads = engine.addStrip(StripKind::Instrument, "Pads", 0, false);
    // Pads is bound to a device, so it must not take the injected note, which is routed as if from
    // no device.
    engine.setStripMidiInput(pads->id, "some-device");
    engine.selectedStripId = keys->id;

    engine.injectMidi(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 90));
    EXPECT_EQ(queued(*keys), 1) << "the keyboard plays the selected instrument";
    EXPECT_EQ(queued(*pads), 0) << "as if from no device";

    const int activity = keys->midiActivity.load();
    // The panic reaches Pads as well, although Pads takes played notes only from its own device.
    engine.allNotesOff();
    EXPECT_EQ(queued(*keys), 32) << "All Notes Off and sustain off on 16 channels";
    EXPECT_EQ(queued(*pads), 32);
    EXPECT_EQ(keys->midiActivity.load(), activity) << "the panic does not blink the indicator";
}

} // namespace kt
