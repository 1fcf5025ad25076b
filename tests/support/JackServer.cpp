#include "JackServer.h"

#include "TempDir.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kt::test
{
namespace
{
std::atomic<int> serverCounter { 0 };

// JACK servers share a registry in shared memory: two starting or stopping at the same moment
// (tests run in parallel) can break each other. Start-up and shut-down take turns, across
// processes.
class StartStopTurn
{
public:
    StartStopTurn()
    {
        const char* tmp = std::getenv("TMPDIR");
        fd = ::open((std::string(tmp != nullptr ? tmp : "/tmp") + "/ensemblo-jackd.lock").c_str(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::flock(fd, LOCK_EX);
    }
    ~StartStopTurn()
    {
        if (fd >= 0)
            ::close(fd); // releases the lock
    }
    StartStopTurn(const StartStopTurn&) = delete;
    StartStopTurn& operator=(const StartStopTurn&) = delete;

private:
    int fd = -1;
};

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

JackServer::JackServer(int sampleRate, int period, int channels)
{
    name = "ktest-" + std::to_string(::getpid()) + "-" + std::to_string(serverCounter++);
    logFile = TempDir::sharedRoot() + "/" + name + ".log";

    TestProcess::Options o;
    o.args = { "jackd", "--no-realtime",
               "-n",    name,
               "-d",    "dummy",
               "-r",    std::to_string(sampleRate),
               "-p",    std::to_string(period),
               "-C",    std::to_string(channels),
               "-P",    std::to_string(channels) };
    o.outputFile = logFile;
    const StartStopTurn turn;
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
        const StartStopTurn turn;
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
