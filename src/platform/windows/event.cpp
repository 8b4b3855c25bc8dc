#include "platform/event.h"

#include <new>

#include <windows.h>

namespace Torvel::Qel::Halvex::platform {

struct Event::Impl {
    HANDLE handle = nullptr;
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
    if (impl)
        (void)::SetEvent(impl->handle);
}

void Event::Reset() noexcept
{
    if (impl)
        (void)::ResetEvent(impl->handle);
}

bool Event::IsSet() noexcept
{
    return impl && ::WaitForSingleObject(impl->handle, 0) == WAIT_OBJECT_0;
}

bool Event::Wait(int timeoutMs) noexcept
{
    if (!impl)
        return false;
    const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    return ::WaitForSingleObject(impl->handle, limit) == WAIT_OBJECT_0;
}

} // namespace Torvel::Qel::Halvex::platform
