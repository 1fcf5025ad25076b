#include "JackServer.h"

#include "TempDir.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace kt::test
{
namespace
{
std::atomic<int> serverCounter { 0 };

std::string readCommand(const std::string& command)
{
    std::string result;
    if (auto* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe))
            result.append(buffer, n);
        ::pclose(pipe);
    }
    return result;
}
} // namespace

JackServer::JackServer(int sampleRate, int period)
{
    name = "ktest-" + std::to_string(::getpid()) + "-" + std::to_string(serverCounter++);
    logFile = TempDir::sharedRoot() + "/" + name + ".log";

    TestProcess::Options o;
    o.args = { "jackd", "--no-realtime",       "-n", name, "-d", "dummy", "-r", std::to_string(sampleRate),
               "-p",    std::to_string(period) };
    o.outputFile = logFile;
    process = std::make_unique<TestProcess>(o);
    if (!process->started())
        return;

    // jack_wait returns as soon as the server accepts clients.
    ready = TestProcess::run({ "jack_wait", "-s", name, "-w", "-t", "10" }, std::chrono::seconds(15)) == 0
            && process->isRunning();
}

JackServer::~JackServer()
{
    if (process && process->isRunning())
    {
        process->signal(SIGTERM);
        if (!process->waitForExit(std::chrono::seconds(5)))
            process->signal(SIGKILL);
        process->waitForExit(std::chrono::seconds(5));
    }
}

void JackServer::makeDefaultForThisProcess() const
{
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
}

std::string JackServer::listPorts() const
{
    return readCommand("jack_lsp -s '" + name + "' 2>/dev/null");
}

} // namespace kt::test
