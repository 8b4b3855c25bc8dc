#include "endpoints/stop_guard.h"

namespace Torvel::Qel::Halvex::detail {

bool StopGuard::enter()
{
    std::lock_guard<std::mutex> lock(gate);
    if (closed)
        return false;
    ++inside;
    return true;
}

void StopGuard::leave()
{
    {
        std::lock_guard<std::mutex> lock(gate);
        --inside;
    }
    left.notify_all();
}

void StopGuard::closeGate(const std::function<void()>& wake)
{
    std::unique_lock<std::mutex> lock(gate);
    closed = true;
    if (inside == 0)
        return;
    wake();
    left.wait(lock, [this] { return inside == 0; });
}

void StopGuard::openGate()
{
    std::lock_guard<std::mutex> lock(gate);
    closed = false;
}

} // namespace Torvel::Qel::Halvex::detail
