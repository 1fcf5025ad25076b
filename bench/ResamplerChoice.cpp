// The four resampling libraries Debian carries, measured for the job the bandmates' play-out gives
// them: a stereo stream taken block by block (128 frames) at the device's rate, its ratio changed
// a little every block to follow the sender's clock (the drift rows), or a fixed ratio between
// 48 kHz and a 44.1 kHz device (the rate rows).
//
// For each library and setting:
//   SINAD    signal to noise and distortion of a sine at 1, 10 and 18 kHz (the residual of a
//            least-squares fit of the sine at its expected frequency), in dB
//   alias    for 48 -> 44.1 kHz: what is left of a 23 kHz sine, which has no place below 22.05
//            kHz, in dB against the input; for 44.1 -> 48 kHz: the image of an 18 kHz sine at
//            26.1 kHz folded to 21.9 kHz, in dB
//   pass     the gain at 18 kHz, dB
//   broken   the largest residual of the two-tap sine predictor on a 1 kHz tone while the ratio
//            swings +-1000 ppm and changes every block, against the tone's amplitude (a broken
//            cycle shows as a large value; a steady tone gives about 1e-3 from the predictor's
//            own frequency error)
//   delay    the delay the resampler adds, from an impulse, in ms
//   cost     time per second of stereo audio, as a share of one core and against decoding the
//            same second of 2.5 ms Opus frames in the same run
//   allocs   memory allocations while processing and changing the ratio (must be 0)
//
// Built only where all four libraries' development files are installed (they are not part of
// the program's dependencies):
//   apt-get install libzita-resampler-dev libsamplerate0-dev libspeexdsp-dev libsoxr-dev
//
//   bench_resampler_choice

#include <opus.h>
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>
#include <zita-resampler/vresampler.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Counting allocations: the program's own malloc family, which every library resolves to.
namespace
{
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };
} // namespace

extern "C"
{
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* __libc_memalign(size_t, size_t);
    void __libc_free(void*);

    void* malloc(size_t size)
    {
        if (counting.load(std::memory_order_relaxed))
            allocations.fetch_add(1, std::memory_order_relaxed);
        return __libc_malloc(size);
    }
    void* calloc(size_t n, size_t size)
    {
        if (counting.load(std::memory_order_relaxed))
            allocations.fetch_add(1, std::memory_order_relaxed);
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, size_t size)
    {
        if (counting.load(std::memory_order_relaxed))
            allocations.fetch_add(1, std::memory_order_relaxed);
        return __libc_realloc(p, size);
    }
    void* memalign(size_t alignment, size_t size)
    {
        if (counting.load(std::memory_order_relaxed))
            allocations.fetch_add(1, std::memory_order_relaxed);
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** p, size_t alignment, size_t size)
    {
        if (counting.load(std::memory_order_relaxed))
            allocations.fetch_add(1, std::memory_order_relaxed);
        *p = __libc_memalign(alignment, size);
        return *p != nullptr ? 0 : 12;
    }
    void* aligned_alloc(size_t alignment, size_t size)
    {
        return memalign(alignment, size);
    }
    void free(void* p)
    {
        if (p != nullptr && counting.load(std::memory_order_relaxed))
            allocations.fetch_add(1, std::memory_order_relaxed);
        __libc_free(p);
    }
}

namespace
{
constexpr int channels = 2;
constexpr int block = 128;
constexpr double pi = 3.14159265358979323846;

/** One library behind the interface the play-out needs: a ratio (output rate over input rate)
    that may change between calls, and a call that takes what input it needs from `in` (up to
    inCount frames) to make up to outCount frames. */
struct Resampler
{
    virtual ~Resampler() = default;
    virtual bool setup(double ratio) = 0;
    virtual void setRatio(double ratio) = 0;
    /** Returns the frames of input used and of output made. */
    virtual std::pair<int, int> process(const float* in, int inCount, float* out, int outCount) = 0;
};

struct Zita final : Resampler
{
    explicit Zita(int halfLength) : hlen(halfLength) {}
    bool setup(double r) override
    {
        nominal = r;
        if (z.setup(r, channels, (unsigned) hlen) != 0)
            return false;
        z.set_rrfilt(100); // ratio changes glide over about 100 samples
        return true;
    }
    void setRatio(double r) override { z.set_rratio(r / nominal); }
    std::pair<int, int> process(const float* in, int inCount, float* out, int outCount) override
    {
        z.inp_count = (unsigned) inCount;
        z.inp_data = const_cast<float*>(in);
        z.out_count = (unsigned) outCount;
        z.out_data = out;
        z.process();
        return { inCount - (int) z.inp_count, outCount - (int) z.out_count };
    }
    VResampler z;
    int hlen;
    double nominal = 1.0;
};

struct Src final : Resampler
{
    explicit Src(int type) : converter(type) {}
    ~Src() override
    {
        if (state != nullptr)
            src_delete(state);
    }
    bool setup(double r) override
    {
        int error = 0;
        state = src_new(converter, channels, &error);
        ratio = r;
        return state != nullptr && src_set_ratio(state, r) == 0;
    }
    void setRatio(double r) override { ratio = r; } // src_process glides from the last ratio
    std::pair<int, int> process(const float* in, int inCount, float* out, int outCount) override
    {
        SRC_DATA d {};
        d.data_in = in;
        d.data_out = out;
        d.input_frames = inCount;
        d.output_frames = outCount;
        d.src_ratio = ratio;
        src_process(state, &d);
        return { (int) d.input_frames_used, (int) d.output_frames_gen };
    }
    int converter;
    SRC_STATE* state = nullptr;
    double ratio = 1.0;
};

struct Speex final : Resampler
{
    explicit Speex(int q) : quality(q) {}
    ~Speex() override
    {
        if (state != nullptr)
            speex_resampler_destroy(state);
    }
    // The rate is a fraction of integers, input over output. A finer one than about 1/65536 makes
    // the library's rescaling of its phase overflow 32 bits when the rate changes (it crashed with
    // a millionth): to 1/48000, about 21 ppm.
    static constexpr spx_uint32_t scale = 48000;
    bool setup(double r) override
    {
        int error = 0;
        state = speex_resampler_init_frac(channels, scale, (spx_uint32_t) std::lround(scale * r), 48000,
                                          (spx_uint32_t) std::lround(48000 * r), quality, &error);
        if (state != nullptr)
            speex_resampler_skip_zeros(state);
        return state != nullptr && error == 0;
    }
    void setRatio(double r) override
    {
        speex_resampler_set_rate_frac(state, scale, (spx_uint32_t) std::lround(scale * r), 48000,
                                      (spx_uint32_t) std::lround(48000 * r));
    }
    std::pair<int, int> process(const float* in, int inCount, float* out, int outCount) override
    {
        spx_uint32_t inLen = (spx_uint32_t) inCount, outLen = (spx_uint32_t) outCount;
        speex_resampler_process_interleaved_float(state, in, &inLen, out, &outLen);
        return { (int) inLen, (int) outLen };
    }
    int quality;
    SpeexResamplerState* state = nullptr;
};

struct Soxr final : Resampler
{
    explicit Soxr(unsigned long q) : recipe(q) {}
    ~Soxr() override
    {
        if (state != nullptr)
            soxr_delete(state);
    }
    bool setup(double r) override
    {
        soxr_error_t error = nullptr;
        const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const auto q = soxr_quality_spec(recipe, SOXR_VR);
        // variable rate: the rates given say the largest input-to-output ratio to be used
        state = soxr_create(1.0 / r * 1.01, 1.0, channels, &error, &io, &q, nullptr);
        if (state == nullptr || error != nullptr)
            return false;
        soxr_set_io_ratio(state, 1.0 / r, 0);
        return true;
    }
    void setRatio(double r) override { soxr_set_io_ratio(state, 1.0 / r, (size_t) block); }
    std::pair<int, int> process(const float* in, int inCount, float* out, int outCount) override
    {
        size_t used = 0, made = 0;
        soxr_process(state, in, (size_t) inCount, &used, out, (size_t) outCount, &made);
        return { (int) used, (int) made };
    }
    unsigned long recipe;
    soxr_t state = nullptr;
};

struct Candidate
{
    std::string name;
    std::function<std::unique_ptr<Resampler>()> make;
};

std::vector<Candidate> candidates()
{
    return {
        { "zita VResampler hlen 16", [] { return std::make_unique<Zita>(16); } },
        { "zita VResampler hlen 24", [] { return std::make_unique<Zita>(24); } },
        { "zita VResampler hlen 32", [] { return std::make_unique<Zita>(32); } },
        { "zita VResampler hlen 48", [] { return std::make_unique<Zita>(48); } },
        { "libsamplerate sinc fastest", [] { return std::make_unique<Src>(SRC_SINC_FASTEST); } },
        { "libsamplerate sinc medium", [] { return std::make_unique<Src>(SRC_SINC_MEDIUM_QUALITY); } },
        { "speexdsp quality 3", [] { return std::make_unique<Speex>(3); } },
        { "speexdsp quality 5", [] { return std::make_unique<Speex>(5); } },
        { "speexdsp quality 8", [] { return std::make_unique<Speex>(8); } },
        { "soxr variable, quick", [] { return std::make_unique<Soxr>(SOXR_QQ); } },
        { "soxr variable, medium", [] { return std::make_unique<Soxr>(SOXR_MQ); } },
        { "soxr variable, high", [] { return std::make_unique<Soxr>(SOXR_HQ); } },
    };
}

/**
    Runs a resampler the way the play-out does: output in blocks of 128 frames, input handed over
    in pieces of 32 frames as it is asked for. `input(frame)` gives the input's frame number,
    `ratioAt(block)` the ratio for each block. Returns the output, one channel (both are the same).
*/
std::vector<float> run(Resampler& r, const std::function<float(long)>& input,
                       const std::function<double(long)>& ratioAt, long outputFrames, long* allocs = nullptr,
                       std::vector<double>* consumed = nullptr)
{
    std::vector<float> result;
    result.reserve((size_t) outputFrames);
    long usedSoFar = 0;
    constexpr int piece = 32;
    float in[piece * channels], out[block * channels];
    long next = 0;    // the next input frame to generate
    int held = 0;     // frames of `in` not taken yet
    int heldFrom = 0; // where they start
    for (long b = 0; (long) result.size() < outputFrames; ++b)
    {
        if (allocs != nullptr)
            counting = true;
        r.setRatio(ratioAt(b));
        int made = 0;
        for (int guard = 0; made < block && guard < 10000; ++guard)
        {
            if (held == 0)
            {
                if (allocs != nullptr)
                    counting = false;
                for (int i = 0; i < piece; ++i)
                    in[2 * i] = in[2 * i + 1] = input(next + i);
                if (allocs != nullptr)
                    counting = true;
                next += piece;
                held = piece;
                heldFrom = 0;
            }
            const auto [used, produced] = r.process(in + 2 * heldFrom, held, out + 2 * made, block - made);
            held -= used;
            heldFrom += used;
            made += produced;
            usedSoFar += used;
            if (consumed != nullptr)
                // the input taken when each of these frames came out: spread over the call
                for (int i = 0; i < produced; ++i)
                    consumed->push_back((double) usedSoFar
                                        - (double) (produced - 1 - i) * used / std::max(produced, 1));
        }
        if (allocs != nullptr)
            counting = false;
        for (int i = 0; i < made; ++i)
            result.push_back(out[2 * i]);
    }
    if (allocs != nullptr)
        *allocs = allocations.exchange(0);
    result.resize((size_t) outputFrames);
    return result;
}

/** The residual of the best-fitting sine of frequency w (radians per sample) and its amplitude. */
std::pair<double, double> fitSine(const std::vector<float>& x, size_t from, double w)
{
    // least squares on cos, sin and a constant
    double m[3][4] = {};
    for (size_t n = from; n < x.size(); ++n)
    {
        const double v[3] = { std::cos(w * (double) n), std::sin(w * (double) n), 1.0 };
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                m[i][j] += v[i] * v[j];
            m[i][3] += v[i] * x[n];
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int k = i + 1; k < 3; ++k)
        {
            const double f = m[k][i] / m[i][i];
            for (int j = i; j < 4; ++j)
                m[k][j] -= f * m[i][j];
        }
    double c[3];
    for (int i = 2; i >= 0; --i)
    {
        c[i] = m[i][3];
        for (int j = i + 1; j < 3; ++j)
            c[i] -= m[i][j] * c[j];
        c[i] /= m[i][i];
    }
    double residual = 0.0;
    for (size_t n = from; n < x.size(); ++n)
    {
        const double e = x[n] - (c[0] * std::cos(w * (double) n) + c[1] * std::sin(w * (double) n) + c[2]);
        residual += e * e;
    }
    return { std::sqrt(residual / (double) (x.size() - from)), std::hypot(c[0], c[1]) };
}

double rms(const std::vector<float>& x, size_t from)
{
    double s = 0.0;
    for (size_t n = from; n < x.size(); ++n)
        s += (double) x[n] * x[n];
    return std::sqrt(s / (double) (x.size() - from));
}

double db(double v)
{
    return 20.0 * std::log10(std::max(v, 1e-12));
}

struct Rates
{
    const char* name;
    double in, out;
    bool drift; // the ratio swings +-1000 ppm around in/out and changes every block
};

double ratioOf(const Rates& rates, long b)
{
    const double nominal = rates.out / rates.in;
    if (!rates.drift)
        return nominal;
    // +-1000 ppm over 3 s, in steps of one block
    const double t = (double) b * block / rates.out;
    return nominal * (1.0 + 1e-3 * std::sin(2.0 * pi * t / 3.0));
}

constexpr long settle = 8192; // output frames before anything is measured
constexpr long measured = 96000;

double sinad(const Candidate& c, const Rates& rates, double hz, double* gainDb = nullptr)
{
    // at a fixed ratio (for the drift rows, 1000 ppm off)
    const double w = 2.0 * pi * hz / rates.in;
    auto fixed = c.make();
    const double ratio = rates.drift ? rates.out / rates.in * 1.001 : rates.out / rates.in;
    if (!fixed->setup(ratio))
        return NAN;
    const auto z = run(
        *fixed, [&](long n) { return 0.5f * (float) std::sin(w * (double) n); }, [&](long) { return ratio; },
        settle + measured);
    const auto [residual, amplitude] = fitSine(z, settle, w / ratio);
    if (gainDb != nullptr)
        *gainDb = db(amplitude / 0.5);
    return db(amplitude / std::sqrt(2.0) / residual);
}

double aliasDb(const Candidate& c, const Rates& rates)
{
    auto r = c.make();
    if (!r->setup(rates.out / rates.in))
        return NAN;
    if (rates.out < rates.in)
    {
        const double w = 2.0 * pi * 23000.0 / rates.in;
        const auto y = run(
            *r, [&](long n) { return 0.5f * (float) std::sin(w * (double) n); },
            [&](long) { return rates.out / rates.in; }, settle + measured);
        return db(rms(y, settle) / (0.5 / std::sqrt(2.0)));
    }
    // upsampling: the image of 18 kHz, folded, next to the wanted sine
    const double w = 2.0 * pi * 18000.0 / rates.in;
    const auto y = run(
        *r, [&](long n) { return 0.5f * (float) std::sin(w * (double) n); },
        [&](long) { return rates.out / rates.in; }, settle + measured);
    const double image = 2.0 * pi * (rates.out - (rates.in - 18000.0)) / rates.out;
    const auto [residual, amplitude] = fitSine(y, settle, image);
    (void) residual;
    return db(amplitude / 0.5);
}

double brokenCycles(const Candidate& c, const Rates& rates)
{
    auto r = c.make();
    if (!r->setup(rates.out / rates.in))
        return NAN;
    const double w = 2.0 * pi * 1000.0 / rates.in;
    const auto y = run(
        *r, [&](long n) { return 0.5f * (float) std::sin(w * (double) n); },
        [&](long b) { return ratioOf(rates, b); }, settle + 4 * measured);
    const double k = 2.0 * std::cos(2.0 * pi * 1000.0 / rates.out);
    double worst = 0.0;
    for (size_t n = settle; n < y.size(); ++n)
        worst = std::max(worst, std::abs((double) y[n] - k * y[n - 1] + y[n - 2]));
    return worst / 0.5;
}

double delayMs(const Candidate& c, const Rates& rates)
{
    auto r = c.make();
    const double ratio = rates.out / rates.in;
    if (!r->setup(ratio))
        return NAN;
    // how much input had gone in when the impulse came out: what the resampler holds back
    constexpr long at = 20000;
    std::vector<double> consumed;
    const auto y = run(
        *r, [&](long n) { return n == at ? 1.0f : 0.0f; }, [&](long) { return ratio; }, 40000, nullptr,
        &consumed);
    const auto peak =
        std::max_element(y.begin(), y.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    return (consumed[(size_t) (peak - y.begin())] - (double) at) / rates.in * 1000.0;
}

/** Seconds of processing for `seconds` of output, and the allocations on the way. */
double cost(const Candidate& c, const Rates& rates, double seconds, long& allocs)
{
    auto r = c.make();
    if (!r->setup(rates.out / rates.in))
        return NAN;
    // the allocations: a run of its own, with the counter on around the resampler's calls
    run(
        *r, [](long n) { return 0.25f * (float) std::sin(0.05 * (double) n); },
        [&](long b) { return ratioOf(rates, b); }, 48000, &allocs);
    std::vector<float> noise(65536);
    uint32_t seed = 12345;
    for (auto& v : noise)
    {
        seed = seed * 1664525u + 1013904223u;
        v = ((float) (seed >> 8) / 16777216.0f - 0.5f) * 0.5f;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto y = run(
        *r, [&](long n) { return noise[(size_t) n & 65535]; }, [&](long b) { return ratioOf(rates, b); },
        (long) (seconds * rates.out));
    const auto end = std::chrono::steady_clock::now();
    volatile float sink = y.back();
    (void) sink;
    return std::chrono::duration<double>(end - start).count();
}

/** Seconds to decode `seconds` of 120-sample stereo Opus frames: the baseline. */
double opusBaseline(double seconds)
{
    int error = 0;
    auto* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    auto* decoder = opus_decoder_create(48000, 2, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(128000));
    std::vector<std::vector<unsigned char>> packets;
    float pcm[240];
    uint32_t seed = 99;
    for (int f = 0; f < 400; ++f)
    {
        for (auto& v : pcm)
        {
            seed = seed * 1664525u + 1013904223u;
            v = ((float) (seed >> 8) / 16777216.0f - 0.5f) * 0.5f;
        }
        unsigned char data[1500];
        const int n = opus_encode_float(encoder, pcm, 120, data, sizeof(data));
        packets.emplace_back(data, data + std::max(n, 0));
    }
    const long frames = (long) (seconds * 48000 / 120);
    const auto start = std::chrono::steady_clock::now();
    for (long f = 0; f < frames; ++f)
    {
        const auto& p = packets[(size_t) f % packets.size()];
        if (opus_decode_float(decoder, p.data(), (opus_int32) p.size(), pcm, 120, 0) < 0)
            break;
    }
    const auto end = std::chrono::steady_clock::now();
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
    return std::chrono::duration<double>(end - start).count();
}
} // namespace

int main()
{
    const Rates rateList[] = { { "48 kHz, drift", 48000.0, 48000.0, true },
                               { "48 -> 44.1 kHz", 48000.0, 44100.0, false },
                               { "44.1 -> 48 kHz", 44100.0, 48000.0, false } };
    constexpr double seconds = 20.0;
    const double baseline = opusBaseline(seconds);
    std::printf("Resamplers, stereo, blocks of %d; cost per second of audio; the baseline decodes the same "
                "time of 2.5 ms Opus frames (stereo): %.3f %% of a core\n\n",
                block, 100.0 * baseline / seconds);
    std::printf("%-28s %-15s %7s %7s %7s %7s %7s %9s %7s %7s %8s %6s\n", "library", "rates", "SINAD", "SINAD",
                "SINAD", "alias", "pass", "broken", "delay", "cost", "cost vs", "allocs");
    std::printf("%-28s %-15s %7s %7s %7s %7s %7s %9s %7s %7s %8s %6s\n", "", "", "1k dB", "10k dB", "18k dB",
                "dB", "18k dB", "", "ms", "% core", "Opus", "");
    for (const auto& c : candidates())
        for (const auto& rates : rateList)
        {
            double pass = NAN;
            const double s1 = sinad(c, rates, 1000.0), s10 = sinad(c, rates, 10000.0),
                         s18 = sinad(c, rates, 18000.0, &pass);
            const double alias = rates.drift ? NAN : aliasDb(c, rates);
            long allocs = 0;
            const double t = cost(c, rates, seconds, allocs);
            char aliasText[16] = "-";
            if (!std::isnan(alias))
                std::snprintf(aliasText, sizeof(aliasText), "%.1f", alias);
            std::printf("%-28s %-15s %7.1f %7.1f %7.1f %7s %7.2f %9.2e %7.3f %7.3f %7.2fx %6ld\n",
                        c.name.c_str(), rates.name, s1, s10, s18, aliasText, pass, brokenCycles(c, rates),
                        delayMs(c, rates), 100.0 * t / seconds, t / baseline, allocs);
            std::fflush(stdout);
        }
    return 0;
}
