#ifndef QELHALVEX_ENDPOINTS_NOTIFICATION_CLIENT_H
#define QELHALVEX_ENDPOINTS_NOTIFICATION_CLIENT_H

#include "torvel/qel/halvex/endpoints.h"

// The "Client" role: a handshake pair (context and request socket) that
// reaches the broker, and a callback pair that carries all later traffic.
// Made only by NotificationFactory; hosts reach it through its interfaces.
class NotificationClient final : public Torvel::Qel::Halvex::INotificationClient {
public:
    // Throws zmq::error_t when a context, a socket or linger fails, after
    // releasing what it had made.
    NotificationClient();

    int Start(Torvel::Qel::Halvex::ConnectionDetails& details) override;
    zmq::socket_t& GetSocket() override;
    zmq::context_t& GetContext() override;
    int Connect(Torvel::Qel::Halvex::ConnectionDetails& details) override;

private:
    void setEndpoint(std::string address);
    // Connects `socket` to `endpoint`; false, with the reason recorded, when
    // refused or stopping.
    bool connectSocket(zmq::socket_t& socket);
    // The errno (EACCES, EPERM) that refuses this process an ipc `endpoint`;
    // 0 when it is not ipc or nothing refuses it.
    int ipcConnectDenied() const noexcept;
    // `reply`: the handshake's answer, its error fields shown when set.
    void recordHandshakeFailure(const Torvel::Qel::Halvex::Result& reply);
    void recordNotAPort();

    // Declared in this order: contexts outlive their sockets.
    zmq::context_t brokerContext;
    zmq::context_t callbackContext;
    zmq::socket_t brokerSocket;
    zmq::socket_t callbackSocket;
    // Written by the communication thread under the teardown lock, so that a
    // Stop on another thread sees one pair or the other.
    bool useCallbackSocket;
};

#endif
