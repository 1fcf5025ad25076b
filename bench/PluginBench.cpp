// Plug-in hosting figures: the time to scan the LV2 and VST3 plug-ins installed on this machine
// (each one examined in a child process), against the cost of starting that child for nothing,
// and the time from loadPlugin to its completion for a hosted instrument and a hosted effect,
// against loading a built-in effect the same way.
//
//   bench_plugins [loads per plug-in, default 10]

#include "dsp/BuiltInPlugin.h"
#include "TestFolders.h"
#include "engine/AudioEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
using namespace kt;

// High-resolution millisecond counter; only differences between two readings are used, as elapsed
// milliseconds.
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Takes the vector by value so sorting leaves the caller's copy alone; with an even count it picks
// the upper middle, e.g. sorted {1, 2, 3, 4} gives index 2, so 3; an empty vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

juce::PluginDescription describe(AudioEngine& engine, const juce::String& formatName, const juce::String& id)
{
    // A plug-in the host cannot describe ends the whole benchmark with status 1, so no timing is
    // ever taken of a missing plug-in.
    if (auto d = engine.pluginHost.describe(formatName, id))
        return *d;
    std::fprintf(stderr, "%s is not installed (scripts/bootstrap installs it)\n", id.toRawUTF8());
    std::exit(1);
}

// Median milliseconds from loadPlugin to its completion.
double timeLoads(AudioEngine& engine, int stripId, int slot, const juce::PluginDescription& d, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
    {
        // The callback writes these through references, so it must have run before this iteration
        // ends; the wait loop below makes sure of that.
        bool done = false, ok = false;
        const double start = nowMs();
        double end = start;
        engine.loadPlugin(stripId, slot, d,
                          [&](bool success, const juce::String&)
                          {
                              // The end time is taken inside the callback, so the figure runs to
                              // completion, not just to loadPlugin's return.
                              end = nowMs();
                              done = true;
                              ok = success;
                          });
        // Runs the message loop in 1 ms slices until the callback has fired, so that work
        // dispatched through it can proceed; the measured time is not rounded to these slices
        // because the end time is taken in the callback.
        while (!done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        if (!ok)
        {
            std::fprintf(stderr, "loading %s failed\n", d.name.toRawUTF8());
            std::exit(1);
        }
        times.push_back(end - start);
    }
    return median(times);
}
} // namespace

int main(int argc, char** argv)
{
    // A missing, zero, negative or non-numeric argument still gives at least one load per plug-in.
    const int loads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // JUCE must be initialised before the message manager, files or child processes below are
    // used.
    const juce::ScopedJuceInitialiser_GUI juce;
    // The temporary file's name serves as a directory that holds the plug-in list and is deleted
    // at the end.
    const auto folder = juce::File::createTempFile("bench-plugins");
    folder.createDirectory();

    juce::PropertySet settings;
    {
        // The host lives only in this block, so it is gone before the engine is built; the
        // settings outlive it and go to the engine.
        PluginHost host(folder.getChildFile("PluginList.xml"), &settings);
        host.scannerProgram = juce::File(ENSEMBLO_APP_PATH);

        // the baseline: one child that starts, finds nothing and exits
        std::vector<double> empty;
        {
            // A path that does not exist, so the child pays only its start-up and exit.
            juce::StringArray args { ENSEMBLO_APP_PATH, "--scan-plugin", "VST3", "/nowhere/None.vst3" };
            for (int i = 0; i < 5; ++i)
            {
                juce::ChildProcess child;
                const double start = nowMs();
                child.start(args, 0);
                // Waits at most 10 s; a child that times out still adds its elapsed time.
                child.waitForProcessToFinish(10000);
                empty.push_back(nowMs() - start);
            }
        }
        const double childMs = median(empty);

        std::printf(
            "Scanning the installed plug-ins, each in a child process (baseline: a child that examines "
            "nothing, %.1f ms)\n\n",
            childMs);
        std::printf("%-6s %8s %8s %10s %12s %10s\n", "format", "examined", "found", "seconds", "ms/plug-in",
                    "x baseline");
        for (const char* format : { "LV2", "VST3" })
        {
            // Types counted before and after each scan, so each row counts only what that format
            // added.
            const int before = host.known.getNumTypes();
            const auto r = host.scan(format);
            const int found = host.known.getNumTypes() - before;
            // E.g. 2.0 s over 40 plug-ins is 50 ms each, and against a 10 ms baseline prints 5.00;
            // zero examined gives 0.
            const double perPlugin = r.examined > 0 ? r.seconds * 1000.0 / r.examined : 0.0;
            std::printf("%-6s %8d %8d %10.2f %12.1f %10.2f\n", format, r.examined, found, r.seconds,
                        perPlugin, perPlugin / childMs);
        }
    }

    AudioEngine engine(settings, kt::test::engineFolders());
    engine.prepareForTesting();
    auto* synth = engine.addStrip(StripKind::Instrument, "Synth", 0, false);
    auto* bass = engine.addStrip(StripKind::Audio, "Bass", 0, false);
    // Stays default-constructed if no built-in has this identifier.
    juce::PluginDescription compressor;
    for (const auto& d : BuiltInPlugin::getDescriptions())
        if (d.fileOrIdentifier == "kt.compressor")
            compressor = d;

    const double builtIn = timeLoads(engine, bass->id, 1, compressor, loads);
    const double instrument = timeLoads(
        engine, synth->id, -1, describe(engine, "LV2", "http://distrho.sf.net/plugins/Nekobi"), loads);
    const double effect =
        timeLoads(engine, bass->id, 0, describe(engine, "VST3", "/usr/lib/vst3/ZamComp.vst3"), loads);
    std::printf(
        "\nloadPlugin to its completion, median of %d (baseline: the built-in compressor, %.3f ms)\n\n",
        loads, builtIn);
    std::printf("%-28s %10s %12s\n", "plug-in", "ms", "x baseline");
    std::printf("%-28s %10.2f %12.1f\n", "Nekobi (LV2 instrument)", instrument, instrument / builtIn);
    std::printf("%-28s %10.2f %12.1f\n", "ZamComp (VST3 effect)", effect, effect / builtIn);

    // The engine is shut down before the folder it was given settings from is removed.
    engine.shutdown();
    folder.deleteRecursively();
    return 0;
}
