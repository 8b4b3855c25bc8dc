#include "platform/process.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Torvel::Qel::Halvex::platform {

std::uint32_t CurrentThreadId() noexcept
{
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

std::uint32_t CurrentProcessId() noexcept
{
    return static_cast<std::uint32_t>(::getpid());
}

} // namespace Torvel::Qel::Halvex::platform
