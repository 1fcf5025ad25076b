// Two players over a bad network: two engines in one process, each on a paced device with a
// real-time thread of its own, a real jam server and real clients, and every player's traffic
// passing a netsim relay of its own that impairs both directions (A's upload and download through
// one relay, B's through another, each with its own seed). Five seeded networks:
//
//   clean    no impairment
//   jitter   each datagram 0 to 6 ms late, order kept
//   loss     1 % of datagrams lost, each way
//   bursts   every 2 s, 40 ms of datagrams held, then released together (Wi-Fi)
//   stall    every 10 s, 200 ms of datagrams held, then released in order
//
// A datagram from A to B passes A's relay and then B's, so it meets the impairment twice.
//
// Delay: an impulse every 300 ms into A's input, found in B's output; the median and the 95th
// percentile of the delays from capture to the speaker. Dropouts: a steady 440 Hz tone into B's
// input, A's output cut into windows of 2.5 ms; a window below half the tone's steady RMS (the
// median window) is in dropout, consecutive windows one event; events per minute and the share of
// time in dropout. Both directions see the same kind of network, so the delay is measured one
// way and the dropouts the other, in the same run. "concealed" counts the frames A's buffer for B
// had to make up (lost or not there in time), per minute. For the profiles with events (bursts and
// stalls) "back" is the time from the end of an event until the first impulse whose delay is
// within one frame (or one block, the resolution of a delay) of the median before the event (median over the
// events, and the worst); impulses are 300 ms apart, so it reads to that resolution.
//
// Drift (--drift 1): two sound cards never run at quite the same rate. The same two players on a
// clean network (no relays), B's device clock running 50, 250 or 1000 parts per million faster
// (+) or slower (-) than A's, or B's device at 44.1 kHz against A's at 48 kHz; "same" is both on
// one clock, the reference. Each row runs at least five minutes. A steady 440 Hz tone from B is
// watched in A's output: dropouts as above, and broken-sine glitches: windows of 2.5 ms in which
// the residual of the two-tap sine predictor x[n] - 2cos(w)x[n-1] + x[n-2] exceeds 8 times its
// median over the windows and 0.08 times the tone's RMS (a skipped or repeated frame, a splice, a
// click), a run of such windows one glitch. Both are counted only more than 100 ms away from
// either device's own xruns. The delay (A's impulses in B's output) is given as the median over
// the first and over the last minute; "resampler" is the share of one core each bandmate's
// resampler takes on the audio thread.
//
// With --topology far-server the players are 2 ms apart and the server 20 ms from each (netsim
// relays on a clean network): the median delay A -> B with the stream relayed through the server,
// and with it going directly (each player's address for its bandmate leads through a netsim relay
// of 2 ms to it). The other profiles keep every stream on the server's relay, as they measure it.
//
//   bench_network [--seconds S per profile, default 30; with --drift, default 300]
//                 [--profile NAME] [--frame SAMPLES] [--codec 1|2|3] [--redundancy 0|1]
//                 [--drift 1] [--verbose 1] [--topology far-server]

#include "ImpairmentSchedule.h"
#include "NetSim.h"
#include "PacedPlayer.h"

#include "engine/AudioEngine.h"
#include "engine/EngineSettings.h"
#include "net/AudioCodec.h"
#include "net/Clock.h"
#include "net/JamServer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace kt;
using bench::PacedDevice;
constexpr double rate = bench::pacedRate;
constexpr int block = bench::pacedBlock;
constexpr double settleSeconds = 2.0; // the buffers find their depth first

struct Options
{
    double seconds = 30.0;
    std::string profile;
    int frame = 120;
    int codec = Codec::opus;
    int redundancy = -1; // -1: the program's default
    bool verbose = false;
    bool drift = false;
    bool secondsGiven = false;
    bool farServer = false; // --topology far-server
};

struct Profile
{
    const char* name;
    netsim::ImpairmentConfig network;
    double eventEveryMs = 0.0, eventMs = 0.0; // the held stretches, when the profile has them
};

std::vector<Profile> profiles()
{
    std::vector<Profile> list;
    netsim::ImpairmentConfig c;
    c.seed = 2701;
    list.push_back({ "clean", c });
    c = {};
    c.seed = 2702;
    c.delayMs = 3.0;
    c.jitterMs = 3.0; // 0 … 6 ms; the schedule keeps the order
    list.push_back({ "jitter", c });
    c = {};
    c.seed = 2703;
    c.lossChance = 0.01;
    list.push_back({ "loss", c });
    c = {};
    c.seed = 2704;
    c.spikeEveryMs = 2000.0;
    c.spikeMs = 40.0;
    list.push_back({ "bursts", c, 2000.0, 40.0 });
    c = {};
    c.seed = 2705;
    c.spikeEveryMs = 10000.0;
    c.spikeMs = 200.0;
    list.push_back({ "stall", c, 10000.0, 200.0 });
    return list;
}

/** Two devices that disagree: B's clock this far from A's, B at this rate. */
struct DriftProfile
{
    const char* name;
    double ppmB = 0.0;
    double rateB = rate;
};

std::vector<DriftProfile> driftProfiles()
{
    return { { "same" },
             { "+50ppm", 50.0 },
             { "-50ppm", -50.0 },
             { "+250ppm", 250.0 },
             { "-250ppm", -250.0 },
             { "+1000ppm", 1000.0 },
             { "-1000ppm", -1000.0 },
             { "44.1kHz", 0.0, 44100.0 } };
}

/** The far-server topology: the server 20 ms from each player (each way), on a clean network. */
Profile farServerProfile()
{
    netsim::ImpairmentConfig c;
    c.seed = 2706;
    c.delayMs = 20.0;
    return { "relayed", c };
}

/** The direct path of the far-server topology: each player offers its bandmate, as its address
    on the local network, a netsim relay of 2 ms that leads to its own socket. The relay is made
    once, when the player first offers it (a player offers its addresses again every few seconds,
    and a relay made anew each time would be a new address, the old one gone with the frames on
    their way to it). */
struct DirectPath
{
    netsim::ImpairmentConfig network;
    struct Way
    {
        std::unique_ptr<netsim::NetSim> relay; // made on the client's thread when it first offers
        int port = 0;                          // the client's socket, where the relay leads
    };
    Way toA, toB;

    DirectPath()
    {
        network.seed = 2707;
        network.delayMs = 2.0;
    }
    std::function<void(JamClient&)> offeredBy(Way& way)
    {
        return [this, &way](JamClient& c)
        {
            c.connectDirectly = true;
            c.localEndpoints = [this, &way](int port)
            {
                if (way.relay == nullptr || way.port != port)
                {
                    way.relay =
                        std::make_unique<netsim::NetSim>(network, Endpoint::fromIPv4(0x7f000001, port));
                    way.port = port;
                }
                return std::vector<Endpoint> { way.relay->getEndpoint() };
            };
        };
    }
};

/** A player with the benchmark's codec, frame and choice of sending copies of the previous frame;
    its stream keeps to the server's relay unless `setUp` says otherwise; its device at `deviceRate`. */
struct Player : bench::PacedPlayer
{
    Player(const Options& o, const char* name, const Endpoint& server, double runSeconds,
           const std::function<void(JamClient&)>& setUp = {}, double deviceRate = rate)
        : PacedPlayer(o.codec, o.frame, name, server, runSeconds + 5.0,
                      o.redundancy >= 0 ? std::optional<bool>(o.redundancy != 0) : std::nullopt, setUp,
                      deviceRate)
    {
    }
};

/** A plays impulses and B a 440 Hz tone, each track heard only by the band; once the two hear each
    other their devices start, B's a millisecond after A's so that the blocks do not line up. */
struct Started
{
    int slotOfB = -1; ///< B's slot at A
    int slotOfA = -1; ///< A's slot at B
    int64_t t0 = 0;   ///< when A's device started
};

Started startImpulsesAndTone(Player& a, Player& b)
{
    a.engine->addStrip(StripKind::Audio, "Clicks", 0, false)->monitor = false;
    b.engine->addStrip(StripKind::Audio, "Tone", 0, false)->monitor = false;
    a.device->sendsImpulses = true;
    b.device->toneHz = 440.0;

    for (int i = 0; i < 1000 && (a.peerSlot() < 0 || b.peerSlot() < 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    a.engine->syncRemoteStrips();
    b.engine->syncRemoteStrips();
    Started s { a.peerSlot(), b.peerSlot(), nowUs() + 20'000 };
    if (s.slotOfA < 0 || s.slotOfB < 0)
    {
        std::fprintf(stderr, "the players do not hear each other\n");
        std::exit(1);
    }
    a.startAt(s.t0);
    b.startAt(s.t0 + 1'000);
    return s;
}

struct Impulse
{
    double capturedUs, delayMs; // delayMs is NAN when the impulse was not heard
};

struct Row
{
    double medianMs = NAN, p95Ms = NAN, dropoutsPerMin = 0.0, dropoutShare = 0.0, concealedPerMin = 0.0;
    double backMedianMs = NAN, backWorstMs = NAN;
    int events = 0, found = 0, sent = 0, xruns = 0, depth = 0;
};

double percentile(std::vector<double> v, double p)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t) (p * (double) v.size()))];
}

/** Each impulse A captured: the loudest sample of B's output within 290 ms after it. */
std::vector<Impulse> findImpulses(const PacedDevice& a, const PacedDevice& b, double fromUs)
{
    std::vector<Impulse> found;
    const auto& heard = b.heard;
    size_t start = 0;
    for (const double captured : a.impulses)
    {
        if (captured < fromUs)
            continue;
        while (start < heard.size() && b.playTimeUs(start) < captured)
            ++start;
        size_t best = heard.size();
        float peak = 0.05f;
        for (size_t n = start; n < heard.size(); ++n)
        {
            const double played = b.playTimeUs(n);
            if (played > captured + 290'000.0)
                break;
            if (std::abs(heard[n]) > peak)
            {
                peak = std::abs(heard[n]);
                best = n;
            }
        }
        found.push_back({ captured, best < heard.size() ? (b.playTimeUs(best) - captured) / 1000.0 : NAN });
    }
    return found;
}

/** Dropouts in a tone: windows of 2.5 ms under half the median window's RMS. */
void countDropouts(const PacedDevice& listener, double fromUs, Row& row)
{
    const auto window = (size_t) std::lround(listener.nominalRate * 0.0025);
    const auto& heard = listener.heard;
    size_t first = 0;
    while (first < heard.size() && listener.playTimeUs(first) < fromUs)
        ++first;
    std::vector<double> rms;
    for (size_t n = first; n + window <= heard.size(); n += window)
    {
        double sum = 0.0;
        for (size_t i = 0; i < window; ++i)
            sum += (double) heard[n + i] * heard[n + i];
        rms.push_back(std::sqrt(sum / window));
    }
    if (rms.empty())
        return;
    const double steady = percentile(rms, 0.5);
    int events = 0, windowsDown = 0;
    bool down = false;
    for (const double r : rms)
    {
        const bool now = r < 0.5 * steady;
        windowsDown += now ? 1 : 0;
        events += now && !down ? 1 : 0;
        down = now;
    }
    const double minutes = (double) rms.size() * (double) window / listener.nominalRate / 60.0;
    row.dropoutsPerMin = events / minutes;
    row.dropoutShare = 100.0 * windowsDown / (double) rms.size();
}

/** For each held stretch of the network: how long after its end the delay is back. */
void measureReturn(const std::vector<Impulse>& impulses, const Profile& profile, double frameMs,
                   double fromUs, double toUs, bool verbose, Row& row)
{
    if (profile.eventEveryMs <= 0.0)
        return;
    std::vector<double> backs;
    // one frame; the delays read to a block, as the output plays block by block
    const double tolerance = std::max(frameMs, block * 1000.0 / rate) + 0.1;
    const double every = profile.eventEveryMs * 1000.0, length = profile.eventMs * 1000.0;
    // the relays hold what is sent while the clock in ms, modulo the period, is below the length
    for (double start = std::ceil(fromUs / every) * every; start + every < toUs; start += every)
    {
        const double end = start + length;
        // the median of the delays over the stretch before (from 0.3 s after the last event, at
        // most 3 s), measured only when that stretch lies wholly in the measured time
        const double from = start - std::min(every - length, 3e6) + 0.3e6;
        if (from < fromUs)
            continue;
        std::vector<double> before;
        for (const auto& i : impulses)
            if (i.capturedUs < start && i.capturedUs >= from)
                before.push_back(i.delayMs);
        const double reference = percentile(before, 0.5);
        if (before.size() < 3 || std::isnan(reference))
            continue;
        double back = NAN;
        for (const auto& i : impulses)
            if (i.capturedUs >= end && !std::isnan(i.delayMs) && i.delayMs <= reference + tolerance)
            {
                back = (i.capturedUs - end) / 1000.0;
                break;
            }
        backs.push_back(std::isnan(back) ? (toUs - end) / 1000.0 : back);
        if (verbose)
        {
            std::printf(
                "  held stretch ending at %.1f s: median before %.1f ms, back after %.0f ms; delays after:",
                (end - fromUs) / 1e6, reference, backs.back());
            int shown = 0;
            for (const auto& i : impulses)
                if (i.capturedUs >= start - 600'000.0 && shown++ < 8)
                    std::printf(" %.1f", i.delayMs);
            std::printf("\n");
        }
    }
    if (backs.empty())
        return;
    row.events = (int) backs.size();
    row.backMedianMs = percentile(backs, 0.5);
    row.backWorstMs = *std::max_element(backs.begin(), backs.end());
}

Row measure(const Options& o, const Profile& profile, DirectPath* directPath = nullptr)
{
    JamServer server;
    bench::startServer(server, "Network");
    const Endpoint direct = Endpoint::resolve("127.0.0.1", server.getPort());
    auto configB = profile.network;
    configB.seed += 100; // B's relay has a network of its own
    netsim::NetSim relayA(profile.network, direct), relayB(configB, direct);
    if (!relayA.isRunning() || !relayB.isRunning())
    {
        std::fprintf(stderr, "netsim: %s%s\n", relayA.getError().c_str(), relayB.getError().c_str());
        std::exit(1);
    }

    const double runSeconds = o.seconds + settleSeconds;
    Player a(o, "A", relayA.getEndpoint(), runSeconds,
             directPath != nullptr ? directPath->offeredBy(directPath->toA) : nullptr);
    Player b(o, "B", relayB.getEndpoint(), runSeconds,
             directPath != nullptr ? directPath->offeredBy(directPath->toB) : nullptr);

    const auto started = startImpulsesAndTone(a, b);
    const int slotOfB = started.slotOfB, slotOfA = started.slotOfA;
    const auto t0 = started.t0;
    if (directPath != nullptr)
    {
        // the streams take the direct path (the settling time counts from then)
        for (int i = 0;
             i < 500 && !(a.engine->client.slotIsDirect(slotOfB) && b.engine->client.slotIsDirect(slotOfA));
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!a.engine->client.slotIsDirect(slotOfB) || !b.engine->client.slotIsDirect(slotOfA))
        {
            std::fprintf(stderr, "the players did not find the direct path\n");
            std::exit(1);
        }
    }
    const double fromUs = (double) std::max<int64_t>(t0, nowUs()) + settleSeconds * 1e6;
    std::this_thread::sleep_until(std::chrono::steady_clock::now()
                                  + std::chrono::microseconds((int64_t) (fromUs - (double) nowUs())));
    const auto& toneBuffer = a.engine->client.getJitterBuffer(slotOfB);
    const int concealedBefore = toneBuffer.lost.load() + toneBuffer.underruns.load();
    struct Sample
    {
        double us;
        float level, target;
        int autoTarget, extra;
        std::string pacing;
    };
    std::vector<Sample> samples;
    const auto& watched = b.engine->client.getJitterBuffer(slotOfA);
    for (const auto end = nowUs() + (int64_t) (o.seconds * 1e6); nowUs() < end;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(o.verbose ? 20 : 200));
        samples.push_back({ (double) nowUs(), watched.level.load(), watched.target.load(),
                            watched.getAutoTarget(), watched.getExtraDepth(),
                            o.verbose ? bench::pacingText(*b.engine, slotOfA) : std::string() });
    }
    const double toUs = (double) nowUs();
    if (o.verbose && profile.eventEveryMs <= 0.0)
        for (size_t k = 0; k < samples.size(); k += 25)
            std::printf("    at %.1f s: B's buffer level %.0f, target %.0f (auto %d, extra %d); %s\n",
                        (samples[k].us - fromUs) / 1e6, samples[k].level, samples[k].target,
                        samples[k].autoTarget, samples[k].extra, samples[k].pacing.c_str());
    if (o.verbose && profile.eventEveryMs > 0.0)
        for (const auto& x : samples)
        {
            const double into = std::fmod(x.us / 1000.0, profile.eventEveryMs);
            if (into < profile.eventMs + 1500.0)
                std::printf(
                    "    %+7.0f ms after a held stretch began: B's buffer level %.0f, target %.0f (auto "
                    "%d, extra %d)\n",
                    into, x.level, x.target, x.autoTarget, x.extra);
        }
    const int concealed = toneBuffer.lost.load() + toneBuffer.underruns.load() - concealedBefore;
    Row row;
    const auto& clickBuffer = b.engine->client.getJitterBuffer(slotOfA);
    row.depth = (int) clickBuffer.target.load();
    if (o.verbose)
        for (const auto* buffer : { &clickBuffer, &toneBuffer })
            std::printf("  %s's buffer: received %d, lost %d, underruns %d, dropped %d, jitter %.2f ms, auto "
                        "target %d, extra %d, level %.1f, target %.0f\n",
                        buffer == &clickBuffer ? "B" : "A", buffer->received.load(), buffer->lost.load(),
                        buffer->underruns.load(), buffer->dropped.load(), buffer->jitterMs.load(),
                        buffer->getAutoTarget(), buffer->getExtraDepth(), buffer->level.load(),
                        buffer->target.load());
    b.engine->deviceManager.removeAudioCallback(b.engine.get());
    a.engine->deviceManager.removeAudioCallback(a.engine.get());

    row.xruns = a.device->xruns + b.device->xruns;
    const auto impulses = findImpulses(*a.device, *b.device, fromUs);
    std::vector<double> delays;
    for (const auto& i : impulses)
        delays.push_back(i.delayMs);
    if (o.verbose)
        for (const auto& i : impulses)
            std::printf("    impulse at %.2f s: %.2f ms\n", (i.capturedUs - fromUs) / 1e6, i.delayMs);
    row.sent = (int) impulses.size();
    row.found = (int) std::count_if(delays.begin(), delays.end(), [](double d) { return !std::isnan(d); });
    row.medianMs = percentile(delays, 0.5);
    row.p95Ms = percentile(delays, 0.95);
    countDropouts(*a.device, fromUs, row);
    row.concealedPerMin = concealed / (o.seconds / 60.0);
    measureReturn(impulses, profile, o.frame / 48.0, fromUs, toUs - 300'000.0, o.verbose, row);
    server.stop();
    return row;
}

struct DriftRow
{
    double dropoutsPerMin = 0.0, dropoutShare = 0.0, glitchesPerMin = 0.0, firstMinuteMs = NAN,
           lastMinuteMs = NAN;
    double concealedPerMin = 0.0, droppedPerMin = 0.0, resamplerCore = NAN;
    int xruns = 0, found = 0, sent = 0;
};

/** Whether a time lies within 100 ms of an xrun of either device. */
bool nearXrun(double us, const std::vector<double>& xruns)
{
    const auto it = std::lower_bound(xruns.begin(), xruns.end(), us - 100'000.0);
    return it != xruns.end() && *it <= us + 100'000.0;
}

/** Dropouts and broken-sine glitches in the tone the listener hears, away from xruns. A tone that is
    not there at all (its median window below a quarter of the RMS it was sent with) is one dropout
    as long as the run. */
void countToneFaults(const PacedDevice& listener, double toneHz, double sentRms, double fromUs, double toUs,
                     const std::vector<double>& xruns, bool verbose, DriftRow& row)
{
    const auto window = (size_t) std::lround(listener.nominalRate * 0.0025);
    const auto& heard = listener.heard;
    size_t first = 2;
    while (first < heard.size() && listener.playTimeUs(first) < fromUs)
        ++first;
    const double c = 2.0 * std::cos(2.0 * juce::MathConstants<double>::pi * toneHz / listener.nominalRate);
    struct Window
    {
        double us, rms, residual;
    };
    std::vector<Window> windows;
    for (size_t n = first; n + window <= heard.size() && listener.playTimeUs(n) < toUs; n += window)
    {
        double sum = 0.0, peak = 0.0;
        for (size_t i = n; i < n + window; ++i)
        {
            sum += (double) heard[i] * heard[i];
            peak = std::max(peak, std::abs((double) heard[i] - c * heard[i - 1] + heard[i - 2]));
        }
        windows.push_back({ listener.playTimeUs(n), std::sqrt(sum / (double) window), peak });
    }
    if (windows.empty())
        return;
    std::vector<double> rms, residuals;
    for (const auto& w : windows)
    {
        rms.push_back(w.rms);
        residuals.push_back(w.residual);
    }
    const double steady = std::max(percentile(rms, 0.5), 0.25 * sentRms),
                 typical = percentile(residuals, 0.5);
    if (verbose)
        std::printf(
            "    tone RMS %.4f; residual per window: median %.5f, 99.9th percentile %.5f, largest %.5f\n",
            steady, typical, percentile(residuals, 0.999),
            *std::max_element(residuals.begin(), residuals.end()));
    int dropouts = 0, glitches = 0, counted = 0, windowsDown = 0;
    bool down = false, broken = false;
    for (const auto& w : windows)
    {
        if (nearXrun(w.us, xruns))
        {
            down = broken = false;
            continue;
        }
        ++counted;
        const bool nowDown = w.rms < 0.5 * steady;
        const bool nowBroken = w.residual > 8.0 * typical && w.residual > 0.08 * steady;
        dropouts += nowDown && !down ? 1 : 0;
        windowsDown += nowDown ? 1 : 0;
        glitches += nowBroken && !broken ? 1 : 0;
        if (verbose && nowBroken && !broken)
            std::printf("    glitch at %.3f s (residual %.4f, typical %.4f, tone RMS %.3f)\n",
                        (w.us - fromUs) / 1e6, w.residual, typical, steady);
        down = nowDown;
        broken = nowBroken;
    }
    const double minutes = counted * (double) window / listener.nominalRate / 60.0;
    if (minutes > 0.0)
    {
        row.dropoutsPerMin = dropouts / minutes;
        row.dropoutShare = 100.0 * windowsDown / counted;
        row.glitchesPerMin = glitches / minutes;
    }
}

DriftRow measureDrift(const Options& o, const DriftProfile& profile)
{
    JamServer server;
    bench::startServer(server, "Drift");
    const Endpoint direct = Endpoint::resolve("127.0.0.1", server.getPort());
    const double runSeconds = o.seconds + settleSeconds;
    Player a(o, "A", direct, runSeconds);
    Player b(o, "B", direct, runSeconds, {}, profile.rateB);
    b.device->clockPpm = profile.ppmB;

    const auto started = startImpulsesAndTone(a, b);
    const int slotOfB = started.slotOfB, slotOfA = started.slotOfA;
    const auto t0 = started.t0;
    const double fromUs = (double) t0 + settleSeconds * 1e6;
    std::this_thread::sleep_until(std::chrono::steady_clock::now()
                                  + std::chrono::microseconds((int64_t) (fromUs - (double) nowUs())));
    const auto& toneBuffer = a.engine->client.getJitterBuffer(slotOfB);
    const int concealedBefore = toneBuffer.lost.load() + toneBuffer.underruns.load();
    const int droppedBefore = toneBuffer.dropped.load();
    const auto cpuBefore = bench::resamplerNs(*a.engine, slotOfB) + bench::resamplerNs(*b.engine, slotOfA);
    const auto wallBefore = nowUs();
    for (const auto end = nowUs() + (int64_t) (o.seconds * 1e6); nowUs() < end;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (o.verbose)
            std::printf(
                "    at %.1f s: A's buffer for B level %.1f target %.0f (auto %d, extra %d), lost %d, "
                "underruns %d, dropped %d; %s\n",
                (double) (nowUs() - wallBefore) / 1e6, toneBuffer.level.load(), toneBuffer.target.load(),
                toneBuffer.getAutoTarget(), toneBuffer.getExtraDepth(), toneBuffer.lost.load(),
                toneBuffer.underruns.load(), toneBuffer.dropped.load(),
                bench::pacingText(*a.engine, slotOfB).c_str());
    }
    const double toUs = (double) nowUs();
    DriftRow row;
    const auto cpu =
        bench::resamplerNs(*a.engine, slotOfB) + bench::resamplerNs(*b.engine, slotOfA) - cpuBefore;
    if (cpuBefore >= 0)
        row.resamplerCore = 100.0 * (double) cpu / 2.0 / ((toUs - (double) wallBefore) * 1000.0);
    row.concealedPerMin =
        (toneBuffer.lost.load() + toneBuffer.underruns.load() - concealedBefore) / (o.seconds / 60.0);
    row.droppedPerMin = (toneBuffer.dropped.load() - droppedBefore) / (o.seconds / 60.0);
    b.engine->deviceManager.removeAudioCallback(b.engine.get());
    a.engine->deviceManager.removeAudioCallback(a.engine.get());

    row.xruns = a.device->xruns + b.device->xruns;
    std::vector<double> xruns = a.device->xrunTimes;
    xruns.insert(xruns.end(), b.device->xrunTimes.begin(), b.device->xrunTimes.end());
    std::sort(xruns.begin(), xruns.end());
    countToneFaults(*a.device, 440.0, b.device->toneLevel / std::sqrt(2.0), fromUs, toUs - 300'000.0, xruns,
                    o.verbose, row);

    const auto impulses = findImpulses(*a.device, *b.device, fromUs);
    std::vector<double> firstMinute, lastMinute;
    for (const auto& i : impulses)
    {
        if (i.capturedUs > toUs - 300'000.0)
            continue;
        ++row.sent;
        row.found += std::isnan(i.delayMs) ? 0 : 1;
        if (i.capturedUs < fromUs + 60e6)
            firstMinute.push_back(i.delayMs);
        if (i.capturedUs >= toUs - 300'000.0 - 60e6)
            lastMinute.push_back(i.delayMs);
    }
    row.firstMinuteMs = percentile(firstMinute, 0.5);
    row.lastMinuteMs = percentile(lastMinute, 0.5);
    server.stop();
    return row;
}

void runDrift(const Options& o)
{
    std::printf(
        "Two players on a clean network (loopback, no relays), devices that disagree: blocks of %d, %s "
        "%d-sample frames, mono, %.0f s per profile after %.0f s of settling\n\n",
        block, o.codec == Codec::opus ? "Opus" : "PCM", o.frame, o.seconds, settleSeconds);
    std::printf("%-9s %9s %8s %9s %9s %9s %8s %10s %9s %10s %8s %6s\n", "B's clock", "dropouts", "dropout",
                "glitches", "delay", "delay", "change", "concealed", "dropped", "resampler", "found",
                "xruns");
    std::printf("%-9s %9s %8s %9s %9s %9s %8s %10s %9s %10s %8s %6s\n", "", "per min", "time", "per min",
                "1st min", "last min", "", "per min", "per min", "per mate", "", "");
    for (const auto& profile : driftProfiles())
    {
        if (!o.profile.empty() && o.profile != profile.name)
            continue;
        const auto r = measureDrift(o, profile);
        char cpu[32] = "-";
        if (!std::isnan(r.resamplerCore))
            std::snprintf(cpu, sizeof(cpu), "%.3f%%", r.resamplerCore);
        std::printf("%-9s %9.2f %7.2f%% %9.2f %7.2fms %7.2fms %+6.2fms %10.1f %9.1f %10s %4d/%-4d %5d\n",
                    profile.name, r.dropoutsPerMin, r.dropoutShare, r.glitchesPerMin, r.firstMinuteMs,
                    r.lastMinuteMs, r.lastMinuteMs - r.firstMinuteMs, r.concealedPerMin, r.droppedPerMin, cpu,
                    r.found, r.sent, r.xruns);
        std::fflush(stdout);
    }
}

/** The far-server topology's table: the players 2 ms apart, the server 20 ms from each. */
int farServer(const Options& o)
{
    std::printf("Far server: the server 20 ms from each player (each way), the players 2 ms apart; 48 kHz, "
                "blocks of %d, %s %d-sample frames, mono, %.0f s after %.0f s of settling\n\n",
                block, o.codec == Codec::opus ? "Opus" : "PCM", o.frame, o.seconds, settleSeconds);
    std::printf("%-8s %8s %8s %11s %6s %8s %6s\n", "path", "median", "p95", "concealed", "depth", "found",
                "xruns");
    const auto print = [](const char* name, const Row& r)
    {
        std::printf("%-8s %6.1fms %6.1fms %11.1f %6d %4d/%-4d %5d\n", name, r.medianMs, r.p95Ms,
                    r.concealedPerMin, r.depth, r.found, r.sent, r.xruns);
        std::fflush(stdout);
    };
    const auto relayed = measure(o, farServerProfile());
    print("relayed", relayed);
    DirectPath path;
    const auto direct = measure(o, farServerProfile(), &path);
    print("direct", direct);
    // The direct path is 2 ms where the relayed one is 20 + 20: with the same buffers, 38 ms less.
    const double ideal = relayed.medianMs - 38.0;
    std::printf("\ndirect is %.1f ms less than relayed; what the 2 ms path and the buffers need is %.1f ms "
                "(relayed - 38); the direct median is %+.1f ms (%+.1f blocks) from that\n",
                relayed.medianMs - direct.medianMs, ideal, direct.medianMs - ideal,
                (direct.medianMs - ideal) / (block * 1000.0 / rate));
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_network [--seconds S] [--profile clean|jitter|loss|bursts|stall] "
                         "[--frame 120|240|480] [--codec 1|2|3] [--redundancy 0|1] [--verbose 1] "
                         "[--topology far-server]\n"
                         "       bench_network --drift 1 [--seconds S (default 300)] "
                         "[--profile same|+50ppm|-50ppm|+250ppm|-250ppm|+1000ppm|-1000ppm|44.1kHz] ...\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        if (i + 1 >= argc)
            return usage();
        const std::string arg = argv[i], value = argv[++i];
        if (arg == "--seconds")
        {
            o.seconds = std::max(10.0, std::atof(value.c_str()));
            o.secondsGiven = true;
        }
        else if (arg == "--drift")
            o.drift = value == "1";
        else if (arg == "--profile")
            o.profile = value;
        else if (arg == "--frame")
            o.frame = std::atoi(value.c_str());
        else if (arg == "--codec")
            o.codec = std::atoi(value.c_str());
        else if (arg == "--verbose")
            o.verbose = value == "1";
        else if (arg == "--redundancy")
            o.redundancy = std::atoi(value.c_str());
        else if (arg == "--topology" && value == "far-server")
            o.farServer = true;
        else
            return usage();
    }
    const juce::ScopedJuceInitialiser_GUI juce; // the device manager posts messages
    if (o.drift)
    {
        // drift shows over minutes: a frame's worth at 50 ppm takes 50 s
        o.seconds = o.secondsGiven ? o.seconds : 300.0;
        runDrift(o);
        return 0;
    }
    if (o.farServer)
        return farServer(o);

    std::printf("Two players through netsim (both directions of each player impaired): 48 kHz, blocks of %d, "
                "%s %d-sample frames, mono, %.0f s per profile after %.0f s of settling\n\n",
                block, o.codec == Codec::opus ? "Opus" : "PCM", o.frame, o.seconds, settleSeconds);
    std::printf("%-8s %8s %8s %10s %9s %11s %9s %9s %6s %8s %6s\n", "profile", "median", "p95", "dropouts",
                "dropout", "concealed", "back", "back", "depth", "found", "xruns");
    std::printf("%-8s %8s %8s %10s %9s %11s %9s %9s %6s %8s %6s\n", "", "delay", "delay", "per min", "time",
                "per min", "median", "worst", "", "", "");
    double cleanMs = NAN, jitterMs = NAN;
    for (const auto& profile : profiles())
    {
        if (!o.profile.empty() && o.profile != profile.name)
            continue;
        const auto r = measure(o, profile);
        if (std::string(profile.name) == "clean")
            cleanMs = r.medianMs;
        if (std::string(profile.name) == "jitter")
            jitterMs = r.medianMs;
        char back[32] = "-", worst[32] = "-";
        if (r.events > 0)
        {
            std::snprintf(back, sizeof(back), "%.0fms", r.backMedianMs);
            std::snprintf(worst, sizeof(worst), "%.0fms", r.backWorstMs);
        }
        std::printf("%-8s %6.1fms %6.1fms %10.1f %8.2f%% %11.1f %9s %9s %6d %4d/%-4d %5d\n", profile.name,
                    r.medianMs, r.p95Ms, r.dropoutsPerMin, r.dropoutShare, r.concealedPerMin, back, worst,
                    r.depth, r.found, r.sent, r.xruns);
        std::fflush(stdout);
    }
    if (!std::isnan(cleanMs) && !std::isnan(jitterMs))
        std::printf("\njitter: the two relays on the way add 0 to 12 ms to a frame; what the jitter needs is "
                    "the clean "
                    "delay plus those 12 ms, %.1f ms; the median is %.1f ms, %+.1f ms from that\n",
                    cleanMs + 12.0, jitterMs, jitterMs - (cleanMs + 12.0));
    return 0;
}
