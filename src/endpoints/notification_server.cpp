#include "endpoints/notification_server.h"

#include <cstring>
#include <mutex>
#include <string>

#include "endpoints/last_error.h"
#include "endpoints/messaging.h"
#include "endpoints/socket_call.h"
#include "endpoints/start.h"
#include "endpoints/stop_guard.h"
#include "endpoints/transport.h"

using Torvel::Qel::Halvex::ConnectionDetails;
namespace detail = Torvel::Qel::Halvex::detail;
namespace platform = Torvel::Qel::Halvex::platform;

namespace {

void recordBindFailure(
    const ConnectionDetails& details, const std::string& address, const zmq::error_t& error)
{
    using Torvel::Qel::Halvex::FailureReason;
    if (detail::FindTransport(details.method) == nullptr)
        detail::RecordFailure(FailureReason::BindRefused,
            { "bind \"", address, "\": ", error.what(), " (method ", detail::DecimalText(details.method),
                " is neither 0 for TCP nor 1 for ipc)" });
    else
        detail::RecordFailure(FailureReason::BindRefused, { "bind ", address, ": ", error.what() });
}

} // namespace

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
    if (transport != nullptr && !transport->acceptsBindName(details.name)) {
        detail::RecordFailure(Torvel::Qel::Halvex::FailureReason::BindRefused,
            { "bind ", endpoint, ": not a port number (0 to 65535, or * for any)" });
        return -1;
    }
    std::string bound;
    if (!detail::callSocket(
            stopGuard(),
            [&] {
                socket.bind(endpoint);
                bound = socket.get(zmq::sockopt::last_endpoint);
            },
            [&](const zmq::error_t& error) { recordBindFailure(details, endpoint, error); }))
        return -1;
    rememberSocketFile(bound);
    detail::ClearFailure();
    return 0;
}

// The address as bound ("ipc://*" gets a name of the library's choosing). A
// name starting with '@' is in Linux's abstract namespace: no file.
void NotificationServer::rememberSocketFile(const std::string& bound)
{
    const char* prefix = detail::IpcTransport().bindPrefix;
    const std::size_t prefixSize = std::strlen(prefix);
    if (bound.compare(0, prefixSize, prefix) != 0 || bound.size() == prefixSize || bound[prefixSize] == '@')
        return;
    std::string path = bound.substr(prefixSize);
    const platform::SocketFileIdentity identity = platform::IdentifySocketFile(path.c_str());
    if (!identity.known)
        return;
    std::lock_guard<std::mutex> lock(stopGuard().teardownMutex());
    socketFiles.emplace_back(std::move(path), identity);
}

void NotificationServer::removeSocketFiles() noexcept
{
    std::lock_guard<std::mutex> lock(stopGuard().teardownMutex());
    for (const auto& file : socketFiles)
        (void)platform::RemoveSocketFileIfSame(file.first.c_str(), file.second);
    socketFiles.clear();
}

// The socket is closed by then: nothing listens at those files any more.
void NotificationServer::Stop(bool rearm)
{
    INotificationBase::Stop(rearm);
    removeSocketFiles();
}

// A host that deletes the server without Stop leaves no files either; the
// socket closes right after.
NotificationServer::~NotificationServer()
{
    removeSocketFiles();
}
