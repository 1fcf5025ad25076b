#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kt
{
namespace
{
int signalPipe[2] = { -1, -1 };

constexpr char quitByte = 'q';
constexpr char stopByte = 's';

extern "C" void onQuitSignal(int)
{
    const auto savedErrno = errno;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &quitByte, 1);
    errno = savedErrno;
}

void install(void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
} // namespace

QuitSignals::QuitSignals(std::function<void()> quit)
    : juce::Thread("Ensemblo Signals"), onQuit(std::move(quit))
{
    jassert(signalPipe[0] < 0); // one per process
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return;
    startThread();
    install(onQuitSignal);
}

QuitSignals::~QuitSignals()
{
    install(SIG_DFL);
    signalThreadShouldExit();
    if (signalPipe[1] >= 0)
    {
        [[maybe_unused]] const auto n = ::write(signalPipe[1], &stopByte, 1);
    }
    stopThread(2000);
    for (auto& fd : signalPipe)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitSignals::run()
{
    while (!threadShouldExit())
    {
        char byte = 0;
        const auto n = ::read(signalPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == stopByte)
            return;

        juce::MessageManager::callAsync(
            [quit = onQuit]
            {
                if (quit)
                    quit();
            });
    }
}

} // namespace kt
