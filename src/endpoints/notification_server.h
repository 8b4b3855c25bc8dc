#ifndef QELHALVEX_ENDPOINTS_NOTIFICATION_SERVER_H
#define QELHALVEX_ENDPOINTS_NOTIFICATION_SERVER_H

#include <string>
#include <utility>
#include <vector>

#include "platform/folders.h"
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

    // Removes the socket files it bound that are still its own.
    ~NotificationServer() override;

protected:
    // The base's Stop, then the socket files removed as above.
    void Stop(bool rearm) override;

private:
    // After a good bind: the ipc socket file it made, if any, remembered.
    void rememberSocketFile(const std::string& bound);
    void removeSocketFiles() noexcept;

    // Declared in this order: the context outlives its socket.
    zmq::context_t context;
    zmq::socket_t socket;
    // The ipc socket files bound, with what they were right after the bind.
    // The messaging library leaves them when the socket closes. Guarded by
    // the teardown lock.
    std::vector<std::pair<std::string, Torvel::Qel::Halvex::platform::SocketFileIdentity>> socketFiles;
};

#endif
