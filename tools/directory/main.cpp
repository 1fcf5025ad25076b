// The band's directory server: ensemblo-directory [--port 47200] [--bind 0.0.0.0] [--interval 60]
// Hosting programs register with it once a minute; bandmates' programs look servers up by name.

#include "DirectoryServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// Written only by the signal handler and read by the main loop, hence volatile sig_atomic_t.
volatile std::sig_atomic_t quit = 0;
void onSignal(int)
{
    quit = 1;
}
} // namespace

int main(int argc, char** argv)
{
    int port = 47200, intervalSeconds = 60;
    std::string bind = "0.0.0.0";
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // Each option needs a following value; a missing value or unknown option prints the usage
        // and exits with 2. atoi gives 0 for text that is not a number, which for --port means any
        // free port.
        if (arg == "--port" && hasValue)
            port = std::atoi(argv[++i]);
        else if (arg == "--bind" && hasValue)
            bind = argv[++i];
        else if (arg == "--interval" && hasValue)
            intervalSeconds = std::atoi(argv[++i]);
        else
        {
            std::fprintf(stderr,
                         "usage: ensemblo-directory [--port 47200] [--bind 0.0.0.0] [--interval 60]\n");
            return 2;
        }
    }
    // Port 0 is allowed: the server takes a free port, and the line below prints the one it got.
    if (port < 0 || port > 65535 || intervalSeconds < 1)
    {
        std::fprintf(stderr,
                     "ensemblo-directory: the port must be 0 to 65535 and the interval at least 1 s\n");
        return 2;
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    kt::DirectoryServer server(port, bind, std::chrono::seconds(intervalSeconds));
    if (!server.isRunning())
    {
        std::fprintf(stderr, "ensemblo-directory: cannot listen on %s:%d: %s\n", bind.c_str(), port,
                     server.error().c_str());
        return 1;
    }
    std::printf("ensemblo-directory listening on %s:%d\n", bind.c_str(), server.port());
    std::fflush(stdout);
    // The server works on its own; the main thread only polls for a signal every 200 ms, and
    // returning destroys the server.
    while (!quit)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}
