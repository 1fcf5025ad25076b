// Tuner accuracy on plucked strings: sox makes a two-second plucked tone for each open string of
// a guitar and a bass; the tuner analyses it 40 ms at a time as its window does. The table shows
// the reading's error in cents from the string's note once settled (the median and the worst of
// the readings from 0.4 s to 1.6 s), next to the same measurement on a pure sine of the note's
// frequency (the baseline).
//
//   bench_tuner

#include "engine/Tuner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
struct Error
{
    double median = NAN, worst = NAN;
    int readings = 0;
    juce::String note;
};

Error measure(const std::vector<float>& signal, double expectedHz)
{
    kt::Tuner tuner;
    constexpr int tick = 1920; // 40 ms at 48 kHz
    std::vector<double> errors;
    Error e;
    for (size_t pos = 0; pos + tick <= signal.size(); pos += tick)
    {
        tuner.push(signal.data() + pos, tick);
        const auto& r = tuner.analyse();
        const double t = (double) (pos + tick) / 48000.0;
        if (t < 0.4 || t > 1.6 || !r.hasNote)
            continue;
        const double cents = 1200.0 * std::log2(r.frequency / expectedHz);
        errors.push_back(std::abs(cents));
        e.note = r.noteName;
    }
    if (!errors.empty())
    {
        std::sort(errors.begin(), errors.end());
        e.median = errors[errors.size() / 2];
        e.worst = errors.back();
        e.readings = (int) errors.size();
    }
    return e;
}
} // namespace

int main()
{
    struct String
    {
        const char* instrument;
        const char* note;
        int midi;
    };
    const String strings[] = { { "guitar", "E2", 40 }, { "guitar", "A2", 45 }, { "guitar", "D3", 50 },
                               { "guitar", "G3", 55 }, { "guitar", "B3", 59 }, { "guitar", "E4", 64 },
                               { "bass", "E1", 28 },   { "bass", "A1", 33 },   { "bass", "D2", 38 },
                               { "bass", "G2", 43 } };

    const auto folder = juce::File::createTempFile("bench-tuner");
    folder.createDirectory();
    juce::WavAudioFormat wav;

    std::printf(
        "Tuner error in cents on sox's plucked strings, readings from 0.4 s to 1.6 s (baseline: a sine)\n\n");
    std::printf("%-7s %-4s %9s %6s %9s %9s %9s %9s\n", "string", "note", "Hz", "read", "median", "worst",
                "sine med", "readings");
    for (const auto& s : strings)
    {
        const double hz = 440.0 * std::pow(2.0, (s.midi - 69) / 12.0);
        const auto file = folder.getChildFile(juce::String(s.note) + ".wav");
        const auto command =
            juce::String("sox -n -r 48000 -b 24 '") + file.getFullPathName() + "' synth 2 pluck " + s.note;
        if (std::system(command.toRawUTF8()) != 0)
        {
            std::fprintf(stderr, "sox is needed (scripts/bootstrap installs it)\n");
            return 1;
        }
        std::unique_ptr<juce::AudioFormatReader> reader(
            wav.createReaderFor(file.createInputStream().release(), true));
        if (reader == nullptr)
            return 1;
        juce::AudioBuffer<float> audio(1, (int) reader->lengthInSamples);
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, false);
        std::vector<float> pluck(audio.getReadPointer(0), audio.getReadPointer(0) + audio.getNumSamples());

        std::vector<float> sine(pluck.size());
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = 0.5f * (float) std::sin(2.0 * M_PI * hz * (double) i / 48000.0);

        const auto p = measure(pluck, hz);
        const auto b = measure(sine, hz);
        std::printf("%-7s %-4s %9.2f %6s %9.2f %9.2f %9.2f %9d\n", s.instrument, s.note, hz,
                    p.note.toRawUTF8(), p.median, p.worst, b.median, p.readings);
    }
    folder.deleteRecursively();
    return 0;
}
