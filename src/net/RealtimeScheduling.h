#pragma once

#include <pthread.h>
#include <sched.h>

namespace kt
{

/** Asks for real-time (SCHED_FIFO) scheduling of the calling thread, for the jam server's and
    client's network threads. When the system refuses (no privilege), the thread simply runs at
    its normal priority. */
inline void askForRealtimeScheduling() noexcept
{
    sched_param param {};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 40;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

} // namespace kt
