#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kt
{

/**
    A small value that one thread publishes whole and others read whole: a reader never sees half
    of one publication and half of another. The value is kept in atomic words under a version
    number that is odd while a publication is being written (a sequence lock).

    The writer never waits. A reader never blocks: tryRead() gives up when a publication is being
    written at that moment, and the caller keeps the value it read before (the audio thread does
    this, so a writer preempted mid-publication never holds it up).
*/
template <typename T> class Snapshot
{
    static_assert(std::is_trivially_copyable_v<T>, "a snapshot is copied as plain bytes");

public:
    explicit Snapshot(const T& initial = T {}) noexcept { publish(initial); }

    /** Publishes a new value. One writer thread at a time. */
    void publish(const T& value) noexcept
    {
        uint64_t words[numWords] = {};
        std::memcpy(words, &value, sizeof(T));
        const auto v = version.load(std::memory_order_relaxed);
        version.store(v + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (size_t i = 0; i < numWords; ++i)
            data[i].store(words[i], std::memory_order_relaxed);
        version.store(v + 2, std::memory_order_release);
    }

    /** Copies the last whole publication into `out`; false (and `out` untouched) when a
        publication was being written during every one of a few attempts. Any thread. */
    bool tryRead(T& out) const noexcept
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            const auto before = version.load(std::memory_order_acquire);
            if ((before & 1u) != 0)
                continue;
            uint64_t words[numWords];
            for (size_t i = 0; i < numWords; ++i)
                words[i] = data[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (version.load(std::memory_order_relaxed) == before)
            {
                std::memcpy(&out, words, sizeof(T));
                return true;
            }
        }
        return false;
    }

    /** The last whole publication, waiting out a publication being written. Not for the audio
        thread. */
    T read() const noexcept
    {
        T value;
        while (!tryRead(value))
        {
        }
        return value;
    }

private:
    static constexpr size_t numWords = (sizeof(T) + 7) / 8;
    std::atomic<uint32_t> version { 0 };
    std::array<std::atomic<uint64_t>, numWords> data {};
};

} // namespace kt
