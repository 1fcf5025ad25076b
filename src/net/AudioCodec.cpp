#include "net/AudioCodec.h"

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace kt
{

int Codec::appendPreviousFrame(CodecType codec, uint8_t* out, int length, const uint8_t* previous,
                               int previousLength) noexcept
{
    if (out == nullptr || previous == nullptr || length < 1 || previousLength < 1 || previousLength > 0xFFFF)
        return 0;
    const int tail = previousLength + 2;
    if (codec != CodecType::opus)
    {
        if (length + tail > maxPayload)
            return 0;
        std::memcpy(out + length, previous, (size_t) previousLength);
        out[length + previousLength] = (uint8_t) (previousLength & 0xFF);
        out[length + previousLength + 1] = (uint8_t) (previousLength >> 8);
        return length + tail;
    }
    // A packet with padding has a frame-count byte and the padding's length (one byte per 255
    // of it, and one more) in front of its frames; the padding itself is the packet's end.
    const int padded = length + tail + 2 + tail / 255 + 1;
    if (padded > maxPayload)
        return 0;
    uint8_t copy[maxPayload];
    std::memcpy(copy, out, (size_t) length);
    if (opus_packet_pad(out, length, padded) != OPUS_OK)
    {
        std::memcpy(out, copy, (size_t) length);
        return 0;
    }
    std::memcpy(out + padded - tail, previous, (size_t) previousLength);
    out[padded - 2] = (uint8_t) (previousLength & 0xFF);
    out[padded - 1] = (uint8_t) (previousLength >> 8);
    return padded;
}

AudioEncoder::~AudioEncoder()
{
    if (encoder != nullptr)
        opus_encoder_destroy(encoder);
}

void AudioEncoder::init(const EncoderSettings& s)
{
    settings = s;
    settings.channels = s.channels >= 2 ? 2 : 1;
    settings.frameSamples = std::min(s.frameSamples, Codec::maxFrameSamples);
    if (settings.frameSamples < 121)
        settings.frameSamples = 120;

    if (encoder != nullptr)
    {
        opus_encoder_destroy(encoder);
        encoder = nullptr;
    }
    if (settings.codec != CodecType::opus)
        return;

    if (settings.frameSamples != 120 && settings.frameSamples != 240 && settings.frameSamples != 480)
        settings.frameSamples = 120;

    int error = OPUS_OK;
    encoder = opus_encoder_create(Codec::sampleRate, settings.channels, OPUS_APPLICATION_RESTRICTED_LOWDELAY,
                                  &error);
    if (error != OPUS_OK || encoder == nullptr)
    {
        encoder = nullptr;
        return;
    }
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(std::clamp(settings.bitrate, 32000, 510000)));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(8));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
    opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
    opus_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(1));
    opus_encoder_ctl(encoder, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
}

int AudioEncoder::encode(const float* left, const float* right, uint8_t* out) noexcept
{
    const int frames = settings.frameSamples;
    const bool stereo = settings.channels == 2;

    if (settings.codec == CodecType::opus)
    {
        if (encoder == nullptr)
            return 0;
        const float* pcm = left;
        if (stereo)
        {
            for (int i = 0; i < frames; ++i)
            {
                interleaved[2 * i] = left[i];
                interleaved[2 * i + 1] = right[i];
            }
            pcm = interleaved;
        }
        const int n = opus_encode_float(encoder, pcm, frames, out, Codec::maxPayload);
        return n > 0 ? n : 0;
    }

    const int bytesPerSample = settings.codec == CodecType::pcm24 ? 3 : 2;
    const int length = frames * settings.channels * bytesPerSample;
    if (length > Codec::maxPayload)
        return 0;

    // A float times a scale of at most 23 bits is exact in a double, so the rounding below lands
    // on the nearest step; a product in single precision would itself round first, and a fifth of
    // all 24-bit samples would end one step off.
    const double scale = bytesPerSample == 3 ? 8388607.0 : 32767.0;
    uint8_t* p = out;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < settings.channels; ++ch)
        {
            const float x = std::clamp(ch == 0 ? left[i] : right[i], -1.0f, 1.0f);
            // nearest integer, ties to even (the default rounding mode)
            const auto v = (int32_t) std::nearbyint((double) x * scale);
            for (int b = 0; b < bytesPerSample; ++b)
                *p++ = (uint8_t) ((uint32_t) v >> (8 * b));
        }
    return length;
}

AudioDecoder::AudioDecoder()
{
    int error = OPUS_OK;
    decoder = opus_decoder_create(Codec::sampleRate, 2, &error);
    if (error != OPUS_OK)
        decoder = nullptr;
}

AudioDecoder::~AudioDecoder()
{
    if (decoder != nullptr)
        opus_decoder_destroy(decoder);
}

void AudioDecoder::reset() noexcept
{
    if (decoder != nullptr)
        opus_decoder_ctl(decoder, OPUS_RESET_STATE);
    concealCount = 0;
    lastFrameSilent = true;
    historyCount = period = periodPos = 0;
    concealGain = 1.0f;
    std::fill(std::begin(lastL), std::end(lastL), 0.0f);
    std::fill(std::begin(lastR), std::end(lastR), 0.0f);
}

int AudioDecoder::deinterleave(int samples, float* left, float* right) noexcept
{
    // Opus keeps its filters out of denormal numbers by adding a tiny offset, so a silent stream
    // decodes to noise around −600 dB. Anything below −400 dB is taken as the silence it is.
    constexpr float floor = 1.0e-20f;
    auto quiet = [](float x) { return std::abs(x) < floor ? 0.0f : x; };
    for (int i = 0; i < samples; ++i)
    {
        left[i] = quiet(buffer[2 * i]);
        right[i] = quiet(buffer[2 * i + 1]);
    }
    return samples;
}

int AudioDecoder::decode(uint8_t frameCodec, uint8_t channels, int frames, const uint8_t* payload, int length,
                         float* outL, float* outR) noexcept
{
    frames = std::clamp(frames, 1, Codec::maxFrameSamples);
    codec = frameCodec;
    const bool afterGap = concealCount > 0 && period > 0;
    concealCount = 0;
    if (length < 1 || length > Codec::maxPayload)
        return 0;

    if (frameCodec == Codec::opus)
    {
        if (decoder == nullptr)
            return 0;
        const int n = opus_decode_float(decoder, payload, length, buffer, frames, 0);
        if (n < 1)
            return 0;
        deinterleave(n, outL, outR);
        lastFrameSilent = isSilent(outL, outR, n);
        historyCount = period = 0; // Opus conceals by itself
        return n;
    }

    if (frameCodec != Codec::pcm16 && frameCodec != Codec::pcm24)
        return 0;

    const int bytesPerSample = frameCodec == Codec::pcm24 ? 3 : 2;
    if (length < frames * channels * bytesPerSample)
        return 0;

    if (channels == 0)
    {
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
    }
    else
    {
        const float scale = bytesPerSample == 3 ? 1.0f / 8388608.0f : 1.0f / 32768.0f;
        const uint8_t* p = payload;
        auto sampleAt = [&](const uint8_t* s)
        {
            if (bytesPerSample == 2)
                return (float) (int16_t) (s[0] | (s[1] << 8)) * scale;
            int32_t v = s[0] | (s[1] << 8) | (s[2] << 16);
            if (v & 0x800000)
                v -= 0x1000000;
            return (float) v * scale;
        };
        for (int i = 0; i < frames; ++i)
        {
            outL[i] = sampleAt(p);
            outR[i] = channels >= 2 ? sampleAt(p + bytesPerSample) : outL[i];
            p += channels * bytesPerSample;
        }
    }
    if (afterGap)
    {
        // from the concealed sound into the frame that came, without a step
        float contL[crossfadeSamples], contR[crossfadeSamples];
        const int n = std::min(frames, crossfadeSamples);
        const float g = concealGain;
        continueSound(contL, contR, n);
        for (int i = 0; i < n; ++i)
        {
            const float w = (float) (i + 1) / (float) (n + 1);
            outL[i] = outL[i] * w + contL[i] * g * (1.0f - w);
            outR[i] = outR[i] * w + contR[i] * g * (1.0f - w);
        }
    }
    period = 0;
    remember(outL, outR, frames);
    std::copy(outL, outL + frames, lastL);
    std::copy(outR, outR + frames, lastR);
    lastFrameSilent = isSilent(outL, outR, frames);
    return frames;
}

bool AudioDecoder::isSilent(const float* left, const float* right, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (left[i] != 0.0f || right[i] != 0.0f)
            return false;
    return true;
}

int AudioDecoder::conceal(int n, float* left, float* right) noexcept
{
    n = std::clamp(n, 1, Codec::maxFrameSamples);
    const int m = concealCount++;

    // A gap in silence is silence. Opus's guess after a silent frame is faint noise (around
    // 1e-10), and once guessed it would also leak into the next frame it decodes.
    if (lastFrameSilent)
    {
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        return n;
    }

    if (codec == Codec::opus && decoder != nullptr)
    {
        const int got = opus_decode_float(decoder, nullptr, 0, buffer, n, 0);
        if (got >= 1)
            return deinterleave(got, left, right);
    }

    // Two frames in a row keep the level; from the third each starts at half the one before and
    // falls to half of that within itself.
    const int fading = m - fullLevelFrames;
    const float g0 = fading < 0 ? 1.0f : std::ldexp(1.0f, -std::min(fading, 126));
    const float fall = fading < 0 ? 0.0f : 0.5f;
    const bool continues = historyCount >= 2 * crossfadeSamples && codec != Codec::opus;
    if (continues)
    {
        // PCM: the sound goes on from its last period
        if (m == 0 || period == 0)
        {
            period = findPeriod();
            periodPos = 0;
        }
        continueSound(left, right, n);
        // What was made up is part of the sound now: the frame after the gap follows it, and a
        // later gap goes on from the two together, not from a history with this stretch missing.
        remember(left, right, n);
        periodPos = 0; // the period now ends where the history does
        concealGain = g0 * (1.0f - fall);
    }
    else
    {
        std::copy(lastL, lastL + n, left);
        std::copy(lastR, lastR + n, right);
    }
    for (int i = 0; i < n; ++i)
    {
        const float g = g0 * (1.0f - fall * (float) i / (float) n);
        left[i] *= g;
        right[i] *= g;
    }
    return n;
}

void AudioDecoder::remember(const float* left, const float* right, int n) noexcept
{
    n = std::min(n, historySize);
    const int keep = std::min(historyCount, historySize - n);
    std::memmove(historyL, historyL + historyCount - keep, sizeof(float) * (size_t) keep);
    std::memmove(historyR, historyR + historyCount - keep, sizeof(float) * (size_t) keep);
    std::copy(left, left + n, historyL + keep);
    std::copy(right, right + n, historyR + keep);
    historyCount = keep + n;
}

int AudioDecoder::findPeriod() const noexcept
{
    // The lag at which the last samples best match the ones before them (normalised
    // correlation of the two channels' sum), from 0.7 ms (1.5 kHz) up to 10 ms; the first peak
    // close to the best wins, so that a tone's period is not taken twice over.
    const int window = historyCount / 2;
    const int longest = std::min(historyCount - window, Codec::maxFrameSamples);
    const int shortest = 32;
    if (longest < shortest)
        return std::max(historyCount / 2, 1);
    const float* l = historyL + historyCount - window;
    const float* r = historyR + historyCount - window;
    double energy = 0.0;
    for (int i = 0; i < window; ++i)
        energy += (double) (l[i] + r[i]) * (l[i] + r[i]);
    double scores[Codec::maxFrameSamples + 1] = {};
    double best = -1.0;
    for (int lag = shortest; lag <= longest; ++lag)
    {
        double cross = 0.0, before = 0.0;
        for (int i = 0; i < window; ++i)
        {
            const double x = l[i] + r[i], y = l[i - lag] + r[i - lag];
            cross += x * y;
            before += y * y;
        }
        scores[lag] = energy > 0.0 && before > 0.0 ? cross / std::sqrt(energy * before) : 0.0;
        best = std::max(best, scores[lag]);
    }
    if (best < 0.5)
        return longest; // no clear period: the last 10 ms go round
    // the first peak that comes close to the best: its top
    for (int lag = shortest; lag <= longest; ++lag)
        if (scores[lag] >= 0.97 * best)
        {
            while (lag < longest && scores[lag + 1] >= scores[lag])
                ++lag;
            return lag;
        }
    return longest;
}

void AudioDecoder::continueSound(float* left, float* right, int n) noexcept
{
    const int p = std::clamp(period, 1, historyCount);
    const int start = historyCount - p;
    for (int i = 0; i < n; ++i)
    {
        left[i] = historyL[start + periodPos];
        right[i] = historyR[start + periodPos];
        if (++periodPos >= p)
            periodPos = 0;
    }
}

} // namespace kt
