/*
 * Counts socket calls in and out of a gate that a stop closes, so that closeGate returns only once
 * the last call inside has left.
 */
#include "endpoints/stop_guard.h"

namespace Torvel::Qel::Halvex::detail {

bool StopGuard::enter(bool waiting)
{
    if (waiting)
        waitsInside.fetch_add(1);
    inside.fetch_add(1);
    if (!closed.load())
        return true;
    // Undoes the count taken above; a closeGate that saw it may be waiting for this notice.
    leave(waiting);
    return false;
}

void StopGuard::leave(bool waiting)
{
    if (waiting)
        waitsInside.fetch_sub(1);
    if (inside.fetch_sub(1) == 1 && closed.load()) {
        // Under the mutex, so that a closeGate between its test and its wait
        // cannot miss the notice.
        std::lock_guard<std::mutex> lock(gate);
        left.notify_all();
    }
}

bool StopGuard::closeGate(const std::function<void()>& wake)
{
    std::unique_lock<std::mutex> lock(gate);
    closed.store(true);
    if (inside.load() == 0)
        return false;
    // Read before the wake, since a woken wait counts itself out.
    const bool waitWasInside = waitsInside.load() > 0;
    wake();
    left.wait(lock, [this] { return inside.load() == 0; });
    return waitWasInside;
}

void StopGuard::openGate()
{
    std::lock_guard<std::mutex> lock(gate);
    closed.store(false);
}

} // namespace Torvel::Qel::Halvex::detail
