#pragma once

#include <cstdio>

namespace kt
{

class AudioEngine;
class ChannelStrip;
class JamClient;

/**
    The routing self-test ("--test-routing"): drives the real mixer without an audio device by
    calling the engine's device callback with a test tone, block by block, and checks the aux
    sends and returns, faders, mute and solo-safety. Prints one report line per case and a
    summary. Message thread.
*/
class RoutingTest
{
public:
    /** The bandmate cases run a jam server on `jamPort` (0: any free port). */
    explicit RoutingTest(AudioEngine& engine, std::FILE* out = stdout, int jamPort = 47344);
    virtual ~RoutingTest() = default;

    /** Sets the engine up and runs every case; returns the number of failed cases. */
    int run();

protected:
    /** Called around the work an audio device thread would do (the engine's callback, the
        drummer's outgoing audio); a test marks the thread there to watch for allocations. */
    virtual void enterAudioThread() {}
    virtual void leaveAudioThread() {}

private:
    void runBlocks();
    float runBandmate(JamClient& drummer, bool toBand);
    void runSessionCases(ChannelStrip& guitar);
    void runBandmateCases();
    void check(bool ok, const char* description, double value);
    void heading(const char* text);

    AudioEngine& engine;
    std::FILE* out;
    double phase = 0.0;
    double bandmatePhase = 0.0;
    float outputPeak = 0.0f; ///< largest |sample| of output 0 over blocks 51 … 99 of the last run
    int failures = 0;
    int jamPort;
};

/** Runs the routing test on the application's engine, prints the summary, sets the process's
    return value (0 when every case passed, 1 otherwise) and asks the application to quit. */
void runRoutingTest(AudioEngine& engine);

} // namespace kt
