#include "net/AudioCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kt
{

TEST(AudioEncoder, SettingsAreNormalised)
{
    struct Case
    {
        struct
        {
            int codec, channels, frameSamples, bitrate;
        } in;
        int channels, frames;
        bool opus;
    };
    const Case cases[] = {
        { { 1, 3, 120, 128000 }, 2, 120, true },  { { 1, 0, 240, 128000 }, 1, 240, true },
        { { 1, 1, 100, 128000 }, 1, 120, true },  { { 1, 1, 600, 128000 }, 1, 480, true },
        { { 1, 1, 200, 128000 }, 1, 120, true },  // Opus takes 120, 240 or 480 only
        { { 2, 1, 200, 128000 }, 1, 200, false }, // PCM keeps any size from 120 to 480
        { { 3, 2, 121, 0 }, 2, 121, false },
    };
    for (const auto& c : cases)
    {
        AudioEncoder e;
        e.init({ codecFromNumber(c.in.codec), c.in.channels, c.in.frameSamples, c.in.bitrate });
        EXPECT_EQ(e.getSettings().channels, c.channels);
        EXPECT_EQ(e.getSettings().frameSamples, c.frames);
        EXPECT_EQ(e.hasOpusEncoder(), c.opus);
    }
}

TEST(AudioEncoder, PcmValuesAndLimits)
{
    struct Case
    {
        int codec;
        float x;
        int32_t stored;
        float played;
    };
    const Case cases[] = {
        { 2, 1.0f, 32767, 32767.0f / 32768.0f },
        { 2, -1.5f, -32767, -32767.0f / 32768.0f },
        { 2, 0.0f, 0, 0.0f },
        { 2, -0.5f, -16384, -16384.0f / 32768.0f }, // -16383.5: ties to even
        { 3, 1.0f, 8388607, 8388607.0f / 8388608.0f },
        { 3, -2.0f, -8388607, -8388607.0f / 8388608.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.codec) + " " + std::to_string(c.x));
        AudioEncoder e;
        e.init({ codecFromNumber(c.codec), 1, 120, 0 });
        std::vector<float> in(120, c.x);
        uint8_t payload[Codec::maxPayload];
        const int bytes = c.codec == 3 ? 3 : 2;
        ASSERT_EQ(e.encode(in.data(), in.data(), payload), 120 * bytes);
        int32_t v = payload[0] | (payload[1] << 8) | (bytes == 3 ? payload[2] << 16 : 0);
        const int bits = 8 * bytes;
        if (v & (1 << (bits - 1)))
            v -= 1 << bits;
        EXPECT_EQ(v, c.stored);

        AudioDecoder d;
        float l[480], r[480];
        ASSERT_EQ(d.decode((uint8_t) c.codec, 1, 120, payload, 120 * bytes, l, r), 120);
        EXPECT_EQ(l[5], c.played);
        EXPECT_EQ(r[5], c.played) << "mono plays on both sides";
    }

    // frames that would not fit one datagram are not sent at all
    struct Limit
    {
        int codec, channels, frames, bytes;
    };
    for (const auto& l : { Limit { 3, 2, 240, 0 }, Limit { 2, 2, 480, 0 }, Limit { 3, 1, 480, 0 },
                           Limit { 2, 1, 480, 960 }, Limit { 3, 2, 230, 1380 } })
    {
        AudioEncoder e;
        e.init({ codecFromNumber(l.codec), l.channels, l.frames, 0 });
        std::vector<float> in(480, 0.1f);
        uint8_t payload[Codec::maxPayload];
        EXPECT_EQ(e.encode(in.data(), in.data(), payload), l.bytes)
            << l.codec << "/" << l.channels << "/" << l.frames;
    }
}

TEST(AudioEncoder, StereoPcmKeepsItsSides)
{
    AudioEncoder e;
    e.init({ codecFromNumber(3), 2, 120, 0 });
    std::vector<float> left(120, 0.25f), right(120, -0.75f);
    uint8_t payload[Codec::maxPayload];
    const int n = e.encode(left.data(), right.data(), payload);
    AudioDecoder d;
    float l[480], r[480];
    ASSERT_EQ(d.decode(3, 2, 120, payload, n, l, r), 120);
    EXPECT_NEAR(l[60], 0.25f, 1e-6f);
    EXPECT_NEAR(r[60], -0.75f, 1e-6f);
    EXPECT_EQ(d.decode(3, 2, 120, payload, n - 1, l, r), 0) << "a short payload is not played";
}

// Opus at each frame size: a tone survives the codec (after its start-up) at about its level.
TEST(AudioEncoder, OpusRoundTrip)
{
    for (int frames : { 120, 240, 480 })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE(std::to_string(frames) + " samples, " + std::to_string(channels) + " channels");
            AudioEncoder e;
            e.init({ codecFromNumber(1), channels, frames, 128000 });
            AudioDecoder d;
            double phase = 0.0, inEnergy = 0.0, outEnergy = 0.0;
            for (int block = 0; block < 40; ++block)
            {
                std::vector<float> in((size_t) frames);
                for (auto& x : in)
                {
                    x = 0.5f * (float) std::sin(phase);
                    phase += 2.0 * M_PI * 440.0 / 48000.0;
                }
                uint8_t payload[Codec::maxPayload];
                const int n = e.encode(in.data(), in.data(), payload);
                ASSERT_GT(n, 0);
                float l[480], r[480];
                ASSERT_EQ(d.decode(1, (uint8_t) channels, frames, payload, n, l, r), frames);
                if (block >= 20)
                    for (int i = 0; i < frames; ++i)
                    {
                        inEnergy += in[(size_t) i] * in[(size_t) i];
                        outEnergy += l[i] * l[i];
                    }
            }
            EXPECT_NEAR(outEnergy / inEnergy, 1.0, 0.1);
        }
}

// Missing PCM frames are filled from the last good one, each at half the level of the one before
// and falling by half within itself.
TEST(AudioDecoder, ConcealmentFadesTheLastFrame)
{
    AudioDecoder d;
    AudioEncoder e;
    e.init({ codecFromNumber(2), 1, 120, 0 });
    std::vector<float> in(120, 0.5f);
    uint8_t payload[Codec::maxPayload];
    float l[480], r[480];
    ASSERT_EQ(d.decode(2, 1, 120, payload, e.encode(in.data(), in.data(), payload), l, r), 120);
    const float last = l[0];

    for (int k = 0; k < 4; ++k)
    {
        ASSERT_EQ(d.conceal(120, l, r), 120);
        const float g0 = std::ldexp(1.0f, -k);
        EXPECT_FLOAT_EQ(l[0], last * g0) << "frame " << k;
        EXPECT_FLOAT_EQ(l[60], last * g0 * 0.75f);
        EXPECT_FLOAT_EQ(r[119], last * g0 * (1.0f - 0.5f * 119.0f / 120.0f));
    }
    EXPECT_EQ(d.conceal(0, l, r), 1) << "at least one sample";
    EXPECT_EQ(d.conceal(1000, l, r), 480) << "at most one frame";

    d.reset();
    d.conceal(120, l, r);
    EXPECT_EQ(l[0], 0.0f) << "a reset forgets the last frame";
}

} // namespace kt
