#pragma once

#include <fstream>
#include <string>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kt::test
{

/** A child process started by a test: its own environment additions, output captured to a
    file, signals, and waiting with a time-out. The destructor kills a process still running. */
class TestProcess
{
public:
    struct Options
    {
        std::vector<std::string> args;          ///< args[0] is the program
        std::map<std::string, std::string> env; ///< added to (or replacing in) the parent's
        std::vector<std::string> unsetEnv;      ///< removed from the child's environment
        std::string outputFile;                 ///< stdout (and stderr); empty = /dev/null
        std::string errorFile;                  ///< stderr apart; empty = with stdout
    };

    explicit TestProcess(Options options);
    ~TestProcess();

    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool started() const noexcept { return pid > 0; }
    pid_t getPid() const noexcept { return pid; }

    /** Sends a signal while the process runs. */
    void signal(int sig);

    /** Waits for the process to end; its exit code, or 128 + signal when a signal ended it, or
        nothing when it still runs after the time-out. */
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    /** True once the program itself (args[0], given as a path; not the process still starting
        it) has a handler for the signal, as /proc shows it. */
    bool catchesSignal(int sig) const;

    /** True while the process has not ended. */
    bool isRunning();

    /** Everything the process wrote so far (when an output file was given). */
    std::string output() const;

    /** Everything it wrote to standard error (when an error file was given). */
    std::string errors() const;

    /** Runs a program to its end and returns its exit code (or -1 after the time-out). */
    static int run(std::vector<std::string> args, std::chrono::milliseconds timeout,
                   std::map<std::string, std::string> env = {});

private:
    Options options;
    pid_t pid = -1;
    std::optional<int> exitCode;
};

/** Waits until the predicate holds, polling every 20 ms, for at most the time-out. */
template <typename Predicate> bool waitUntil(Predicate&& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        struct timespec ts
        {
            0, 20'000'000
        };
        nanosleep(&ts, nullptr);
    }
}

/** The resident memory of a process in kilobytes (VmRSS), or -1 when it cannot be read. */
inline long residentKilobytes(pid_t process)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace kt::test
