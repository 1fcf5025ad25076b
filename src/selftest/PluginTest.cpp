/*
 * Implements the plug-in self-test. find walks every format's default locations and names each
 * plug-in: an LV2 one by reading its description in this process, a VST3 one from its identifier.
 * It keeps the best match it sees. run loads that plug-in into a new track with the stereo output
 * muted, plays a four-note chord into it, reads the track's peak meter and hands a return code to
 * `done`. The steps are chained through the load completion and two timer callbacks on the message
 * thread, so run returns long before the test ends. runPluginTest turns the code into the
 * application's exit value and asks it to quit.
 */
#include "selftest/PluginTest.h"

#include "engine/AudioEngine.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace kt
{
namespace
{
void print(std::FILE* out, const juce::String& text)
{
    // Flushing after each line makes every message appear at once, in order, rather than waiting
    // in the stream's buffer.
    std::fputs(text.toRawUTF8(), out);
    std::fflush(out);
}

} // namespace

std::optional<juce::PluginDescription>
PluginTest::find(PluginHost& host, const juce::String& name,
                 const std::function<void(const juce::String&)>& report)
{
    std::optional<juce::PluginDescription> choice;
    // A found description replaces the choice when there is none yet, when it is an instrument and
    // the choice is not, or when its name equals `name` ignoring case. For example, a matching
    // effect is taken first and a matching instrument then replaces it.
    auto better = [&](const juce::PluginDescription& d) {
        return !choice.has_value() || (d.isInstrument && !choice->isInstrument)
               || d.name.equalsIgnoreCase(name);
    };
    // The search stops early only on an instrument whose name is an exact match; otherwise every
    // identifier of every format is examined.
    auto finished = [&]
    { return choice.has_value() && choice->isInstrument && choice->name.equalsIgnoreCase(name); };

    for (auto* format : host.formats.getFormats())
    {
        const bool lv2 = format->getName() == "LV2";
        for (const auto& id :
             format->searchPathsForPlugins(format->getDefaultLocationsToSearch(), true, false))
        {
            // An LV2 identifier is a URI, not a name: its name comes from its description.
            std::optional<juce::PluginDescription> found;
            juce::String pluginName;
            if (lv2)
            {
                // Every LV2 identifier is described in this process, because its name is only
                // known that way.
                found = host.describe(format->getName(), id);
                pluginName = found ? found->name : juce::String();
            }
            else
            {
                // VST3 names a plug-in by its bundle's path
                pluginName = format->getNameOfPluginFromIdentifier(id);
                // A name that comes back as a full path is cut to its file name: ".../Foo.vst3"
                // becomes "Foo".
                if (juce::File::isAbsolutePath(pluginName))
                    pluginName = juce::File(pluginName).getFileNameWithoutExtension();
            }
            if (!pluginName.containsIgnoreCase(name))
                continue;

            report("PLUGIN TEST: candidate '" + pluginName + "' (" + id + ")\n");
            // A VST3 plug-in is described only once its name matches, so plug-ins that don't match
            // are never loaded here.
            if (!lv2)
                found = host.describe(format->getName(), id);
            // A candidate that could not be described is passed over.
            if (found && better(*found))
                choice = found;
            if (finished())
                return choice;
        }
    }
    return choice;
}

void PluginTest::run(AudioEngine& engine, const juce::String& name, std::FILE* out,
                     std::function<void(int)> done)
{
    const auto choice = find(engine.pluginHost, name, [out](const juce::String& line) { print(out, line); });
    if (!choice.has_value())
    {
        print(out, "PLUGIN TEST: '" + name + "' not found as an LV2 or VST3 plug-in\n");
        done(notFound);
        return;
    }

    const auto& d = *choice;
    print(out, juce::String::formatted("PLUGIN TEST: found %s by %s (%s, instrument=%d, %d in / %d out)\n",
                                       d.name.toRawUTF8(), d.manufacturerName.toRawUTF8(),
                                       d.pluginFormatName.toRawUTF8(), d.isInstrument ? 1 : 0,
                                       d.numInputChannels, d.numOutputChannels));

    engine.getStereoOutStrip().mute = true; // nothing reaches the speakers
    auto* track =
        engine.addStrip(d.isInstrument ? StripKind::Instrument : StripKind::Audio, d.name, 0, false);
    const int trackId = track->id;
    const int slotIndex = d.isInstrument ? -1 : 0;

    engine.loadPlugin(
        trackId, slotIndex, d,
        [&engine, out, done, trackId](bool ok, const juce::String& message)
        {
            print(out, juce::String("PLUGIN TEST: load ") + (ok ? "OK" : "FAILED") + " " + message + "\n");
            auto* strip = engine.findStrip(trackId);
            if (!ok || strip == nullptr)
            {
                done(loadFailed);
                return;
            }
            // The instrument slot is read first, then insert 0, matching the two places where the
            // plug-in may have been loaded.
            auto* slot = strip->getSlot(-1);
            if (slot == nullptr || slot->processor == nullptr)
                slot = strip->getSlot(0);
            if (slot != nullptr && slot->processor != nullptr)
                print(out,
                      juce::String::formatted(
                          "PLUGIN TEST: running with %d in / %d out, latency %d samples, sample rate %.0f, "
                          "block %d\n",
                          slot->processor->getTotalNumInputChannels(),
                          slot->processor->getTotalNumOutputChannels(), slot->latency,
                          engine.sampleRate.load(), engine.deviceBlockSize.load()));

            // Clearing the meters before the chord means the later reading measures only what the
            // plug-in produced.
            strip->peakL = 0.0f;
            strip->peakR = 0.0f;
            // Note-ons for notes 48, 55, 60 and 64 on channel 1 at velocity 100, held until
            // allNotesOff.
            for (const int note : { 48, 55, 60, 64 })
                engine.injectMidi(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100));

            juce::Timer::callAfterDelay(
                1200,
                [&engine, out, done, trackId]
                {
                    auto* s = engine.findStrip(trackId);
                    const float peak = s != nullptr ? juce::jmax(s->peakL.load(), s->peakR.load()) : 0.0f;
                    // Peak to dBFS with a floor of -120: a peak of 0.5 reads 20·log10(0.5) ≈ -6.0,
                    // and a peak of 0 reads -120.
                    const double level =
                        peak > 0.0f ? juce::jmax(-120.0, 20.0 * std::log10((double) peak)) : -120.0;
                    // The 0.001 threshold is -60 dBFS.
                    const bool sounded = peak > 0.001f;
                    print(out, juce::String::formatted(
                                   "PLUGIN TEST: MIDI chord -> output peak %.1f dBFS  =>  %s\n", level,
                                   sounded ? "AUDIO PRODUCED" : "SILENT"));
                    engine.allNotesOff();
                    // Another 300 ms passes after allNotesOff before `done`, so the release
                    // happens while the engine still runs.
                    juce::Timer::callAfterDelay(300,
                                                [done, sounded] { done(sounded ? producedAudio : silent); });
                });
        });
}

void runPluginTest(AudioEngine& engine, const juce::String& name)
{
    PluginTest::run(engine, name, stdout,
                    [](int returnValue)
                    {
                        // Without an application instance the return value is dropped and nothing
                        // quits.
                        if (auto* app = juce::JUCEApplicationBase::getInstance())
                        {
                            app->setApplicationReturnValue(returnValue);
                            app->systemRequestedQuit();
                        }
                    });
}

} // namespace kt
