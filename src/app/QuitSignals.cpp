/*
 * Carries SIGTERM and SIGINT over to the message thread through one non-blocking pipe. The signal
 * handler only writes a byte to the pipe. The message loop's file-descriptor callback drains the
 * pipe and then calls onQuit.
 */
#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kt
{
namespace
{
// Both ends are non-blocking: the handler must never wait, and the reader takes what is there.
int signalPipe[2] = { -1, -1 };

extern "C" void onQuitSignal(int)
{
    // write may change errno, so its value is put back for the code the signal interrupted.
    const auto savedErrno = errno;
    const char byte = 'q';
    // If the pipe is full, the write fails without waiting; the bytes already queued still lead to
    // a quit.
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void installHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
} // namespace

void QuitSignals::catchEarly()
{
    // A second call returns at once, and so does a failed pipe2, which installs no handlers.
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    installHandlers();
}

QuitSignals::QuitSignals(std::function<void()> quit) : onQuit(std::move(quit))
{
    catchEarly();
    if (signalPipe[0] < 0)
        return;
    installHandlers(); // the framework's message manager installs a SIGINT handler of its own
    juce::LinuxEventLoop::registerFdCallback(signalPipe[0], [this](int) { readPending(); }, POLLIN);
    watching = true;
}

QuitSignals::~QuitSignals()
{
    if (watching)
        juce::LinuxEventLoop::unregisterFdCallback(signalPipe[0]);
}

void QuitSignals::readPending()
{
    char bytes[64];
    bool any = false;
    // Reads until read returns 0 or fails with anything but EINTR (an empty non-blocking pipe
    // fails with EAGAIN), so a burst of signals leads to a single onQuit call.
    for (;;)
    {
        const auto n = ::read(signalPipe[0], bytes, sizeof(bytes));
        if (n > 0)
        {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (any && onQuit)
        onQuit();
}

} // namespace kt
