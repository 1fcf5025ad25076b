/*
 * Runs a background thread that calls fdatasync on every registered descriptor each second. The
 * descriptor list is guarded by one lock, which is held during each sync.
 */
#include "engine/DiskSync.h"

#include <unistd.h>

#include <algorithm>

namespace kt
{

DiskSync::DiskSync() : juce::Thread("Ensemblo Disk Sync")
{
}

DiskSync::~DiskSync()
{
    // Waits up to five seconds for the loop to finish.
    stopThread(5000);
}

void DiskSync::add(int fd)
{
    if (fd < 0)
        return;
    {
        const juce::ScopedLock sl(lock);
        fds.push_back(fd);
    }
    // The thread starts only with the first descriptor.
    if (!isThreadRunning())
        startThread();
}

void DiskSync::remove(int fd)
{
    if (fd < 0)
        return;
    const juce::ScopedLock sl(lock);
    const auto it = std::find(fds.begin(), fds.end(), fd);
    if (it != fds.end())
    {
        ::fdatasync(fd);
        fds.erase(it);
    }
}

void DiskSync::run()
{
    while (!threadShouldExit())
    {
        {
            const juce::ScopedLock sl(lock);
            for (const int fd : fds)
                ::fdatasync(fd);
        }
        // Sleeps about a second between passes, without holding the lock.
        wait(1000);
    }
}

} // namespace kt
