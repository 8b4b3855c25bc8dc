#ifndef QELHALVEX_PLATFORM_PROCESS_H
#define QELHALVEX_PLATFORM_PROCESS_H

#include <cstdint>

namespace Torvel::Qel::Halvex::platform {

// The calling thread's id: the kernel thread id on Linux, GetCurrentThreadId
// on Windows. Never 0, which stands for "no thread".
std::uint32_t CurrentThreadId() noexcept;

// The operating system's id of the current process.
std::uint32_t CurrentProcessId() noexcept;

} // namespace Torvel::Qel::Halvex::platform

#endif
