/*
 * Builds a manual-reset event from a mutex, a condition variable and two copies of the flag. Set
 * and Reset change both copies under the mutex, Wait sleeps on the plain one, and IsSet reads only
 * the atomic.
 */
#include "platform/event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace Torvel::Qel::Halvex::platform {

struct Event::Impl {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
    // `signalled`, written under the mutex, read by IsSet without it: every
    // exchange call tests the stop event.
    std::atomic<bool> set { false };
};

// A failed allocation leaves `impl` null, which the other operations test first.
Event::Event() : impl(new (std::nothrow) Impl) { }

Event::~Event() = default;

bool Event::valid() const noexcept
{
    return impl != nullptr;
}

void Event::Set() noexcept
{
    if (!impl)
        return;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->signalled = true;
        impl->set.store(true, std::memory_order_release);
    }
    // Notified after the mutex is released, so a woken waiter need not block on it again.
    impl->changed.notify_all();
}

void Event::Reset() noexcept
{
    if (!impl)
        return;
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->signalled = false;
    impl->set.store(false, std::memory_order_release);
}

bool Event::IsSet() noexcept
{
    return impl && impl->set.load(std::memory_order_acquire);
}

bool Event::Wait(int timeoutMs) noexcept
{
    if (!impl)
        return false;
    std::unique_lock<std::mutex> lock(impl->mutex);
    if (timeoutMs < 0) {
        // The predicate is tested before sleeping and after each wake-up, so an event already set
        // returns at once.
        impl->changed.wait(lock, [this] { return impl->signalled; });
        return true;
    }
    return impl->changed.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [this] { return impl->signalled; });
}

} // namespace Torvel::Qel::Halvex::platform
