#ifndef QELHALVEX_ENDPOINTS_SOCKET_CALL_H
#define QELHALVEX_ENDPOINTS_SOCKET_CALL_H

#include <utility>

#include <zmq.hpp>

#include "endpoints/last_error.h"
#include "endpoints/stop_guard.h"

namespace Torvel::Qel::Halvex::detail {

// What a socket call made through callSocket came to.
struct SocketCall {
    enum class Outcome {
        done,
        // The gate was closed: a Stop has begun. The call was not made, and
        // the Stopped reason is recorded.
        stopping,
        // The messaging library raised zmq::error_t; `error` is its errno.
        failed,
    };

    Outcome outcome = Outcome::done;
    int error = 0;

    explicit operator bool() const noexcept { return outcome == Outcome::done; }
    bool stopping() const noexcept { return outcome == Outcome::stopping; }
    // The messaging library's text for `error`, as zmq::error_t::what() gives it.
    const char* what() const noexcept { return zmq_strerror(error); }
};

// Communication thread: makes one socket call (poll, receive, send, bind,
// connect) inside the stop gate, so that no Stop closes the socket or its
// context under it, and turns the messaging library's error into an outcome.
// `onError` gets that error while the call is still inside the gate, so it
// may read the socket. `waiting` marks the receive loop of a WaitForMessage.
template<class Call, class OnError>
SocketCall callSocket(StopGuard& guard, Call&& call, OnError&& onError, bool waiting = false)
{
    SocketCall result;
    SocketUse use(guard, waiting);
    if (!use) {
        RecordStopped();
        result.outcome = SocketCall::Outcome::stopping;
        return result;
    }
    try {
        std::forward<Call>(call)();
    } catch (const zmq::error_t& error) {
        result.outcome = SocketCall::Outcome::failed;
        result.error = error.num();
        std::forward<OnError>(onError)(error);
    }
    return result;
}

template<class Call> SocketCall callSocket(StopGuard& guard, Call&& call)
{
    return callSocket(guard, std::forward<Call>(call), [](const zmq::error_t&) {});
}

} // namespace Torvel::Qel::Halvex::detail

#endif
