#include "net/AudioCodec.h"
#include "net/Packets.h"

#include "AllocationGuard.h"

#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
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

namespace
{
// The stored integer for x as the wire format defines it: x limited to −1 … 1, times the scale,
// rounded to the nearest integer, ties to even. The product of a float and a number of at most
// 23 bits is exact in a double, so this is exact.
int32_t nearestStep(float x, double scale)
{
    const double product = (double) std::clamp(x, -1.0f, 1.0f) * scale;
    double v = std::floor(product);
    const double rest = product - v;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(v, 2.0) != 0.0))
        v += 1.0;
    return (int32_t) v;
}

struct PcmMismatches
{
    int64_t stored = 0, played = 0;
    std::string first;
};

// Encodes and decodes every value (as stereo frames) and compares each with nearestStep.
PcmMismatches encodeAndCompare(int codec, const std::vector<float>& values)
{
    const int bytes = codec == Codec::pcm24 ? 3 : 2;
    const double scale = codec == Codec::pcm24 ? 8388607.0 : 32767.0;
    const int frames = codec == Codec::pcm24 ? 120 : 240;
    AudioEncoder e;
    e.init({ codecFromNumber(codec), 2, frames, 0 });
    AudioDecoder d;
    std::vector<float> left((size_t) frames), right((size_t) frames);
    float outL[Codec::maxFrameSamples], outR[Codec::maxFrameSamples];
    uint8_t payload[Codec::maxPayload];
    PcmMismatches m;
    for (size_t start = 0; start < values.size(); start += (size_t) (2 * frames))
    {
        for (size_t i = 0; i < (size_t) frames; ++i)
        {
            left[i] = values[std::min(start + 2 * i, values.size() - 1)];
            right[i] = values[std::min(start + 2 * i + 1, values.size() - 1)];
        }
        const int length = e.encode(left.data(), right.data(), payload);
        if (length != frames * 2 * bytes
            || d.decode((uint8_t) codec, 2, frames, payload, length, outL, outR) != frames)
        {
            ++m.stored;
            m.first = "frame not encoded or decoded";
            return m;
        }
        for (int i = 0; i < 2 * frames; ++i)
        {
            const uint8_t* p = payload + i * bytes;
            int32_t v = p[0] | (p[1] << 8) | (bytes == 3 ? p[2] << 16 : 0);
            if (v & (1 << (8 * bytes - 1)))
                v -= 1 << (8 * bytes);
            const float x = i % 2 == 0 ? left[(size_t) (i / 2)] : right[(size_t) (i / 2)];
            const int32_t expected = nearestStep(x, scale);
            const float played = i % 2 == 0 ? outL[i / 2] : outR[i / 2];
            const float expectedPlayed = (float) ((double) expected / (double) (1 << (8 * bytes - 1)));
            if (v != expected && m.stored++ == 0)
            {
                std::ostringstream text;
                text << std::setprecision(17) << "x = " << x << " (" << (double) x * scale
                     << " steps) stored as " << v << ", nearest " << expected;
                m.first = text.str();
            }
            if (played != expectedPlayed)
                ++m.played;
        }
    }
    return m;
}
} // namespace

// Every 24-bit step value, the values half-way between them, and the values next to every
// rounding boundary of both formats are stored as the nearest integer (ties to even) and played
// back as exactly that integer's value.
TEST(AudioEncoder, PcmRoundsEverySampleToTheNearestStep)
{
    std::vector<float> steps, between;
    steps.reserve(1u << 24);
    between.reserve(1u << 24);
    for (int32_t k = -(1 << 23); k < (1 << 23); ++k)
    {
        steps.push_back((float) k / 8388608.0f);              // what 24-bit PCM plays back
        between.push_back((float) (2 * k + 1) / 16777216.0f); // half-way between two of them
    }
    std::vector<float> edges = { 0.5f,
                                 -0.5f,
                                 1.0f,
                                 -1.0f,
                                 1.5f,
                                 -3.0f,
                                 0.0f,
                                 -0.0f,
                                 std::nextafter(0.5f, 1.0f),
                                 std::nextafter(0.5f, 0.0f),
                                 std::nextafter(-0.5f, -1.0f),
                                 std::nextafter(-0.5f, 0.0f) };
    std::vector<float> edges16 = edges, edges24 = edges;
    for (int32_t n = -32768; n < 32767; ++n) // next to the rounding boundaries of 16-bit PCM
    {
        const auto x = (float) (((double) n + 0.5) / 32767.0);
        for (float y : { x, std::nextafter(x, 2.0f), std::nextafter(x, -2.0f) })
            edges16.push_back(y);
    }
    for (int32_t n = -(1 << 23); n < (1 << 23) - 1; ++n) // next to those of 24-bit PCM
        edges24.push_back((float) (((double) n + 0.5) / 8388607.0));

    struct Case
    {
        const char* name;
        int codec;
        const std::vector<float>& values;
    };
    for (const auto& c : { Case { "24-bit, the steps", Codec::pcm24, steps },
                           Case { "24-bit, between the steps", Codec::pcm24, between },
                           Case { "24-bit, at the boundaries", Codec::pcm24, edges24 },
                           Case { "16-bit, at every 24-bit step", Codec::pcm16, steps },
                           Case { "16-bit, between the 24-bit steps", Codec::pcm16, between },
                           Case { "16-bit, at the boundaries", Codec::pcm16, edges16 } })
    {
        const auto m = encodeAndCompare(c.codec, c.values);
        EXPECT_EQ(m.stored, 0) << c.name << ": " << m.stored << " of " << c.values.size()
                               << " samples stored one step off; first: " << m.first;
        EXPECT_EQ(m.played, 0) << c.name << ": played back not as the nearest step";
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

// A frame that carries the previous one sounds as it did without it, to a receiver that knows
// the copy and to one that does not (an Opus decoder skips the padding the copy sits in; PCM
// reads only its samples); the copy, played in place of its lost original, sounds as the
// original would have.
TEST(AudioEncoder, AFrameCarriesThePreviousOneWithoutSoundingDifferent)
{
    for (const auto codec : { CodecType::opus, CodecType::pcm16, CodecType::pcm24 })
    {
        SCOPED_TRACE((int) codec);
        AudioEncoder e;
        e.init({ codec, 1, 120, 128000 });
        AudioDecoder plain, carried, restored;
        std::vector<uint8_t> previous;
        double phase = 0.0;
        for (int frame = 0; frame < 30; ++frame)
        {
            float in[120];
            for (auto& x : in)
            {
                x = 0.5f * (float) std::sin(phase);
                phase += 2.0 * M_PI * 440.0 / 48000.0;
            }
            uint8_t own[Codec::maxPayload], withCopy[Codec::maxPayload];
            const int n = e.encode(in, in, own);
            ASSERT_GT(n, 0);
            std::memcpy(withCopy, own, (size_t) n);
            int m = n;
            if (!previous.empty())
            {
                test::AllocationGuard guard;
                {
                    const test::AudioThreadScope audioThread; // the client adds copies on the audio thread
                    m = Codec::appendPreviousFrame(codec, withCopy, n, previous.data(),
                                                   (int) previous.size());
                }
                ASSERT_EQ(guard.violations(), 0) << guard.describe();
                ASSERT_GT(m, n);
                const uint8_t* copy = nullptr;
                int copyLength = 0;
                ASSERT_TRUE(splitPreviousFrame(withCopy, m, copy, copyLength));
                ASSERT_EQ(std::vector<uint8_t>(copy, copy + copyLength), previous);
            }

            float a[480], b[480], c[480], r[480];
            ASSERT_EQ(plain.decode((uint8_t) codec, 1, 120, own, n, a, r), 120);
            ASSERT_EQ(carried.decode((uint8_t) codec, 1, 120, withCopy, m, b, r), 120);
            for (int i = 0; i < 120; ++i)
                ASSERT_EQ(a[i], b[i]) << "frame " << frame << ", sample " << i;

            // the third decoder never gets frame 10 itself, only its copy in frame 11
            if (frame != 10)
            {
                if (frame == 11)
                {
                    const uint8_t* copy = nullptr;
                    int copyLength = 0;
                    ASSERT_TRUE(splitPreviousFrame(withCopy, m, copy, copyLength));
                    ASSERT_EQ(restored.decode((uint8_t) codec, 1, 120, copy, copyLength, c, r), 120);
                }
                ASSERT_EQ(restored.decode((uint8_t) codec, 1, 120, withCopy, m, c, r), 120);
                for (int i = 0; i < 120; ++i)
                    ASSERT_EQ(a[i], c[i]) << "frame " << frame << ", sample " << i;
            }
            previous.assign(own, own + n);
        }
    }

    // a copy that does not fit in the datagram is not added, and the payload stays as it was
    uint8_t payload[Codec::maxPayload] = { 1, 2, 3 };
    std::vector<uint8_t> big(Codec::maxPayload - 4, 9);
    EXPECT_EQ(Codec::appendPreviousFrame(CodecType::pcm16, payload, 3, big.data(), (int) big.size()), 0);
    EXPECT_EQ(Codec::appendPreviousFrame(CodecType::opus, payload, 3, big.data(), (int) big.size()), 0);
    EXPECT_EQ(payload[0], 1);
    EXPECT_EQ(payload[3], 0);
}

// Missing PCM frames go on from the last good sound: two at full level, then each at half the
// level of the one before and falling by half within itself.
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

    for (int k = 0; k < 5; ++k)
    {
        ASSERT_EQ(d.conceal(120, l, r), 120);
        // two frames at full level, then each starts at half the one before and falls by half
        const float g0 = k < 2 ? 1.0f : std::ldexp(1.0f, -(k - 2));
        const float fall = k < 2 ? 0.0f : 0.5f;
        EXPECT_FLOAT_EQ(l[0], last * g0) << "frame " << k;
        EXPECT_FLOAT_EQ(l[60], last * g0 * (1.0f - fall * 0.5f));
        EXPECT_FLOAT_EQ(r[119], last * g0 * (1.0f - fall * 119.0f / 120.0f));
    }
    EXPECT_EQ(d.conceal(0, l, r), 1) << "at least one sample";
    EXPECT_EQ(d.conceal(1000, l, r), 480) << "at most one frame";

    d.reset();
    d.conceal(120, l, r);
    EXPECT_EQ(l[0], 0.0f) << "a reset forgets the last frame";
}

// A PCM tone that loses two frames in a row goes on at its level and in its phase, and the
// frame after the gap comes in without a step.
TEST(AudioDecoder, PcmConcealmentContinuesATone)
{
    for (const double hz : { 110.0, 440.0, 1000.0 })
    {
        SCOPED_TRACE(hz);
        AudioEncoder e;
        e.init({ CodecType::pcm24, 1, 120, 0 });
        AudioDecoder d;
        auto tone = [hz](int n) { return 0.5f * (float) std::sin(2.0 * M_PI * hz * n / 48000.0); };
        float l[480], r[480];
        int n0 = 0;
        for (int frame = 0; frame < 20; ++frame, n0 += 120)
        {
            float in[120];
            for (int i = 0; i < 120; ++i)
                in[i] = tone(n0 + i);
            uint8_t payload[Codec::maxPayload];
            const int length = e.encode(in, in, payload);
            const bool lost = frame == 12 || frame == 13;
            if (lost)
                ASSERT_EQ(d.conceal(120, l, r), 120);
            else
                ASSERT_EQ(d.decode(Codec::pcm24, 1, 120, payload, length, l, r), 120);
            if (frame >= 12 && frame <= 14)
            {
                double error = 0.0, energy = 0.0;
                for (int i = 0; i < 120; ++i)
                {
                    error += (l[i] - tone(n0 + i)) * (l[i] - tone(n0 + i));
                    energy += tone(n0 + i) * tone(n0 + i);
                }
                EXPECT_LT(error / energy, 0.05) << "frame " << frame << " strays from the tone";
            }
            if (frame == 14)
            {
                float step = 0.0f;
                for (int i = 1; i < 120; ++i)
                    step = std::max(step, std::abs(l[i] - l[i - 1]));
                EXPECT_LT(step, 0.5f * 2.0f * (float) M_PI * (float) hz / 48000.0f * 1.5f) << "no click";
            }
        }
    }
}

// One good frame between two gaps: the sound the second concealment goes on from is the one
// heard, concealed stretch and all, so the tone keeps its phase and has no step.
TEST(AudioDecoder, PcmConcealmentAcrossASingleGoodFrame)
{
    for (const double hz : { 220.0, 441.0 })
    {
        SCOPED_TRACE(hz);
        AudioEncoder e;
        e.init({ CodecType::pcm16, 1, 120, 0 });
        AudioDecoder d;
        auto tone = [hz](int n) { return 0.5f * (float) std::sin(2.0 * M_PI * hz * n / 48000.0); };
        float l[480], r[480];
        float previous = tone(-1);
        float worstError = 0.0f, worstStep = 0.0f;
        for (int frame = 0, n0 = 0; frame < 30; ++frame, n0 += 120)
        {
            float in[120];
            for (int i = 0; i < 120; ++i)
                in[i] = tone(n0 + i);
            uint8_t payload[Codec::maxPayload];
            const int length = e.encode(in, in, payload);
            const bool lost = frame == 12 || frame == 14 || frame == 15;
            if (lost)
                ASSERT_EQ(d.conceal(120, l, r), 120);
            else
                ASSERT_EQ(d.decode(Codec::pcm16, 1, 120, payload, length, l, r), 120);
            for (int i = 0; i < 120; ++i)
            {
                if (frame >= 12 && frame <= 16)
                {
                    worstError = std::max(worstError, std::abs(l[i] - tone(n0 + i)));
                    worstStep = std::max(worstStep, std::abs(l[i] - previous));
                }
                previous = l[i];
            }
        }
        EXPECT_LT(worstError, 0.03f) << "off the tone";
        EXPECT_LT(worstStep, 0.5f * 2.0f * (float) M_PI * (float) hz / 48000.0f * 1.5f) << "a step";
    }
}

} // namespace kt

namespace kt
{

// Digital silence sent over Opus comes out as exact zeros, and so do the gaps in it that the
// decoder conceals; a gap in real sound is still concealed with sound.
TEST(AudioDecoder, OpusSilenceAndItsGapsAreExactlyZero)
{
    AudioEncoder e;
    e.init({ CodecType::opus, 2, 120, 128000 });
    AudioDecoder d;
    std::vector<float> silence(120, 0.0f), tone(120);
    float l[Codec::maxFrameSamples], r[Codec::maxFrameSamples];
    uint8_t payload[Codec::maxPayload];
    auto allZero = [&](int n)
    {
        return std::all_of(l, l + n, [](float x) { return x == 0.0f; })
               && std::all_of(r, r + n, [](float x) { return x == 0.0f; });
    };

    // A seeded mix of frames decoded in order, gaps concealed, and frames skipped (a buffer
    // catching up), as a jitter buffer on a bad network would play them.
    std::vector<std::vector<uint8_t>> packets;
    for (int frame = 0; frame < 600; ++frame)
    {
        const int bytes = e.encode(silence.data(), silence.data(), payload);
        ASSERT_GT(bytes, 0);
        packets.emplace_back(payload, payload + bytes);
    }
    const unsigned seed = 20261213;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (size_t next = 0; next < packets.size();)
    {
        const auto roll = random() % 10;
        if (roll < 3)
        {
            ASSERT_EQ(d.conceal(120, l, r), 120);
            ASSERT_TRUE(allZero(120)) << "a gap before frame " << next;
            continue;
        }
        if (roll == 3)
            next += 1 + random() % 3; // skipped
        if (next >= packets.size())
            break;
        const auto& packet = packets[next++];
        ASSERT_EQ(d.decode(Codec::opus, 2, 120, packet.data(), (int) packet.size(), l, r), 120);
        ASSERT_TRUE(allZero(120)) << "frame " << next - 1;
    }

    for (int frame = 0; frame < 20; ++frame)
    {
        for (int i = 0; i < 120; ++i)
            tone[(size_t) i] = 0.3f * std::sin(0.05f * (float) (frame * 120 + i));
        const int bytes = e.encode(tone.data(), tone.data(), payload);
        ASSERT_EQ(d.decode(Codec::opus, 2, 120, payload, bytes, l, r), 120);
    }
    ASSERT_EQ(d.conceal(120, l, r), 120);
    EXPECT_FALSE(allZero(120)) << "a gap in sound is concealed with sound";
}

} // namespace kt
