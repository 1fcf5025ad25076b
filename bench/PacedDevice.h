// A duplex audio device for the two-player benchmarks: no hardware behind it, a thread of its own
// that calls back each time a block's worth of time has passed, and an input that carries either
// an impulse every so often or a steady tone. Its rate is one of its own choosing, and its clock
// may run fast or slow against the system's, as a sound card's crystal does.

#pragma once

#include "net/Clock.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace kt::bench
{

constexpr double pacedRate = 48000.0;
constexpr int pacedBlock = 128;

/**
    The device's thread calls back each time a block's worth of time has passed, so the input
    block was captured over the last block and the output block plays once the block now playing
    has finished: it reports no latency beyond its buffer, like a two-period interface. Input
    channel 0 carries an impulse every `impulseEverySamples` (at an offset that wanders through
    the block) or a steady sine; output channel 0 is kept with each sample's playing time.

    The device runs at its nominal rate (the only one it offers) as its own clock counts; with
    `clockPpm` set, that clock runs so many parts per million fast (or slow, below 0) against the
    system's.
*/
class PacedDevice final : public juce::AudioIODevice
{
public:
    explicit PacedDevice(const juce::String& name, double rate = pacedRate)
        : juce::AudioIODevice(name, "Paced"), nominalRate(rate)
    {
    }
    ~PacedDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "out 1", "out 2" }; }
    juce::StringArray getInputChannelNames() override { return { "in 1", "in 2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { nominalRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { pacedBlock }; }
    int getDefaultBufferSize() override { return pacedBlock; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* cb) override
    {
        if (cb == nullptr || thread.joinable())
            return;
        callback = cb;
        callback->audioDeviceAboutToStart(this);
        quit = false;
        thread = std::thread([this] { run(); });
    }
    void stop() override
    {
        if (!thread.joinable())
            return;
        quit = true;
        thread.join();
        callback->audioDeviceStopped();
        callback = nullptr;
    }
    bool isPlaying() override { return thread.joinable(); }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return pacedBlock; }
    double getCurrentSampleRate() override { return nominalRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    const double nominalRate;
    double clockPpm = 0.0; ///< how fast the device's clock runs against the system's; set before start

    /** Samples per second of the system's clock. */
    double actualRate() const noexcept { return nominalRate * (1.0 + clockPpm * 1e-6); }

    bool sendsImpulses = false;
    int impulseEverySamples = 14400; ///< 300 ms
    double toneHz = 0.0;             ///< a steady sine on input 0 when above 0
    float toneLevel = 0.5f;
    std::atomic<int64_t> startUs { 0 }; ///< the time of sample 0; the device idles until it is set
    std::vector<float> heard;           ///< output channel 0, block after block
    std::vector<double> blockTimes;     ///< when each output block starts to play, µs
    std::vector<double> impulses;       ///< when each impulse was captured, µs
    int xruns = 0;
    std::vector<double> xrunTimes; ///< when each xrun was noticed, µs
    double reserveSeconds = 60.0;

    /** When output sample n plays, in µs. */
    double playTimeUs(size_t n) const
    {
        return blockTimes[n / pacedBlock] + (double) (n % pacedBlock) * 1e6 / actualRate();
    }

private:
    void run()
    {
        std::vector<float> in[2], out[2];
        for (auto* set : { in, out })
            for (int c = 0; c < 2; ++c)
                set[c].assign(pacedBlock, 0.0f);
        const float* ins[] = { in[0].data(), in[1].data() };
        float* outs[] = { out[0].data(), out[1].data() };
        heard.reserve((size_t) (nominalRate * reserveSeconds));
        blockTimes.reserve((size_t) (nominalRate * reserveSeconds / pacedBlock));
        xrunTimes.reserve(4096);
        while (startUs == 0 && !quit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        double first = (double) startUs; // when this block's first sample is captured
        const double rate = actualRate();
        const double blockUs = pacedBlock * 1e6 / rate;
        for (int64_t k = 0; !quit; ++k)
        {
            const auto due = (int64_t) (first + blockUs);
            while (nowUs() < due)
                std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(200, due - nowUs())));
            // Woken more than two blocks late, a real device has lost the time in between: an xrun.
            if ((double) nowUs() > first + 3 * blockUs)
            {
                ++xruns;
                if (xrunTimes.size() < xrunTimes.capacity())
                    xrunTimes.push_back((double) nowUs());
                first += blockUs * std::floor(((double) nowUs() - first) / blockUs - 1.0);
            }
            std::fill(in[0].begin(), in[0].end(), 0.0f);
            if (toneHz > 0.0)
            {
                // the tone follows the device's own clock (its samples), so an xrun leaves a gap
                // as a real one would
                const double sample = std::round((first - (double) startUs) * 1e-6 * rate);
                const double phase = std::fmod(sample * toneHz / nominalRate, 1.0);
                for (int i = 0; i < pacedBlock; ++i)
                    in[0][(size_t) i] = toneLevel
                                        * (float) std::sin(2.0 * juce::MathConstants<double>::pi
                                                           * (phase + i * toneHz / nominalRate));
            }
            if (sendsImpulses && first + blockUs > nextImpulseUs)
            {
                const int offset =
                    std::clamp((int) ((nextImpulseUs - first) * rate * 1e-6), 0, pacedBlock - 1);
                in[0][(size_t) offset] = 0.9f;
                impulses.push_back(first + offset * 1e6 / rate);
                // each impulse a little later in its block than the last
                nextImpulseUs = impulses.back() + (impulseEverySamples + 37) * 1e6 / rate;
            }
            callback->audioDeviceIOCallbackWithContext(ins, 2, outs, 2, pacedBlock, {});
            heard.insert(heard.end(), out[0].begin(), out[0].end());
            // the block plays once the block now playing has finished
            blockTimes.push_back(first + 2 * blockUs);
            first += blockUs;
        }
    }

    std::atomic<bool> quit { false };
    bool opened = false;
    double nextImpulseUs = 0.0;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::thread thread;
};

class PacedType final : public juce::AudioIODeviceType
{
public:
    explicit PacedType(double deviceRate = pacedRate) : juce::AudioIODeviceType("Paced"), rate(deviceRate) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return { "Paced" }; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice*, bool) const override { return 0; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override
    {
        return new PacedDevice("Paced", rate);
    }

private:
    const double rate;
};

} // namespace kt::bench
