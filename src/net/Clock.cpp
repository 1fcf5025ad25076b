/*
 * Reads steady_clock and truncates its time since epoch to whole microseconds.
 */
#include "net/Clock.h"

#include <chrono>

namespace kt
{

int64_t nowUs() noexcept
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace kt
