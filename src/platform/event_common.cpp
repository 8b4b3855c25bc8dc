// The parts of events that do not depend on the platform.

#include "platform/event.h"

#include <atomic>

namespace Torvel::Qel::Halvex::platform {

namespace {
std::atomic<int> liveEvents { 0 };
} // namespace

SharedEvent MakeEvent()
{
    std::unique_ptr<Event> event(new Event);
    const bool open = event->valid();
    if (open)
        ++liveEvents;
    return SharedEvent(event.release(), [open](Event* e) {
        delete e;
        if (open)
            --liveEvents;
    });
}

int LiveEventCount() noexcept
{
    return liveEvents.load();
}

} // namespace Torvel::Qel::Halvex::platform
