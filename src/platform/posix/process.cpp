#include "platform/process.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Torvel::Qel::Halvex::platform {
namespace {

// gettid is a real system call (no vDSO) and every exchange call asks for
// the id, so each thread keeps its own. A forked child's thread has a new
// id: the fork handler drops the copy the child inherited.
thread_local std::uint32_t cachedThreadId = 0;

void ForgetThreadIdAfterFork() noexcept
{
    cachedThreadId = 0;
}

[[maybe_unused]] const bool forkHandlerInstalled
    = ::pthread_atfork(nullptr, nullptr, ForgetThreadIdAfterFork) == 0;

} // namespace

std::uint32_t CurrentThreadId() noexcept
{
    if (cachedThreadId == 0)
        cachedThreadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return cachedThreadId;
}

std::uint32_t CurrentProcessId() noexcept
{
    return static_cast<std::uint32_t>(::getpid());
}

} // namespace Torvel::Qel::Halvex::platform
