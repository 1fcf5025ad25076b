#include "engine/NotificationCue.h"
#include "TestFolders.h"
#include "engine/AudioEngine.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

namespace kt
{

// The chime: silent until asked for, then two short soft notes (about 180 ms), then silent again;
// asked for again while sounding, it starts over. Never allocates on the audio thread.
TEST(NotificationCue, SoundsOnceWhenAskedFor)
{
    NotificationCue cue;
    std::vector<float> left(128), right(128);
    const auto block = [&]
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        cue.addTo(left.data(), right.data(), 128, 48000.0);
        float peak = 0.0f;
        for (const float v : left)
            peak = std::max(peak, std::abs(v));
        return peak;
    };
    EXPECT_EQ(block(), 0.0f);

    test::AllocationGuard guard;
    int audible = 0;
    float loudest = 0.0f;
    {
        test::AudioThreadScope audioThread;
        cue.request();
        for (int b = 0; b < 200; ++b)
            if (const float peak = block(); peak > 0.0f)
            {
                ++audible;
                loudest = std::max(loudest, peak);
            }
    }
    EXPECT_EQ(guard.violations(), 0) << guard.describe();
    EXPECT_NEAR(audible * 128 / 48.0, 180.0, 6.0) << "two notes of 90 ms";
    EXPECT_GT(loudest, 0.02f);
    EXPECT_LT(loudest, 0.1f) << "soft: below -20 dBFS";
    EXPECT_FALSE(cue.isSounding());
    EXPECT_EQ(left, right);
}

// In the engine it reaches the player's own output, never the band.
TEST(NotificationCue, OnlyThePlayerHearsIt)
{
    juce::PropertySet settings;
    AudioEngine engine(settings, test::engineFolders());
    engine.prepareForTesting();
    std::vector<float> outL(128), outR(128);
    float* outputs[2] = { outL.data(), outR.data() };
    engine.notificationCue.request();
    float peak = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 128, {});
        for (const float v : outL)
            peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(peak, 0.02f);
    EXPECT_EQ(engine.getBandSendStrip().peakL.load(), 0.0f) << "nothing of it goes to the band";
    engine.shutdown();
}

} // namespace kt
