#include "endpoints/stop_guard.h"

namespace Torvel::Qel::Halvex::detail {

bool StopGuard::enter(bool waiting)
{
    std::lock_guard<std::mutex> lock(gate);
    if (closed)
        return false;
    ++inside;
    if (waiting)
        ++waitsInside;
    return true;
}

void StopGuard::leave(bool waiting)
{
    {
        std::lock_guard<std::mutex> lock(gate);
        --inside;
        if (waiting)
            --waitsInside;
    }
    left.notify_all();
}

bool StopGuard::closeGate(const std::function<void()>& wake)
{
    std::unique_lock<std::mutex> lock(gate);
    closed = true;
    if (inside == 0)
        return false;
    const bool waitWasInside = waitsInside > 0;
    wake();
    left.wait(lock, [this] { return inside == 0; });
    return waitWasInside;
}

void StopGuard::openGate()
{
    std::lock_guard<std::mutex> lock(gate);
    closed = false;
}

} // namespace Torvel::Qel::Halvex::detail
