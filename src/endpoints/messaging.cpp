/*
 * Holds the ZeroMQ construction steps in one table of function pointers shared by the process.
 */
#include "endpoints/messaging.h"

namespace Torvel::Qel::Halvex::detail {

namespace {

zmq::context_t makeContext()
{
    return zmq::context_t(1, 1023);
}

zmq::socket_t makeSocket(zmq::context_t& context, zmq::socket_type type)
{
    return zmq::socket_t(context, type);
}

void setLinger(zmq::socket_t& socket)
{
    // Unsent messages are dropped at close, so closing the context does not wait for them.
    socket.set(zmq::sockopt::linger, 0);
}

} // namespace

MessagingOps defaultMessagingOps() noexcept
{
    return MessagingOps { &makeContext, &makeSocket, &setLinger };
}

MessagingOps& messagingOps() noexcept
{
    static MessagingOps ops = defaultMessagingOps();
    return ops;
}

} // namespace Torvel::Qel::Halvex::detail
