#include "base/GainRamp.h"
#include "base/Snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kt
{

// Sample k of a ramp from a to b over n samples plays a + (b − a) k / n; b holds after it.
TEST(GainRamp, StraightLineFromTheGainBefore)
{
    struct Case
    {
        float from, to;
        int length;
    };
    for (const auto& c : { Case { 0.0f, 1.0f, 100 }, Case { 1.0f, 0.25f, 37 }, Case { 0.5f, 0.0f, 1 },
                           Case { 2.0f, 2.5f, 960 } })
    {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " over " + std::to_string(c.length));
        GainRamp ramp(c.from);
        ramp.rampTo(c.to, c.length);
        for (int k = 0; k < c.length; ++k)
            ASSERT_NEAR(ramp.next(), c.from + (c.to - c.from) * (float) k / (float) c.length, 1e-4f) << k;
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(ramp.next(), c.to);
        EXPECT_FALSE(ramp.isMoving());
    }
}

TEST(GainRamp, TheSameTargetLeavesARunningRampAlone)
{
    GainRamp ramp(0.0f);
    ramp.rampTo(1.0f, 10);
    for (int k = 0; k < 4; ++k)
        ramp.next();
    ramp.setTarget(1.0f);
    std::vector<float> rest;
    while (ramp.isMoving())
        rest.push_back(ramp.next());
    ASSERT_EQ(rest.size(), 6u) << "the ramp went on where it was";
    EXPECT_NEAR(rest.front(), 0.4f, 1e-6f);

    ramp.setTarget(0.5f); // a new target starts from where the gain is
    EXPECT_EQ(ramp.next(), 1.0f);
}

// The buffer forms give the same gains as stepping sample by sample, on both sides at once.
TEST(GainRamp, BufferFormsMatchTheSteps)
{
    std::vector<float> src(50), l(50, 0.0f), r(50, 1.0f), expected(50);
    for (int i = 0; i < 50; ++i)
        src[(size_t) i] = 0.1f * (float) (i % 7) - 0.3f;

    GainRamp stepped(0.2f), stereo(0.2f), scaled(0.2f);
    for (auto* ramp : { &stepped, &stereo, &scaled })
        ramp->rampTo(0.9f, 30);
    for (int i = 0; i < 50; ++i)
        expected[(size_t) i] = src[(size_t) i] * stepped.next();

    stereo.addStereoTo(l.data(), r.data(), src.data(), src.data(), 50);
    std::vector<float> inPlace(src);
    scaled.applyTo(inPlace.data(), 50);
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_FLOAT_EQ(l[(size_t) i], expected[(size_t) i]) << i;
        ASSERT_FLOAT_EQ(r[(size_t) i], 1.0f + expected[(size_t) i]) << i;
        ASSERT_FLOAT_EQ(inPlace[(size_t) i], expected[(size_t) i]) << i;
    }
}

// A reader on another thread never sees half of one publication and half of another.
TEST(Snapshot, ReadersSeeWholePublications)
{
    struct Value
    {
        int64_t a;
        double b;
        int32_t c;
        bool d;
    };
    Snapshot<Value> snapshot({ 0, 0.0, 0, true });
    std::atomic<bool> stop { false };
    std::atomic<int64_t> torn { 0 }, reads { 0 }, failed { 0 };

    std::thread reader(
        [&]
        {
            Value v {};
            while (!stop.load())
            {
                if (!snapshot.tryRead(v))
                {
                    ++failed;
                    continue;
                }
                ++reads;
                if ((double) v.a != v.b || v.a != (int64_t) v.c || v.d != (v.a % 2 == 0))
                    ++torn;
            }
        });
    for (int32_t i = 1; i < 300000; ++i)
        snapshot.publish({ i, (double) i, i, i % 2 == 0 });
    while (reads.load() < 1000)
        std::this_thread::yield();
    stop = true;
    reader.join();

    EXPECT_EQ(torn.load(), 0);
    const auto last = snapshot.read();
    EXPECT_EQ(last.a, 299999);
    EXPECT_EQ(last.c, 299999);
}

} // namespace kt
