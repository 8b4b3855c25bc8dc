#include "endpoints/stop_guard.h"

namespace Torvel::Qel::Halvex::detail {

bool StopGuard::enter()
{
    std::lock_guard<std::mutex> lock(gate);
    if (closed)
        return false;
    inside = true;
    return true;
}

void StopGuard::leave()
{
    {
        std::lock_guard<std::mutex> lock(gate);
        inside = false;
    }
    left.notify_all();
}

void StopGuard::closeGate(const std::function<void()>& wake)
{
    std::unique_lock<std::mutex> lock(gate);
    closed = true;
    if (!inside)
        return;
    wake();
    left.wait(lock, [this] { return !inside; });
}

void StopGuard::openGate()
{
    std::lock_guard<std::mutex> lock(gate);
    closed = false;
}

} // namespace Torvel::Qel::Halvex::detail
