#ifndef QELHALVEX_PLATFORM_EVENT_H
#define QELHALVEX_PLATFORM_EVENT_H

#include <memory>

namespace Torvel::Qel::Halvex::platform {

// A manual-reset event that starts non-signalled. Every operation may be
// called from any thread. The owner closes the OS object once, in its
// destructor. When the OS refuses to create one, valid() is false, IsSet and
// Wait report not signalled, and Set and Reset do nothing.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool valid() const noexcept;
    void Set() noexcept;
    void Reset() noexcept;
    // Tests the signal without waiting.
    bool IsSet() noexcept;
    // Waits up to `timeoutMs` milliseconds (negative: forever); true when the
    // event was signalled in that time.
    bool Wait(int timeoutMs) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Events are shared by copies of an endpoint; a null pointer behaves like an
// event that could not be created.
using SharedEvent = std::shared_ptr<Event>;

SharedEvent MakeEvent();

// How many events are open in this process; lets tests see that every event
// is closed once.
int LiveEventCount() noexcept;

inline void SetEvent(const SharedEvent& e) noexcept
{
    if (e)
        e->Set();
}
inline void ResetEvent(const SharedEvent& e) noexcept
{
    if (e)
        e->Reset();
}
inline bool IsEventSet(const SharedEvent& e) noexcept
{
    return e && e->IsSet();
}
inline bool WaitEvent(const SharedEvent& e, int timeoutMs) noexcept
{
    return e && e->Wait(timeoutMs);
}

} // namespace Torvel::Qel::Halvex::platform

#endif
