#ifndef QELHALVEX_PLATFORM_CLOCK_H
#define QELHALVEX_PLATFORM_CLOCK_H

#include <cstdint>

namespace Torvel::Qel::Halvex::platform {

// Milliseconds on a monotonic clock with an arbitrary origin.
std::int64_t MonotonicMilliseconds() noexcept;

} // namespace Torvel::Qel::Halvex::platform

#endif
