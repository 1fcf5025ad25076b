#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kt
{

/**
    Pushes what a recording's files hold to the disk once a second, on a thread of its own
    ("Ensemblo Disk Sync"), so that the thread writing the files never waits for the disk to
    confirm and its FIFOs keep draining while the disk is slow. A crash or a power cut then loses
    at most about a second of each file.

    Threads: add() and remove() from any thread but this one; remove() returns once no sync of
    that descriptor is running, after which the caller may close it.
*/
class DiskSync : private juce::Thread
{
public:
    DiskSync();
    ~DiskSync() override;

    /** Syncs this open file descriptor once a second from now on. */
    void add(int fd);

    /** Stops syncing it (waiting for a sync of it that is running), syncing it once more first. */
    void remove(int fd);

private:
    void run() override;

    juce::CriticalSection lock; ///< held while the descriptors are synced, and to change them
    std::vector<int> fds;
};

} // namespace kt
