/*
 * Gives the Windows ids of the calling thread and of the running process as plain 32-bit numbers.
 */
#include "platform/process.h"

#include <windows.h>

namespace Torvel::Qel::Halvex::platform {

std::uint32_t CurrentThreadId() noexcept
{
    return static_cast<std::uint32_t>(::GetCurrentThreadId());
}

std::uint32_t CurrentProcessId() noexcept
{
    return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

} // namespace Torvel::Qel::Halvex::platform
