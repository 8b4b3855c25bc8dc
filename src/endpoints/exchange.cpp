// The four exchange operations, shared by both roles.

#include "torvel/qel/halvex/endpoints.h"

#include <cstring>
#include <string_view>

#include "endpoints/handshake.h"
#include "endpoints/stop_guard.h"
#include "endpoints/timing.h"
#include "messages/envelope.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/uuid.h"

namespace Torvel::Qel::Halvex {

namespace {

constexpr int kStoppingErrorCode = 2;

Result stoppingResult()
{
    Result result;
    result.message.errorCode.errorCode = kStoppingErrorCode;
    return result;
}

// Sends `text` as one frame on the socket in use. True when sent; EAGAIN
// counts as sent. Errors of the messaging library are swallowed.
bool sendFrame(detail::StopGuard& guard, INotificationBase& endpoint, const std::string& text)
{
    try {
        zmq::message_t frame(text.size());
        if (!text.empty())
            std::memcpy(frame.data(), text.data(), text.size());
        detail::SocketUse use(guard);
        if (!use)
            return false;
        (void)endpoint.GetSocket().send(frame, zmq::send_flags::none);
        return true;
    } catch (const zmq::error_t&) {
        return false;
    }
}

} // namespace

std::string INotificationBase::Send(Notification& notification)
{
    if (!isCommunicationThread() || isStopping())
        return std::string();

    // The envelope of a Result that carries the notification under a new
    // guid, written without copying the notification into one.
    std::string guid = platform::NewUuid();
    if (!sendFrame(stopGuard(), *this, SerializeRequest(guid, notification)))
        guid.clear();
    return guid;
}

void INotificationBase::SendResult(Result& result)
{
    if (!isCommunicationThread() || isStopping())
        return;
    const std::string text = SerializeResult(result);
    (void)sendFrame(stopGuard(), *this, text);
}

Result INotificationBase::WaitForMessage(int timeoutMs)
{
    if (!isCommunicationThread())
        return Result();
    if (isStopping())
        return stoppingResult();

    detail::StopGuard& guard = stopGuard();
    zmq::message_t frame;
    platform::ResetEvent(waitDoneEvent);
    const bool limited = timeoutMs != detail::Timing::kNoLimit;
    const std::int64_t start = limited ? platform::MonotonicMilliseconds() : 0;
    const int slice = detail::timing().pollSliceMs;

    // Every way out of the loop signals waitDoneEvent.
    auto giveUp = [this] {
        platform::SetEvent(waitDoneEvent);
        return Result();
    };

    // Built at the first slice from the socket then in use.
    zmq::pollitem_t item { nullptr, 0, ZMQ_POLLIN, 0 };
    for (;;) {
        {
            detail::SocketUse use(guard);
            if (!use)
                return giveUp();
            if (item.socket == nullptr) {
                item.socket = GetSocket().handle();
                // A closed socket (a client whose handshake failed) has no
                // handle, and a null socket would make the poll watch file
                // descriptor 0 instead.
                if (item.socket == nullptr)
                    return giveUp();
            }
            item.revents = 0;
            try {
                (void)zmq::poll(&item, 1, std::chrono::milliseconds(slice));
            } catch (const zmq::error_t&) {
                return giveUp();
            }
        }
        if (isStopping())
            return giveUp();
        if ((item.revents & ZMQ_POLLIN) != 0) {
            detail::SocketUse use(guard);
            if (!use)
                return giveUp();
            try {
                // An empty optional is EAGAIN: the frame stays empty.
                (void)GetSocket().recv(frame, zmq::recv_flags::none);
            } catch (const zmq::error_t&) {
                return giveUp();
            }
            break;
        }
        if (!limited)
            continue;
        if (platform::MonotonicMilliseconds() - start > timeoutMs)
            break;
    }

    platform::SetEvent(waitDoneEvent);
    return DeserializeResult(std::string_view(static_cast<const char*>(frame.data()), frame.size()));
}

Result INotificationBase::SendAndWait(Notification& notification)
{
    if (!isCommunicationThread())
        return Result();
    if (isStopping())
        return stoppingResult();

    const std::string guid = Send(notification);
    const int limit = notification.command == detail::kHandshakeCommand
        ? detail::timing().handshakeLimitMs.load()
        : detail::timing().requestLimitMs.load();
    Result reply = WaitForMessage(limit);
    if (reply.message.guid == guid)
        return reply;
    return Result();
}

} // namespace Torvel::Qel::Halvex
