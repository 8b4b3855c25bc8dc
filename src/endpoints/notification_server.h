#ifndef QELHALVEX_ENDPOINTS_NOTIFICATION_SERVER_H
#define QELHALVEX_ENDPOINTS_NOTIFICATION_SERVER_H

#include "torvel/qel/halvex/endpoints.h"

// The "Server" role: one context and one reply socket in it. Made only by
// NotificationFactory; hosts reach it through its interfaces.
class NotificationServer final : public Torvel::Qel::Halvex::INotificationServer {
public:
    // Throws zmq::error_t when the context, the socket or linger fails,
    // after releasing what it had made.
    NotificationServer();

    int Start(Torvel::Qel::Halvex::ConnectionDetails& details) override;
    zmq::socket_t& GetSocket() override;
    zmq::context_t& GetContext() override;
    int Bind(Torvel::Qel::Halvex::ConnectionDetails& details) override;

private:
    // Declared in this order: the context outlives its socket.
    zmq::context_t context;
    zmq::socket_t socket;
};

#endif
