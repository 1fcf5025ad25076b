/*
 * Starts and supervises a child process with posix_spawnp. The constructor merges the parent's
 * environment with Options, redirects the three standard streams and puts the child in its own
 * process group. waitForExit polls waitpid and caches the decoded status. signal, catchesSignal
 * and the destructor check that cached status, so they do nothing once an exit has been collected.
 * The destructor kills the whole group when no exit was collected.
 */
#include "TestProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kt::test
{
namespace
{
int decodeStatus(int status)
{
    // A normal exit gives its exit code and death by a signal gives 128 plus the signal, so
    // SIGKILL (9) gives 137. Anything else gives -1.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}
} // namespace

TestProcess::TestProcess(Options opts) : options(std::move(opts))
{
    std::map<std::string, std::string> env;
    // Entries are split at the first '=', so values may themselves contain '='. Entries without
    // any '=' are dropped.
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Removals are applied before additions, so a name in both unsetEnv and env ends up set.
    for (const auto& name : options.unsetEnv)
        env.erase(name);
    for (const auto& [name, value] : options.env)
        env[name] = value;

    // envp and argv point into envStrings and options.args, which must outlive the spawn call.
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
        envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<char*> argv;
    for (auto& a : options.args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto out = options.outputFile.empty() ? std::string("/dev/null") : options.outputFile;
    // Standard output opens its file truncated. With no error file, descriptor 2 duplicates
    // descriptor 1, so both streams share that file.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.errorFile.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    // Standard input reads /dev/null, so the child never waits on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    // The child gets its own process group, so that killing it takes its helpers along.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    // A failed spawn leaves pid at -1. started() then reports false and the other methods treat
    // the process as absent.
    if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0)
        pid = -1;

    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

TestProcess::~TestProcess()
{
    // The negative pid sends SIGKILL to the whole process group; waitpid then reaps the child.
    if (pid > 0 && !exitCode)
    {
        ::kill(-pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

void TestProcess::signal(int sig)
{
    // Unlike the destructor, this signals only the child itself, not its group.
    if (pid > 0 && !exitCode)
        ::kill(pid, sig);
}

std::optional<int> TestProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (pid <= 0)
        return -1;
    if (exitCode)
        return exitCode;

    // WNOHANG keeps each poll non-blocking, so a zero time-out checks exactly once.
    const bool done = waitUntil(
        [this]
        {
            int status = 0;
            const auto r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid)
                exitCode = decodeStatus(status);
            return exitCode.has_value();
        },
        timeout);
    return done ? exitCode : std::nullopt;
}

bool TestProcess::catchesSignal(int sig) const
{
    // SigCgt is a hexadecimal mask in which bit sig−1 marks a caught signal, so SIGTERM (15) tests
    // bit 14.
    if (pid <= 0 || exitCode || sig < 1 || sig > 64)
        return false;

    // Until exec the child is still a copy of this process, with this process's handlers.
    char exe[4096];
    const auto proc = "/proc/" + std::to_string(pid);
    // The exe link names the image now running. Comparing it with the resolved args[0] makes sure
    // the mask belongs to the program after exec.
    const auto n = ::readlink((proc + "/exe").c_str(), exe, sizeof(exe) - 1);
    if (n <= 0)
        return false;
    exe[n] = 0;
    char program[4096];
    if (::realpath(options.args[0].c_str(), program) == nullptr || std::strcmp(exe, program) != 0)
        return false;

    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) != 0;
    return false;
}

bool TestProcess::isRunning()
{
    // A zero time-out makes this a single non-blocking check, which also reaps a child that has
    // ended.
    return pid > 0 && !waitForExit(std::chrono::milliseconds(0)).has_value();
}

std::string TestProcess::output() const
{
    std::ifstream in(options.outputFile);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TestProcess::errors() const
{
    if (options.errorFile.empty())
        return {};
    std::ifstream in(options.errorFile);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int TestProcess::run(std::vector<std::string> args, std::chrono::milliseconds timeout,
                     std::map<std::string, std::string> env)
{
    Options o;
    o.args = std::move(args);
    o.env = std::move(env);
    TestProcess p(std::move(o));
    const auto code = p.waitForExit(timeout);
    // -1 also comes back when the spawn failed, since waitForExit returns -1 then.
    return code ? *code : -1;
}

} // namespace kt::test
