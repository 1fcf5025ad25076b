// netsim: a UDP relay that delays, reorders, duplicates and drops datagrams by a seeded schedule,
// for testing the jam protocol on one machine (where the kernel has no netem).
//
//   netsim --listen PORT --target HOST:PORT [--seed N] [--delay MS] [--jitter MS]
//          [--spike-every MS --spike MS] [--reorder P --reorder-ms MS] [--duplicate P]
//          [--loss P] [--burst P --burst-length N] [--log FILE] [--duration SECONDS]

#include "NetSim.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// Set only by the signal handler and polled by the main loop; sig_atomic_t keeps the write defined
// inside a handler.
volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: netsim --listen PORT --target HOST:PORT [--seed N] [--delay MS] [--jitter MS]\n"
                 "              [--spike-every MS --spike MS] [--reorder P --reorder-ms MS] [--duplicate P]\n"
                 "              [--loss P] [--burst P --burst-length N] [--log FILE] [--duration SECONDS]\n");
    return 2;
}

// Succeeds only if the whole text is a number: 12ms and an empty string both fail.
bool parseNumber(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == 0;
}
} // namespace

int main(int argc, char** argv)
{
    kt::netsim::ImpairmentConfig config;
    int listenPort = -1;
    std::string targetText, logPath;
    double duration = 0.0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Every option takes a value, so a flag in last place with nothing after it is a usage
        // error.
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        double number = 0.0;
        if (arg == "--target")
        {
            targetText = value;
            continue;
        }
        if (arg == "--log")
        {
            logPath = value;
            continue;
        }
        // Apart from --target and --log, an option needs a numeric value and must be one of those
        // listed below, or usage is printed.
        if (!parseNumber(value, number))
            return usage();
        // Integer options are truncated, so --listen 9000.7 listens on 9000.
        if (arg == "--listen")
            listenPort = (int) number;
        else if (arg == "--seed")
            config.seed = (uint64_t) number;
        else if (arg == "--delay")
            config.delayMs = number;
        else if (arg == "--jitter")
            config.jitterMs = number;
        else if (arg == "--spike-every")
            config.spikeEveryMs = number;
        else if (arg == "--spike")
            config.spikeMs = number;
        else if (arg == "--reorder")
            config.reorderChance = number;
        else if (arg == "--reorder-ms")
            config.reorderMs = number;
        else if (arg == "--duplicate")
            config.duplicateChance = number;
        else if (arg == "--loss")
            config.lossChance = number;
        else if (arg == "--burst")
            config.burstChance = number;
        else if (arg == "--burst-length")
            config.burstLength = (int) number;
        else if (arg == "--duration")
            duration = number;
        else
            return usage();
    }

    // Splits at the last colon, so the host part may contain colons of its own; a missing --listen
    // or colon ends with usage.
    const auto colon = targetText.rfind(':');
    if (listenPort < 0 || colon == std::string::npos)
        return usage();
    // atoi takes the digits after the colon; text that is not a number gives port 0.
    const auto target =
        kt::Endpoint::resolve(targetText.substr(0, colon), std::atoi(targetText.c_str() + colon + 1));
    if (!target.usable())
    {
        std::fprintf(stderr, "netsim: cannot resolve %s\n", targetText.c_str());
        return 1;
    }

    std::FILE* log = nullptr;
    // The log file is opened before the relay starts, so a bad path fails without opening sockets.
    if (!logPath.empty() && (log = std::fopen(logPath.c_str(), "w")) == nullptr)
    {
        std::fprintf(stderr, "netsim: cannot write %s\n", logPath.c_str());
        return 1;
    }

    kt::netsim::NetSim sim(config, target, listenPort);
    if (!sim.isRunning())
    {
        std::fprintf(stderr, "netsim: %s\n", sim.getError().c_str());
        return 1;
    }
    // Set after the relay starts, so datagrams relayed before this call are not logged.
    sim.setLog(log);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    const auto start = std::chrono::steady_clock::now();
    // A duration of 0 or less runs until SIGINT or SIGTERM; the 20 ms sleep bounds how late either
    // is noticed.
    while (!stopRequested
           && (duration <= 0.0
               || std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < duration))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Stopping first joins the relay thread, so the counters are final and nothing writes to the
    // log when it closes.
    sim.stop();
    const auto& c = sim.getCounters();
    std::printf("netsim: forwarded %lld, dropped %lld, duplicated %lld\n", (long long) c.forwarded.load(),
                (long long) c.dropped.load(), (long long) c.duplicated.load());
    if (log != nullptr)
        std::fclose(log);
    return 0;
}
