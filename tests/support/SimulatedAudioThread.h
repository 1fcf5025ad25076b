#pragma once

#include "AllocationGuard.h"
#include "TestProcess.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kt::test
{

/**
    Plays the audio device for a callback: a thread marked as the audio thread runs the device
    callback with two inputs at a constant level and two outputs, block after block, until it is
    stopped (at the latest by the destructor).
*/
class SimulatedAudioThread
{
public:
    explicit SimulatedAudioThread(juce::AudioIODeviceCallback& cb, float inputLevel = 0.2f,
                                  int blockSize = 128)
        : callback(cb), in((size_t) blockSize, inputLevel), left((size_t) blockSize),
          right((size_t) blockSize)
    {
        thread = std::thread(
            [this, blockSize]
            {
                const float* ins[] = { in.data(), in.data() };
                float* outs[] = { left.data(), right.data() };
                const AudioThreadScope mark;
                while (!stopping.load())
                {
                    callback.audioDeviceIOCallbackWithContext(ins, 2, outs, 2, blockSize, {});
                    ++blocksRun;
                }
            });
    }

    ~SimulatedAudioThread() { stop(); }

    /** Lets at least this many more blocks run, waiting at most ten seconds. */
    bool runAtLeast(int more)
    {
        const int target = blocksRun.load() + more;
        return waitUntil([&] { return blocksRun.load() >= target; }, std::chrono::seconds(10));
    }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    int blocks() const noexcept { return blocksRun.load(); }

private:
    juce::AudioIODeviceCallback& callback;
    std::vector<float> in, left, right;
    std::atomic<bool> stopping { false };
    std::atomic<int> blocksRun { 0 };
    std::thread thread;
};

} // namespace kt::test
