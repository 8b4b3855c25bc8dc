#include "endpoints/notification_server.h"

#include <mutex>

#include "endpoints/messaging.h"
#include "endpoints/start.h"
#include "endpoints/stop_guard.h"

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
    {
        // Stop reads the address from any thread.
        std::lock_guard<std::mutex> lock(stopGuard().teardownMutex());
        if (details.method == 1)
            endpoint = "ipc://" + details.name;
        else if (details.method == 0)
            endpoint = "tcp://*:" + details.name;
    }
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
