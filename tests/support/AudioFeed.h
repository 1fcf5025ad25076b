// A paced audio thread for tests and benchmarks that run jam clients without an engine: every
// 2.5 ms it hands each client 120 samples of noise (each client's audio thread, as far as the
// client can tell). The thread is marked with ThreadMark for its life (the allocation guard's
// AudioThreadScope, in tests).

#pragma once

#include "net/Clock.h"
#include "net/JamClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace kt::test
{

/** Marks nothing (a test marks its feed as an audio thread with the allocation guard's scope). */
struct Unmarked
{
};

template <typename ThreadMark = Unmarked> class BasicAudioFeed
{
public:
    /** Uniform noise of the given RMS (0.1 is -20 dBFS), from a seeded generator. */
    explicit BasicAudioFeed(std::vector<JamClient*> c, float rms = 0.1f, unsigned seed = 31)
        : clients(std::move(c)), amplitude(rms * 1.7320508f), random(seed)
    {
        thread = std::thread([this] { run(); });
    }
    ~BasicAudioFeed() { stop(); }

    /** Hands out no further block (blocks() is final then). */
    void stop()
    {
        quit = true;
        if (thread.joinable())
            thread.join();
    }
    BasicAudioFeed(const BasicAudioFeed&) = delete;
    BasicAudioFeed& operator=(const BasicAudioFeed&) = delete;

    /** Blocks handed to each client so far. */
    int blocks() const noexcept { return count.load(); }

private:
    void run()
    {
        [[maybe_unused]] const ThreadMark mark {};
        std::uniform_real_distribution<float> noise(-amplitude, amplitude);
        float block[120];
        auto due = nowUs();
        while (!quit.load())
        {
            due += 2500;
            while (nowUs() < due)
                std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(300, due - nowUs())));
            for (auto* c : clients)
            {
                for (auto& x : block)
                    x = noise(random);
                c->pushOutgoingAudio(block, block, 120);
            }
            ++count;
        }
    }

    std::vector<JamClient*> clients;
    float amplitude;
    std::mt19937 random;
    std::atomic<bool> quit { false };
    std::atomic<int> count { 0 };
    std::thread thread;
};

using AudioFeed = BasicAudioFeed<>;

} // namespace kt::test
