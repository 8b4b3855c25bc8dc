#include "torvel/qel/halvex/endpoints.h"

#include "endpoints/stop_guard.h"
#include "endpoints/timing.h"
#include "platform/event.h"
#include "platform/process.h"

namespace Torvel::Qel::Halvex {

INotificationBase::INotificationBase()
    : communicationThreadId(0),
      stopEvent(platform::MakeEvent()),
      waitDoneEvent(platform::MakeEvent()),
      guard(new detail::StopGuard)
{ }

INotificationBase::INotificationBase(const INotificationBase& other)
    : endpoint(other.endpoint),
      communicationThreadId(other.communicationThreadId.load()),
      stopEvent(other.stopEvent),
      waitDoneEvent(other.waitDoneEvent),
      guard(new detail::StopGuard)
{ }

INotificationBase& INotificationBase::operator=(const INotificationBase& other)
{
    if (this != &other) {
        endpoint = other.endpoint;
        communicationThreadId = other.communicationThreadId.load();
        stopEvent = other.stopEvent;
        waitDoneEvent = other.waitDoneEvent;
    }
    return *this;
}

// The events go with the last copy that refers to them; sockets and contexts
// are closed by the concrete endpoints' members.
INotificationBase::~INotificationBase() = default;

bool INotificationBase::isCommunicationThread()
{
    return platform::CurrentThreadId() == communicationThreadId.load();
}

bool INotificationBase::isStopping()
{
    return platform::IsEventSet(stopEvent);
}

detail::StopGuard& INotificationBase::stopGuard()
{
    return *guard;
}

void INotificationBase::Stop()
{
    Stop(false);
}

void INotificationBase::Stop(bool rearm)
{
    detail::StopGuard& g = *guard;
    std::lock_guard<std::mutex> teardown(g.teardownMutex());

    platform::SetEvent(stopEvent);
    // A communication thread blocked on the socket is woken at once rather
    // than at the end of its poll slice, and has left before anything closes.
    // Only a wait that was inside is waited for: after a Start that failed,
    // or with no wait running, nothing would set waitDoneEvent.
    if (g.closeGate([this] { GetContext().shutdown(); }))
        (void)platform::WaitEvent(waitDoneEvent, detail::timing().stopWaitMs);

    // Nothing is inside the gate now. close() does nothing on a closed
    // socket or context, and neither close raises.
    try {
        GetSocket().disconnect(endpoint);
    } catch (const zmq::error_t&) { }
    GetSocket().close();
    GetContext().close();

    if (!rearm) {
        g.stoppedForGood = true;
    } else if (!g.stoppedForGood) {
        // A final Stop() that came first stays final.
        platform::ResetEvent(stopEvent);
        g.openGate();
    }
}

INotificationClient::INotificationClient() = default;
INotificationClient::INotificationClient(const INotificationClient& other) = default;
INotificationClient::INotificationClient(INotificationClient&& other) : INotificationBase(other) { }
INotificationClient::~INotificationClient() = default;
INotificationClient& INotificationClient::operator=(const INotificationClient& other) = default;
INotificationClient& INotificationClient::operator=(INotificationClient&& other)
{
    INotificationBase::operator=(other);
    return *this;
}

INotificationServer::INotificationServer() = default;
INotificationServer::INotificationServer(const INotificationServer& other) = default;
INotificationServer::INotificationServer(INotificationServer&& other) : INotificationBase(other) { }
INotificationServer::~INotificationServer() = default;
INotificationServer& INotificationServer::operator=(const INotificationServer& other) = default;
INotificationServer& INotificationServer::operator=(INotificationServer&& other)
{
    INotificationBase::operator=(other);
    return *this;
}

} // namespace Torvel::Qel::Halvex
