#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kt
{

/**
    Hands a second launch's command line to the instance that is already running.

    One normal instance runs per user: it holds a lock file in the application-data folder for
    its whole life and listens on a local (Unix-domain) socket beside it. A plain second launch
    finds the lock taken, connects to the socket, writes its command line and exits. Nothing here
    touches the network.
*/
class InstanceChannel : private juce::Thread
{
public:
    /** The folder holding the lock and the socket: the application-data folder. */
    static juce::File defaultFolder();

    /** Takes the per-user instance lock in the folder. True when this process is now the one
        normal instance; the lock is kept until the process ends (a crash releases it too). */
    static bool acquireInstanceLock(const juce::File& folder);

    /** Sends the command line to the running instance, retrying while it is still starting.
        Returns true when it took the command line. */
    static bool forwardToRunningInstance(const juce::File& folder, const juce::String& commandLine,
                                         int timeoutMs);

    /** Listens on the folder's socket; each command line received is handed to onCommandLine on
        the message thread. Create it only while holding the instance lock: a socket file still
        there then was left by an instance that died, and is replaced. */
    InstanceChannel(const juce::File& folder, std::function<void(const juce::String&)> onCommandLine);
    ~InstanceChannel() override;

    /** True when the socket is bound and listening. */
    bool isListening() const noexcept { return listenFd >= 0; }

private:
    void run() override;

    juce::File socketFile;
    std::function<void(const juce::String&)> callback;
    int listenFd = -1;
    int wakePipe[2] = { -1, -1 };

    JUCE_DECLARE_NON_COPYABLE(InstanceChannel)
};

} // namespace kt
