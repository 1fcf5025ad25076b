// A jitter buffer fed with arbitrary pushes and pulls: arbitrary sequence numbers, headers and
// payloads (Opus and PCM), some carrying a copy of the previous frame, arbitrary block sizes, pulled
// directly or through the play-out that follows the sender's clock and resamples to a device rate.
// Nothing may read or write outside the slots or the frame buffers, and the output must stay finite.

#include "engine/BandmatePlayout.h"
#include "net/JitterBuffer.h"
#include "net/Packets.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
struct Input
{
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool more() const { return pos < size; }
    uint8_t u8() { return pos < size ? data[pos++] : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= (uint32_t) u8() << (8 * i);
        return v;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto buffer = std::make_unique<kt::JitterBuffer>();
    static auto playout = []
    {
        auto p = std::make_unique<kt::BandmatePlayout>();
        p->prepare(48000.0, 2048);
        return p;
    }();
    // a fresh buffer now and then, so that both fresh and long-lived states are explored
    if (size > 0 && data[0] == 0xA5)
        buffer = std::make_unique<kt::JitterBuffer>();

    Input in { data, size };
    double now = 0.0;
    float left[2048], right[2048];
    while (in.more())
    {
        const uint8_t op = in.u8();
        if (op < 150)
        {
            const uint32_t seq = in.u32();
            const uint8_t codec = in.u8() % 5;
            const uint8_t channels = in.u8() % 4;
            const int frames = (int) (in.u32() % 1000);
            const int length = (int) (in.u32() % 1500);
            uint8_t payload[kt::Codec::maxPayload] = {};
            const size_t available = in.size - in.pos;
            const size_t take = std::min<size_t>({ (size_t) length, available, sizeof(payload) });
            std::memcpy(payload, in.data + in.pos, take);
            in.pos += take;
            now += (double) (op % 20);
            const int stored = std::min(length, kt::Codec::maxPayload);
            // now and then the payload's tail is taken for a copy of the previous frame
            const uint8_t* previous = nullptr;
            int previousLength = 0;
            if ((op & 1) != 0)
                kt::splitPreviousFrame(payload, stored, previous, previousLength);
            buffer->push(seq, codec, channels, frames, payload, stored, now, previous, previousLength);
        }
        else if (op < 240)
        {
            const int n = 1 + (int) (in.u32() % 2048);
            std::memset(left, 0, sizeof(left));
            std::memset(right, 0, sizeof(right));
            if (op < 195)
                buffer->pull(left, right, n);
            else
                playout->render(*buffer, left, right, n);
            for (int i = 0; i < n; ++i)
                if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
                    __builtin_trap();
        }
        else if (op == 240)
        {
            static const double rates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
            playout->prepare(rates[in.u8() % 7], 1 + (int) (in.u32() % 2048));
        }
        else if (op < 248) // 241 … 247
        {
            buffer->fixedDepth = (int) (in.u8()) - 10;
            buffer->safety = in.u8() % 20;
        }
        else
        {
            buffer->requestReset();
        }
    }
    return 0;
}
