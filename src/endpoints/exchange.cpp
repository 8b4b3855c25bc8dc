// The four exchange operations, shared by both roles.

#include "torvel/qel/halvex/endpoints.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "endpoints/envelope_frame.h"
#include "endpoints/handshake.h"
#include "endpoints/last_error.h"
#include "endpoints/socket_call.h"
#include "endpoints/stop_guard.h"
#include "endpoints/timing.h"
#include "messages/envelope.h"
#include "messages/envelope_problem.h"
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

// The reason for a send the messaging library refused. A socket in the wrong
// state is the usual case: a server with no request to answer, or a client
// whose last request still waits for its reply.
void recordSendFailure(zmq::socket_t& socket, const zmq::error_t& error) noexcept
{
    // Only a Stop() terminates the context under a send.
    if (error.num() == ETERM) {
        detail::RecordStopped();
        return;
    }
    if (error.num() == EFSM) {
        int type = -1;
        try {
            type = socket.get(zmq::sockopt::type);
        } catch (const zmq::error_t&) { }
        if (type == ZMQ_REP) {
            detail::RecordFailure(FailureReason::SendFailed,
                { "nothing to answer: no request has been received since the last answer" });
            return;
        }
        if (type == ZMQ_REQ) {
            detail::RecordFailure(FailureReason::SendFailed,
                { "send: the last request still waits for its reply (a request that timed out "
                  "leaves the socket waiting)" });
            return;
        }
    }
    detail::RecordFailure(FailureReason::SendFailed, { "send: ", error.what() });
}

// Sends `envelope` as one frame on the socket in use, written straight into
// the frame. True when sent; EAGAIN counts as sent. Errors of the messaging
// library are swallowed; the reason is recorded.
bool sendFrame(detail::StopGuard& guard, INotificationBase& endpoint, const EnvelopeText& envelope)
{
    zmq::message_t frame;
    try {
        frame = detail::EnvelopeFrame(envelope);
    } catch (const zmq::error_t& error) {
        detail::RecordFailure(FailureReason::SendFailed, { "send: ", error.what() });
        return false;
    }
    return static_cast<bool>(detail::callSocket(
        guard, [&] { (void)endpoint.GetSocket().send(frame, zmq::send_flags::none); },
        [&](const zmq::error_t& error) { recordSendFailure(endpoint.GetSocket(), error); }));
}

// The reason for a frame that arrived: none for an envelope, else what the
// reader makes of it. Only a Result that no sender would make (no guid, or
// the reader's "InvalidJson") is looked at again.
void recordReceived(std::string_view text, const Result& result)
{
    const bool suspect
        = result.message.guid.empty() || (!result.isSuccess && result.message.response.data == "InvalidJson");
    if (suspect) {
        const std::string problem = EnvelopeProblem(text);
        if (!problem.empty()) {
            detail::RecordFailure(FailureReason::UnreadableMessage, { "unreadable message: ", problem });
            return;
        }
    }
    detail::ClearFailure();
}

} // namespace

std::string INotificationBase::Send(Notification& notification)
{
    if (!isCommunicationThread()) {
        detail::RecordWrongThread();
        return std::string();
    }
    if (isStopping()) {
        detail::RecordStopped();
        return std::string();
    }

    // The envelope of a Result that carries the notification under a new
    // guid, written without copying the notification into one.
    std::string guid = platform::NewUuid();
    if (sendFrame(stopGuard(), *this, EnvelopeText(guid, notification)))
        detail::ClearFailure();
    else
        guid.clear();
    return guid;
}

void INotificationBase::SendResult(Result& result)
{
    if (!isCommunicationThread()) {
        detail::RecordWrongThread();
        return;
    }
    if (isStopping()) {
        detail::RecordStopped();
        return;
    }
    if (sendFrame(stopGuard(), *this, EnvelopeText(result)))
        detail::ClearFailure();
}

Result INotificationBase::WaitForMessage(int timeoutMs)
{
    if (!isCommunicationThread()) {
        detail::RecordWrongThread();
        return Result();
    }
    if (isStopping()) {
        detail::RecordStopped();
        return stoppingResult();
    }

    detail::StopGuard& guard = stopGuard();
    zmq::message_t frame;
    platform::ResetEvent(waitDoneEvent);
    const bool limited = timeoutMs != detail::Timing::kNoLimit;
    const std::int64_t start = platform::MonotonicMilliseconds();
    // When the slice in progress began: the end of the one before.
    std::int64_t sliceStart = start;
    const int slice = detail::timing().pollSliceMs;

    // Every way out of the loop signals waitDoneEvent.
    auto giveUp = [this] {
        platform::SetEvent(waitDoneEvent);
        return Result();
    };

    auto stopped = [&giveUp] {
        detail::RecordStopped();
        return giveUp();
    };
    // A Stop() wakes the wait by terminating the context: that failure is the
    // stop.
    auto failed = [this, &giveUp](const char* step, const char* what) {
        if (isStopping())
            detail::RecordStopped();
        else
            detail::RecordFailure(FailureReason::ReceiveFailed, { step, what });
        return giveUp();
    };

    // Built at the first slice from the socket then in use.
    zmq::pollitem_t item { nullptr, 0, ZMQ_POLLIN, 0 };
    bool received = false;
    for (;;) {
        bool closed = false;
        const detail::SocketCall polled = detail::callSocket(guard, [&] {
            if (item.socket == nullptr) {
                item.socket = GetSocket().handle();
                // A closed socket (a client whose handshake failed) has no
                // handle, and a null socket would make the poll watch file
                // descriptor 0 instead.
                closed = item.socket == nullptr;
                if (closed)
                    return;
            }
            // A poll may end before its timeout with nothing to read: on
            // Windows, libzmq times it by the tick count, which moves in steps
            // of 10 to 16 ms. The slice is made whole by this library's clock.
            const std::int64_t sliceEnd = sliceStart + slice;
            for (std::int64_t left = slice;;) {
                item.revents = 0;
                (void)zmq::poll(&item, 1, std::chrono::milliseconds(left));
                if ((item.revents & ZMQ_POLLIN) != 0 || isStopping())
                    return;
                const std::int64_t now = platform::MonotonicMilliseconds();
                left = sliceEnd - now;
                if (left <= 0) {
                    sliceStart = now;
                    return;
                }
            }
        });
        if (polled.stopping())
            return giveUp();
        if (closed)
            return failed("poll: ", "the socket is closed (a client whose handshake failed has none)");
        if (!polled)
            return failed("poll: ", polled.what());
        if (isStopping())
            return stopped();
        if ((item.revents & ZMQ_POLLIN) != 0) {
            // An empty optional is EAGAIN: the frame stays empty.
            const detail::SocketCall receive = detail::callSocket(
                guard, [&] { received = GetSocket().recv(frame, zmq::recv_flags::none).has_value(); });
            if (receive.stopping())
                return giveUp();
            if (!receive)
                return failed("receive: ", receive.what());
            break;
        }
        // An empty slice: sliceStart is its end.
        if (limited && sliceStart - start > timeoutMs)
            break;
    }

    platform::SetEvent(waitDoneEvent);
    const std::string_view text(static_cast<const char*>(frame.data()), frame.size());
    Result result = detail::ReadEnvelopeFrame(frame);
    if (received)
        recordReceived(text, result);
    else if ((item.revents & ZMQ_POLLIN) != 0)
        detail::RecordFailure(FailureReason::ReceiveFailed, { "receive: no message after all (EAGAIN)" });
    else
        detail::RecordFailure(
            FailureReason::TimedOut, { "timed out after ", detail::DecimalText(timeoutMs), " ms" });
    return result;
}

Result INotificationBase::SendAndWait(Notification& notification)
{
    if (!isCommunicationThread()) {
        detail::RecordWrongThread();
        return Result();
    }
    if (isStopping()) {
        detail::RecordStopped();
        return stoppingResult();
    }

    const std::string guid = Send(notification);
    // A failed send is the reason whatever the wait then brings.
    std::optional<detail::SavedFailure> sendFailure;
    if (LastErrorReason() != FailureReason::None)
        sendFailure.emplace();
    const int limit = notification.command == detail::kHandshakeCommand
        ? detail::timing().handshakeLimitMs.load()
        : detail::timing().requestLimitMs.load();
    Result reply = WaitForMessage(limit);
    const bool matched = reply.message.guid == guid;
    if (sendFailure) {
        const detail::SavedFailure waited;
        if (waited.reason != FailureReason::None)
            detail::RecordFailure(FailureReason::SendFailed, { sendFailure->text, "; then ", waited.text });
        else
            detail::RecordFailure(FailureReason::SendFailed,
                { sendFailure->text, "; then a reply carried guid \"", reply.message.guid, "\"" });
    } else if (!matched && LastErrorReason() == FailureReason::None) {
        detail::RecordFailure(
            FailureReason::ForeignReply, { "reply carried guid ", reply.message.guid, ", expected ", guid });
    }
    if (matched)
        return reply;
    return Result();
}

} // namespace Torvel::Qel::Halvex
