#include "platform/event.h"

#include <atomic>
#include <mutex>
#include <new>

#include <windows.h>

namespace Torvel::Qel::Halvex::platform {

struct Event::Impl {
    HANDLE handle = nullptr;
    // The state, for IsSet without a kernel call: every exchange call tests
    // the stop event. Set and Reset change both under the mutex, so that the
    // two always agree.
    std::mutex change;
    std::atomic<bool> set { false };
};

Event::Event() : impl(new (std::nothrow) Impl)
{
    if (impl) {
        // Unnamed, default security, manual reset, initially non-signalled.
        impl->handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (impl->handle == nullptr)
            impl.reset();
    }
}

Event::~Event()
{
    if (impl && impl->handle != nullptr)
        (void)::CloseHandle(impl->handle);
}

bool Event::valid() const noexcept
{
    return impl != nullptr;
}

void Event::Set() noexcept
{
    if (!impl)
        return;
    std::lock_guard<std::mutex> lock(impl->change);
    impl->set.store(true, std::memory_order_release);
    (void)::SetEvent(impl->handle);
}

void Event::Reset() noexcept
{
    if (!impl)
        return;
    std::lock_guard<std::mutex> lock(impl->change);
    impl->set.store(false, std::memory_order_release);
    (void)::ResetEvent(impl->handle);
}

bool Event::IsSet() noexcept
{
    return impl && impl->set.load(std::memory_order_acquire);
}

bool Event::Wait(int timeoutMs) noexcept
{
    if (!impl)
        return false;
    const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    return ::WaitForSingleObject(impl->handle, limit) == WAIT_OBJECT_0;
}

} // namespace Torvel::Qel::Halvex::platform
