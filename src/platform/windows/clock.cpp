#include "platform/clock.h"

#include <windows.h>

namespace Torvel::Qel::Halvex::platform {

// The performance counter, not GetTickCount64: the tick count moves in steps
// of the timer interrupt (10 to 16 ms), too coarse for whole milliseconds.
std::int64_t MonotonicMilliseconds() noexcept
{
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    const std::int64_t ticks = now.QuadPart;
    // Split so that the product cannot overflow.
    return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

} // namespace Torvel::Qel::Halvex::platform
