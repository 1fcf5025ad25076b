// A process that records, for the test that kills it: it records a 440 Hz tone into the file
// given, fed in real time block by block as the audio thread would, and prints after every
// block how many samples it has handed to the recorder. It never stops by itself.
//
//   recording_process FILE

#include "engine/SessionRecorder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    kt::SessionRecorder recorder;
    if (!recorder.start(juce::File(juce::String::fromUTF8(argv[1])), 48000.0))
        return 1;

    constexpr int block = 128;
    float left[block], right[block];
    double phase = 0.0;
    long long fed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long long k = 0;; ++k)
    {
        for (int i = 0; i < block; ++i)
        {
            left[i] = right[i] = 0.5f * (float) std::sin(phase);
            phase += 2.0 * M_PI * 440.0 / 48000.0;
        }
        recorder.feed(left, right, block);
        fed += block;
        std::printf("%lld\n", fed);
        std::fflush(stdout);
        std::this_thread::sleep_until(start + std::chrono::microseconds((k + 1) * block * 1000000 / 48000));
    }
}
