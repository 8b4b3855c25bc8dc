#include "platform/clock.h"

#include <windows.h>

namespace Torvel::Qel::Halvex::platform {

std::int64_t MonotonicMilliseconds() noexcept
{
    return static_cast<std::int64_t>(::GetTickCount64());
}

} // namespace Torvel::Qel::Halvex::platform
