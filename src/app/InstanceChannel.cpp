/*
 * Keeps one normal instance per user and passes a later launch's command line to it.
 * acquireInstanceLock holds an flock on a lock file for the process's life; the losing launch
 * calls forwardToRunningInstance, which connects to the Unix socket beside it and writes the text.
 * The lock holder builds an InstanceChannel, whose thread accepts one connection at a time, reads
 * until the sender closes, and posts the text to the message thread; the destructor wakes the
 * thread through a pipe, then removes the socket file.
 */
#include "app/InstanceChannel.h"
#include "text/OutsideText.h"

#include "app/AppSettings.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kt
{
namespace
{
constexpr int maxCommandLineBytes = 64 * 1024;
constexpr const char* lockFileName = "instance.lock";
constexpr const char* socketFileName = "instance.socket";

bool makeAddress(const juce::File& file, sockaddr_un& addr)
{
    const auto path = file.getFullPathName().toStdString();
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // The zeroed address must keep one byte for the terminating zero, so a path filling sun_path
    // exactly is refused.
    if (path.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // MSG_NOSIGNAL turns a reader that already closed into an error here instead of a SIGPIPE
        // that would end the process.
        const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t) n;
    }
    return true;
}

// Reads one command line until the sender closes its end, with a deadline so that a client
// that connects and says nothing cannot hold the listener.
juce::String readCommandLine(int fd)
{
    juce::MemoryBlock received;
    char chunk[4096];
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    // The cap is checked before each read, so the text may run up to one chunk past it; the 2000
    // ms deadline covers the whole exchange, not each read.
    while (received.getSize() < (size_t) maxCommandLineBytes)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            break;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, (int) (deadline - now)) <= 0)
            break;
        const auto n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0)
            break;
        received.append(chunk, (size_t) n);
    }
    return OutsideText::lenient(received.getData(), received.getSize());
}
} // namespace

juce::File InstanceChannel::defaultFolder()
{
    return AppSettings::getAppDataDir();
}

bool InstanceChannel::acquireInstanceLock(const juce::File& folder)
{
    folder.createDirectory();
    const auto path = folder.getChildFile(lockFileName).getFullPathName();
    // O_CLOEXEC keeps a program started from this one from holding the lock on after this process
    // exits.
    const int fd = ::open(path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true; // without a lock file there is nothing to coordinate with: just run
    // LOCK_NB makes a held lock fail at once instead of waiting for the other instance to end.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close(fd);
        return false;
    }
    // The descriptor stays open, and the lock held, until the process ends.
    return true;
}

bool InstanceChannel::forwardToRunningInstance(const juce::File& folder, const juce::String& commandLine,
                                               int timeoutMs)
{
    sockaddr_un addr;
    if (!makeAddress(folder.getChildFile(socketFileName), addr))
        return false;

    // Connection attempts come every 50 ms, so a timeout of 5000 ms allows about a hundred.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;

        // A one-second send timeout stops a listener that no longer reads from blocking this
        // launch.
        timeval timeout { 1, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

        const bool connected = ::connect(fd, (const sockaddr*) &addr, sizeof(addr)) == 0;
        bool sent = false;
        if (connected)
        {
            const auto utf8 = commandLine.toStdString();
            sent = writeAll(fd, utf8.data(), utf8.size());
        }
        ::close(fd);

        // Once connected there is no retry; only a failed connect, as before the instance listens,
        // is tried again.
        if (connected)
            return sent;
        // The running instance may still be starting up and not listening yet.
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep(50);
    }
}

InstanceChannel::InstanceChannel(const juce::File& folder,
                                 std::function<void(const juce::String&)> onCommandLine)
    : juce::Thread("Ensemblo Instance"), socketFile(folder.getChildFile(socketFileName)),
      callback(std::move(onCommandLine))
{
    sockaddr_un addr;
    // On any failure listenFd stays -1, no thread starts and isListening reports false.
    if (!makeAddress(socketFile, addr) || ::pipe2(wakePipe, O_CLOEXEC) != 0)
        return;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;

    // Only the holder of the instance lock gets here, so a socket file that is still here
    // belongs to an instance that died.
    ::unlink(addr.sun_path);
    // A backlog of 4 queues a few launches while the thread reads one client at a time.
    if (::bind(fd, (const sockaddr*) &addr, sizeof(addr)) != 0 || ::listen(fd, 4) != 0)
    {
        ::close(fd);
        return;
    }

    listenFd = fd;
    startThread();
}

InstanceChannel::~InstanceChannel()
{
    signalThreadShouldExit();
    // poll below waits with no timeout, so the byte on the wake pipe is what lets the thread see
    // the exit request.
    if (wakePipe[1] >= 0)
    {
        const char byte = 0;
        [[maybe_unused]] const auto n = ::write(wakePipe[1], &byte, 1);
    }
    stopThread(2000);

    // The socket file is removed only when this object bound it.
    if (listenFd >= 0)
    {
        ::close(listenFd);
        socketFile.deleteFile();
    }
    for (auto fd : wakePipe)
        if (fd >= 0)
            ::close(fd);
}

void InstanceChannel::run()
{
    while (!threadShouldExit())
    {
        pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the wake pipe ends the thread, read or not.
        if (fds[1].revents != 0 || threadShouldExit())
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const auto commandLine = readCommandLine(client);
        ::close(client);

        // The callback is captured by copy rather than through this, so a call still queued after
        // destruction uses its own copy.
        juce::MessageManager::callAsync(
            [cb = callback, commandLine]
            {
                if (cb)
                    cb(commandLine);
            });
    }
}

} // namespace kt
