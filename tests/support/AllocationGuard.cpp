/*
 * Counts heap allocations and frees made on threads marked as audio threads, while at least one
 * AllocationGuard exists. AudioThreadScope sets a thread-local flag for its own lifetime.
 * Allocator hooks call noteAllocation: sanitizer malloc/free hooks in sanitizer builds, otherwise
 * replacements of the malloc family that forward to glibc's __libc_ functions. noteAllocation
 * counts only when the flag is set and a guard is armed. It keeps the size and backtrace of the
 * first such call for describe(). The counters are process-wide, and each new guard resets them.
 */
#include "AllocationGuard.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <malloc.h>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KT_GUARD_USES_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KT_GUARD_USES_SANITIZER_HOOKS 1
#endif
#endif

namespace kt::test
{
namespace
{
// Number of live guards; at zero the hooks count nothing.
std::atomic<int> armedGuards { 0 };
std::atomic<int64_t> violationCount { 0 };
thread_local bool onAudioThread = false;
// Set while a call is being recorded, so allocations made by backtrace itself are not counted
// again.
thread_local bool insideHook = false;

constexpr int maxFrames = 48;
// Only the first violation is recorded; the compare-exchange lets exactly one thread write the
// first* fields.
std::atomic<bool> firstRecorded { false };
void* firstFrames[maxFrames];
int firstFrameCount = 0;
size_t firstSize = 0;
bool firstWasFree = false;

void noteAllocation(size_t size, bool isFree) noexcept
{
    // The flag and armed checks come first, so calls off the audio thread cost only two loads.
    if (!onAudioThread || insideHook || armedGuards.load(std::memory_order_relaxed) == 0)
        return;
    insideHook = true;
    violationCount.fetch_add(1);
    bool expected = false;
    if (firstRecorded.compare_exchange_strong(expected, true))
    {
        firstSize = size;
        firstWasFree = isFree;
        firstFrameCount = ::backtrace(firstFrames, maxFrames);
    }
    insideHook = false;
}
} // namespace

AllocationGuard::AllocationGuard()
{
    // backtrace() loads its unwinder on first use, which allocates: do that here, not on the
    // audio thread.
    void* frames[2];
    ::backtrace(frames, 2);
    // Counters are shared, so a new guard discards counts left by earlier ones.
    violationCount = 0;
    firstRecorded = false;
    ++armedGuards;
}

AllocationGuard::~AllocationGuard()
{
    --armedGuards;
}

int64_t AllocationGuard::violations() const noexcept
{
    return violationCount.load();
}

std::string AllocationGuard::describe() const
{
    // Read without ordering; describe is meant for after the audio thread has stopped.
    if (!firstRecorded)
        return "no allocation on the audio thread";
    std::ostringstream out;
    out << "first on the audio thread: " << (firstWasFree ? "free" : "allocation of ")
        << (firstWasFree ? std::string() : std::to_string(firstSize) + " bytes") << "\n";
    // backtrace_symbols returns one malloc'd block holding all the strings, released by the single
    // free below.
    if (char** symbols = ::backtrace_symbols(firstFrames, firstFrameCount))
    {
        for (int i = 0; i < firstFrameCount; ++i)
            out << "    " << symbols[i] << "\n";
        std::free(symbols);
    }
    return out.str();
}

// Saves the thread's current flag so nested scopes restore it rather than clearing it.
AudioThreadScope::AudioThreadScope() noexcept : previous(onAudioThread)
{
    onAudioThread = true;
}

AudioThreadScope::~AudioThreadScope() noexcept
{
    onAudioThread = previous;
}

} // namespace kt::test

#if KT_GUARD_USES_SANITIZER_HOOKS

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace
{
void mallocHook(const volatile void*, size_t size)
{
    kt::test::noteAllocation(size, false);
}
void freeHook(const volatile void* ptr)
{
    // Freeing null releases nothing and is not counted.
    if (ptr != nullptr)
        kt::test::noteAllocation(0, true);
}
// Runs at static initialization, so the hooks are in place before any test starts.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&mallocHook, &freeHook);
} // namespace

#else

// The plain build replaces the C allocator's entry points; operator new and delete go through
// them, so C++ allocations are seen too.
extern "C"
{
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* __libc_memalign(size_t, size_t);
    void __libc_free(void*);

    void* malloc(size_t size)
    {
        kt::test::noteAllocation(size, false);
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        kt::test::noteAllocation(count * size, false);
        return __libc_calloc(count, size);
    }

    void* realloc(void* ptr, size_t size)
    {
        kt::test::noteAllocation(size, false);
        return __libc_realloc(ptr, size);
    }

    void free(void* ptr)
    {
        if (ptr != nullptr)
            kt::test::noteAllocation(0, true);
        __libc_free(ptr);
    }

    void* memalign(size_t alignment, size_t size)
    {
        kt::test::noteAllocation(size, false);
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(size_t alignment, size_t size)
    {
        kt::test::noteAllocation(size, false);
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** result, size_t alignment, size_t size)
    {
        kt::test::noteAllocation(size, false);
        // The alignment must be a power of two and a multiple of sizeof(void*). For example, 24 is
        // a multiple of 8, but 24 & 23 = 16, so the call returns EINVAL. The request is counted
        // before this check.
        if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }
}

#endif
