#pragma once

#include <cstdint>

struct OpusEncoder;
struct OpusDecoder;

namespace kt
{

/** How the outgoing stream is coded; the numbers are the codec byte of an audio frame and the
    settings file's "netCodec". */
enum class CodecType : uint8_t
{
    opus = 1,
    pcm16 = 2,
    pcm24 = 3
};

/** The codec of a number from the settings file: 2 and 3 are PCM, anything else is Opus. */
constexpr CodecType codecFromNumber(int number) noexcept
{
    return number == 2 ? CodecType::pcm16 : number == 3 ? CodecType::pcm24 : CodecType::opus;
}

/** The outgoing stream's configuration. */
struct EncoderSettings
{
    CodecType codec = CodecType::opus;
    int channels = 1;       ///< 1 or 2
    int frameSamples = 120; ///< samples per channel in one frame at 48 kHz
    int bitrate = 128000;   ///< Opus bit rate, bit/s

    bool operator==(const EncoderSettings& o) const noexcept
    {
        return codec == o.codec && channels == o.channels && frameSamples == o.frameSamples
               && bitrate == o.bitrate;
    }
    bool operator!=(const EncoderSettings& o) const noexcept { return !(*this == o); }
};

namespace Codec
{
inline constexpr int sampleRate = 48000;
inline constexpr int maxFrameSamples = 480;
inline constexpr int maxPayload = 1384;
/// the codec byte of each codec, as audio frames carry it
inline constexpr uint8_t opus = (uint8_t) CodecType::opus, pcm16 = (uint8_t) CodecType::pcm16,
                         pcm24 = (uint8_t) CodecType::pcm24;

/** True when a frame of these settings fits in one audio datagram. Opus always does (its
    encoder is held to the payload); PCM needs frameSamples × channels × 2 or 3 bytes, which at
    24-bit stereo from 240 samples, 16-bit stereo at 480 and 24-bit mono at 480 is more than a
    datagram carries, so such frames would never be sent. */
inline bool frameFits(CodecType codec, int channels, int frameSamples)
{
    const int bytesPerSample = codec == CodecType::pcm16 ? 2 : codec == CodecType::pcm24 ? 3 : 0;
    return frameSamples * (channels < 1 ? 1 : channels) * bytesPerSample <= maxPayload;
}

/** Appends the previous frame's payload to the payload of `length` bytes at out (room for
    maxPayload bytes), as `splitPreviousFrame` finds it: for Opus the packet is padded and the
    previous frame and its 16-bit count end the padding, which every Opus decoder skips; for PCM
    they follow the samples. Returns the new length, or 0 (out unchanged) when the two do not fit
    in one datagram. Any thread; never allocates. */
int appendPreviousFrame(CodecType codec, uint8_t* out, int length, const uint8_t* previous,
                        int previousLength) noexcept;
} // namespace Codec

/**
    Turns frames of 48 kHz float audio into audio-frame payloads: Opus (restricted low delay),
    or 16/24-bit little-endian PCM. Built and initialised off the audio thread; encode() runs on
    the audio thread and never allocates.
*/
class AudioEncoder
{
public:
    AudioEncoder() = default;
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    /** (Re)configures: channels become 1 or 2, frames 120 … 480 (Opus: 120, 240 or 480). */
    void init(const EncoderSettings& settings);

    const EncoderSettings& getSettings() const noexcept { return settings; }
    bool hasOpusEncoder() const noexcept { return encoder != nullptr; }

    /** Encodes getSettings().frameSamples samples of left and right (right is ignored for mono)
        into out (room for 1384 bytes); returns the payload length, 0 when nothing is to be sent. */
    int encode(const float* left, const float* right, uint8_t* out) noexcept;

private:
    EncoderSettings settings;
    OpusEncoder* encoder = nullptr;
    float interleaved[2 * Codec::maxFrameSamples] {};
};

/**
    Decodes received payloads into left and right frames and conceals missing ones: Opus packet
    loss concealment; for PCM the sound goes on from its own last period (found in the last 20 ms
    played), at full level for two missing frames and then fading, each further missing frame in
    a row starting at half the level of the one before, and the first good frame after a gap
    crossfades from that continuation. Audio thread only; never allocates after construction.
*/
class AudioDecoder
{
public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    /** Decodes a payload of a frame (codec, channels, frames) into outL/outR (480 each);
        returns the frame length, or 0 when the payload is short, empty or undecodable. */
    int decode(uint8_t codec, uint8_t channels, int frames, const uint8_t* payload, int length, float* outL,
               float* outR) noexcept;

    /** Writes up to n (1 … 480) concealed samples per channel; returns how many. */
    int conceal(int n, float* left, float* right) noexcept;

    /** Forgets the stream: Opus state, the concealment run and the last good frame. */
    void reset() noexcept;

    bool hasOpusDecoder() const noexcept { return decoder != nullptr; }
    int getConcealCount() const noexcept { return concealCount; }

private:
    static constexpr int historySize = 2 * Codec::maxFrameSamples; ///< 20 ms of what was decoded
    static constexpr int fullLevelFrames = 2; ///< concealed frames in a row that keep the level
    static constexpr int crossfadeSamples = 48;

    int deinterleave(int samples, float* left, float* right) noexcept;
    static bool isSilent(const float* left, const float* right, int n) noexcept;
    void remember(const float* left, const float* right, int n) noexcept; ///< appends to the history
    int findPeriod() const noexcept;
    void continueSound(float* left, float* right, int n) noexcept; ///< the next n samples of it

    OpusDecoder* decoder = nullptr;
    float buffer[2 * Codec::maxFrameSamples] {};
    float lastL[Codec::maxFrameSamples] {};
    float lastR[Codec::maxFrameSamples] {};
    float historyL[historySize] {}, historyR[historySize] {};
    int historyCount = 0;     ///< samples of PCM in the history (its newest at the end)
    int period = 0;           ///< of the sound being continued, in samples; 0 when none
    int periodPos = 0;        ///< where in that period the continuation is
    float concealGain = 1.0f; ///< the level the last concealed frame ended at
    uint8_t codec = Codec::opus;
    int concealCount = 0;
    bool lastFrameSilent = true; ///< the last frame decoded was digital silence
};

} // namespace kt
