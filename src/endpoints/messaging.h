#ifndef QELHALVEX_ENDPOINTS_MESSAGING_H
#define QELHALVEX_ENDPOINTS_MESSAGING_H

#include <zmq.hpp>

namespace Torvel::Qel::Halvex::detail {

// The construction steps of the endpoints that can fail. Each raises
// zmq::error_t carrying the failing call's errno. Tests replace them to
// reach failure paths the messaging library will not produce on demand.
struct MessagingOps {
    // A context with one I/O thread and at most 1023 sockets.
    zmq::context_t (*makeContext)();
    zmq::socket_t (*makeSocket)(zmq::context_t& context, zmq::socket_type type);
    // Linger 0, the only socket option the endpoints set for good (a wait
    // sets the receive time-out per slice and gives the old value back).
    void (*setLinger)(zmq::socket_t& socket);
};

MessagingOps& messagingOps() noexcept;
MessagingOps defaultMessagingOps() noexcept;

} // namespace Torvel::Qel::Halvex::detail

#endif
