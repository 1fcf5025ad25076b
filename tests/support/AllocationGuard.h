#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kt::test
{

/**
    Catches memory allocated or freed on the audio thread.

    The test binary replaces malloc, free and their relatives (or, in sanitizer builds, installs
    the sanitizer's allocation hooks). While at least one AllocationGuard is alive, every
    allocation or free made on a thread marked with AudioThreadScope is counted, and the first
    one's call stack is kept for the failure message.
*/
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();

    AllocationGuard(const AllocationGuard&) = delete;
    AllocationGuard& operator=(const AllocationGuard&) = delete;

    /** Allocations and frees seen on audio threads since this guard was armed. */
    int64_t violations() const noexcept;

    /** The size and call stack of the first violation, for a failure message. */
    std::string describe() const;
};

/** Marks the calling thread as an audio thread for the scope's lifetime. */
class AudioThreadScope
{
public:
    AudioThreadScope() noexcept;
    ~AudioThreadScope() noexcept;

    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
    bool previous;
};

} // namespace kt::test
