/*
 * Forwards to an endpoint's non-public members, so tests can watch a stop from outside and trigger
 * one with either kind of rearming.
 */
#ifndef QELHALVEX_ENDPOINTS_ENDPOINT_INSPECTOR_H
#define QELHALVEX_ENDPOINTS_ENDPOINT_INSPECTOR_H

#include <cstdint>
#include <mutex>
#include <string>

#include "endpoints/stop_guard.h"
#include "platform/event.h"
#include "torvel/qel/halvex/endpoints.h"

namespace Torvel::Qel::Halvex::detail {

// Reads and drives the protected state of an endpoint from tests and tools
// inside the library's tree.
class EndpointInspector {
public:
    static std::string endpoint(INotificationBase& e)
    {
        // Stop() holds this mutex for its whole run, so the copy is taken before or after a
        // teardown, not during it.
        std::lock_guard<std::mutex> lock(e.stopGuard().teardownMutex());
        return e.endpoint;
    }
    static std::uint32_t communicationThread(INotificationBase& e) { return e.communicationThreadId.load(); }
    static bool isCommunicationThread(INotificationBase& e) { return e.isCommunicationThread(); }
    static bool isStopping(INotificationBase& e) { return e.isStopping(); }
    static void stop(INotificationBase& e, bool rearm) { e.Stop(rearm); }
    // A reference to the endpoint's own event: setting it here makes isStopping() true.
    static platform::SharedEvent& stopEvent(INotificationBase& e) { return e.stopEvent; }
    static platform::SharedEvent& waitDoneEvent(INotificationBase& e) { return e.waitDoneEvent; }
};

} // namespace Torvel::Qel::Halvex::detail

#endif
