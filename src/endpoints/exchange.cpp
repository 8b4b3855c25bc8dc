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

// What the receive loop of a wait came to; an error of the messaging
// library is raised instead.
enum class Waited { received, timedOut, stopping, closed };

// The socket's receive time-out, set for each slice of a wait. The value the
// socket had before, the host's, is set again on every way out.
class SliceTimeout {
public:
    explicit SliceTimeout(zmq::socket_t& socket)
        : socket(socket), before(socket.get(zmq::sockopt::rcvtimeo)), current(before)
    { }
    ~SliceTimeout()
    {
        // Fails only once a Stop() has terminated the context; the socket is
        // closed next.
        if (current != before)
            (void)zmq_setsockopt(socket.handle(), ZMQ_RCVTIMEO, &before, sizeof before);
    }
    SliceTimeout(const SliceTimeout&) = delete;
    SliceTimeout& operator=(const SliceTimeout&) = delete;

    void set(int ms)
    {
        if (ms != current) {
            socket.set(zmq::sockopt::rcvtimeo, ms);
            current = ms;
        }
    }

private:
    zmq::socket_t& socket;
    const int before;
    int current;
};

// Inside the gate: receives one frame on the endpoint's socket in slices of
// Timing::pollSliceMs until `timeoutMs` has passed at the end of a whole
// empty slice (-1: never) or `stopEvent` is seen after one. A receive with a time-out per
// slice makes the system calls of a plain blocking receive; a poll first
// would add four.
Waited receiveWithin(
    INotificationBase& endpoint, const platform::SharedEvent& stopEvent, zmq::message_t& frame, int timeoutMs)
{
    zmq::socket_t& socket = endpoint.GetSocket();
    // A closed socket (a client whose handshake failed) has no handle.
    if (socket.handle() == nullptr)
        return Waited::closed;
    const bool limited = timeoutMs != detail::Timing::kNoLimit;
    const int slice = detail::timing().pollSliceMs;
    const std::int64_t start = platform::MonotonicMilliseconds();
    std::int64_t sliceEnd = start + slice;
    SliceTimeout timeout(socket);
    // A socket whose state allows no receive (a reply socket that owes an
    // answer, a request socket with no request out) refuses one at once;
    // its wait is then polled out, slice by slice, as a host expects.
    bool polling = false;
    for (int left = slice;;) {
        int error = EAGAIN;
        if (!polling) {
            timeout.set(left);
            if (zmq_msg_recv(frame.handle(), socket.handle(), 0) >= 0)
                return Waited::received;
            error = zmq_errno();
            if (error == EFSM) {
                polling = true;
                continue;
            }
        } else {
            zmq_pollitem_t item { socket.handle(), 0, ZMQ_POLLIN, 0 };
            const int ready = zmq_poll(&item, 1, left);
            if (ready > 0 && (item.revents & ZMQ_POLLIN) != 0) {
                // Readable after all: a refusal now is a failure.
                if (zmq_msg_recv(frame.handle(), socket.handle(), ZMQ_DONTWAIT) >= 0)
                    return Waited::received;
                error = zmq_errno();
                if (error == EFSM)
                    throw zmq::error_t();
            } else if (ready < 0) {
                error = zmq_errno();
            }
        }
        // A signal goes on with the slice. A receive or poll may also end
        // before its time-out: on Windows, libzmq times them by the tick
        // count, which moves in steps of 10 to 16 ms. The slice is made whole
        // by this library's clock.
        if (error != EAGAIN && error != EINTR)
            throw zmq::error_t();
        if (platform::IsEventSet(stopEvent))
            return Waited::stopping;
        const std::int64_t now = platform::MonotonicMilliseconds();
        if (now < sliceEnd) {
            left = static_cast<int>(sliceEnd - now);
            continue;
        }
        // An empty slice, ended now.
        if (limited && now - start > timeoutMs)
            return Waited::timedOut;
        sliceEnd = now + slice;
        left = slice;
    }
}

// The Result a received frame holds, and the reason it leaves.
Result readReceived(const zmq::message_t& frame)
{
    Result result = detail::ReadEnvelopeFrame(frame);
    recordReceived(std::string_view(static_cast<const char*>(frame.data()), frame.size()), result);
    return result;
}

// SendAndWait past its entry tests: the request, then the reply with its guid.
Result requestAndReply(INotificationBase& endpoint, Notification& notification)
{
    const std::string guid = endpoint.Send(notification);
    // A failed send is the reason whatever the wait then brings.
    std::optional<detail::SavedFailure> sendFailure;
    if (LastErrorReason() != FailureReason::None)
        sendFailure.emplace();
    const int limit = notification.command == detail::kHandshakeCommand
        ? detail::timing().handshakeLimitMs.load()
        : detail::timing().requestLimitMs.load();
    Result reply = endpoint.WaitForMessage(limit);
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
    // One Result, returned in place.
    if (!matched)
        reply = Result();
    return reply;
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

    zmq::message_t frame;
    Waited waited = Waited::timedOut;
    platform::ResetEvent(waitDoneEvent);
    // The whole loop is one call inside the gate: a Stop() wakes the receive
    // by terminating the context, and that failure is the stop.
    const detail::SocketCall call = detail::callSocket(
        stopGuard(), [&] { waited = receiveWithin(*this, stopEvent, frame, timeoutMs); },
        [](const zmq::error_t&) {}, true);
    platform::SetEvent(waitDoneEvent);

    if (call.stopping())
        return Result();
    if (!call) {
        if (isStopping())
            detail::RecordStopped();
        else
            detail::RecordFailure(FailureReason::ReceiveFailed, { "receive: ", call.what() });
        return Result();
    }
    switch (waited) {
    case Waited::received:
        break;
    case Waited::timedOut:
        detail::RecordFailure(
            FailureReason::TimedOut, { "timed out after ", detail::DecimalText(timeoutMs), " ms" });
        return Result();
    case Waited::stopping:
        detail::RecordStopped();
        return Result();
    case Waited::closed:
        detail::RecordFailure(FailureReason::ReceiveFailed,
            { "poll: the socket is closed (a client whose handshake failed has none)" });
        return Result();
    }
    // A frame that came as a Stop began is dropped, as one that comes later.
    if (isStopping()) {
        detail::RecordStopped();
        return Result();
    }
    return readReceived(frame);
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
    return requestAndReply(*this, notification);
}

} // namespace Torvel::Qel::Halvex
