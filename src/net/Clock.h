#pragma once

#include <cstdint>

namespace kt
{

/** The program's monotonic clock in microseconds. It never jumps with wall-clock changes and
    is safe to call from any thread, the audio thread included (no allocation, no lock). */
int64_t nowUs() noexcept;

} // namespace kt
