#include "endpoints/notification_server.h"

#include <mutex>

#include "endpoints/messaging.h"
#include "endpoints/start.h"
#include "endpoints/stop_guard.h"
#include "endpoints/transport.h"

using Torvel::Qel::Halvex::ConnectionDetails;
namespace detail = Torvel::Qel::Halvex::detail;

// A failure in a later step unwinds the members made before it in reverse
// order (socket closed, then context terminated), then the base's events.
NotificationServer::NotificationServer()
    : context(detail::messagingOps().makeContext()),
      socket(detail::messagingOps().makeSocket(context, zmq::socket_type::rep))
{
    detail::messagingOps().setLinger(socket);
}

int NotificationServer::Start(ConnectionDetails& details)
{
    return detail::startEndpoint(communicationThreadId, stopEvent, [&] { return Bind(details); });
}

zmq::socket_t& NotificationServer::GetSocket()
{
    return socket;
}

zmq::context_t& NotificationServer::GetContext()
{
    return context;
}

int NotificationServer::Bind(ConnectionDetails& details)
{
    // An unknown method keeps the earlier address.
    const detail::Transport* transport = detail::FindTransport(details.method);
    if (transport != nullptr) {
        // Stop reads the address from any thread.
        std::lock_guard<std::mutex> lock(stopGuard().teardownMutex());
        endpoint = detail::BindAddress(*transport, details.name);
    }
    // A name the transport would misread (a TCP port out of range) is
    // refused like a bind the transport refuses.
    if (transport != nullptr && !transport->acceptsBindName(details.name))
        return -1;
    try {
        detail::SocketUse use(stopGuard());
        if (!use)
            return -1;
        socket.bind(endpoint);
        return 0;
    } catch (const zmq::error_t&) {
        return -1;
    }
}
