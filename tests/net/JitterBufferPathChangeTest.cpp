#include "net/AudioCodec.h"
#include "net/JitterBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kt
{
namespace
{
constexpr int frameSamples = 120;
constexpr double frameMs = 2.5;

// Each frame is a constant that tells its sequence number (modulo 200).
float valueOf(uint32_t seq)
{
    return (float) (seq % 200 + 1) / 256.0f;
}

// The frame a played sample came from: the first after `last` whose value it is (16-bit PCM
// rounds the value); -1 when it is no frame's, or the last one's again (a concealed frame).
int64_t frameOf(float sample, uint32_t last)
{
    for (uint32_t k = 0; k < 200; ++k)
        if (std::abs(sample - std::round(valueOf(k) * 32767.0f) / 32768.0f) < 1e-7f)
        {
            const uint32_t ahead = (k + 200 - last % 200) % 200;
            return ahead == 0 ? -1 : (int64_t) (last + ahead);
        }
    return -1;
}
} // namespace

// A bandmate's stream that switches from the server (40 ms on the way) to a direct path (2 ms) in
// the middle of a jam, its frames overlapping on both ways for a moment (a frame that comes a
// second time is not pushed again, as the client does). Told of the change, the buffer drops the
// 15 frames it now holds too many in one jump, bridged by exactly one concealed frame, and plays
// at its depth again at once: no dropout, no frame played out of order. Not told, the same
// backlog would take seconds to shed one frame at a time.
TEST(JitterBuffer, AStreamThatTakesAShorterWayJumpsAheadOnce)
{
    for (const bool told : { true, false })
    {
        SCOPED_TRACE(told ? "told of the change" : "not told");
        JitterBuffer buffer;
        AudioEncoder encoder;
        encoder.init({ CodecType::pcm16, 1, frameSamples, 0 });
        const double switchMs = 4000.0, relayMs = 40.0, directMs = 2.0;

        // arrivals: through the server until the switch; from then on directly (and, for 50 ms,
        // also through the server, which the client drops as second arrivals)
        std::vector<std::pair<double, uint32_t>> arrivals;
        for (uint32_t s = 0; s < 3200; ++s)
        {
            const double sent = s * frameMs;
            arrivals.push_back({ sent + (sent < switchMs ? relayMs : directMs), s });
        }
        std::sort(arrivals.begin(), arrivals.end());

        size_t next = 0;
        uint32_t lastPlayed = 0;
        int concealed = 0, outOfOrder = 0, silent = 0;
        double backAtMs = -1.0;
        for (int tick = 0; tick < 3150; ++tick)
        {
            const double now = tick * frameMs + 0.3;
            while (next < arrivals.size() && arrivals[next].first <= now)
            {
                std::vector<float> samples(frameSamples, valueOf(arrivals[next].second));
                uint8_t payload[Codec::maxPayload];
                const int n = encoder.encode(samples.data(), samples.data(), payload);
                buffer.push(arrivals[next].second, Codec::pcm16, 1, frameSamples, payload, n,
                            arrivals[next].first);
                if (told && arrivals[next].first >= switchMs + directMs
                    && arrivals[next].first < switchMs + 3.0)
                    buffer.notePathChange(); // the client tells it on the first direct frame
                ++next;
            }
            std::vector<float> l(frameSamples, 0.0f), r(frameSamples, 0.0f);
            buffer.pull(l.data(), r.data(), frameSamples);
            const auto played = frameOf(l[119], lastPlayed);
            if (now < 1000.0)
            {
                lastPlayed = played > 0 ? (uint32_t) played : lastPlayed;
                continue; // past the start and its fade-in
            }
            if (l[119] == 0.0f)
                ++silent;
            if (played < 0)
                ++concealed;
            else
            {
                outOfOrder += played <= (int64_t) lastPlayed ? 1 : 0;
                lastPlayed = (uint32_t) played;
                // the delay from sending to playing, back at what the direct path needs
                const double delay = now - played * frameMs;
                if (now > switchMs && backAtMs < 0.0 && delay < directMs + 3 * frameMs + 1.0)
                    backAtMs = now - switchMs;
            }
        }
        EXPECT_EQ(silent, 0);
        EXPECT_EQ(outOfOrder, 0);
        EXPECT_EQ(buffer.lost.load() + buffer.underruns.load(), 0);
        if (told)
        {
            EXPECT_EQ(concealed, 1) << "the jump is bridged by one concealed frame";
            EXPECT_GE(backAtMs, 0.0);
            EXPECT_LT(backAtMs, 20.0) << "the delay is down to the direct path's within a few frames";
        }
        else
        {
            EXPECT_EQ(concealed, 0);
            EXPECT_TRUE(backAtMs < 0.0 || backAtMs > 2000.0) << backAtMs;
        }
    }
}
} // namespace kt
