#include "endpoints/notification_client.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "endpoints/broker_address.h"
#include "endpoints/handshake.h"
#include "endpoints/last_error.h"
#include "endpoints/messaging.h"
#include "endpoints/socket_call.h"
#include "endpoints/start.h"
#include "endpoints/stop_guard.h"
#include "endpoints/timing.h"
#include "endpoints/transport.h"
#include "platform/folders.h"
#include "platform/machine_store.h"
#include "torvel/qel/halvex/connect_to_qel_command_response.h"

using Torvel::Qel::Halvex::ConnectionDetails;
using Torvel::Qel::Halvex::ConnectToQelCommandResponse;
using Torvel::Qel::Halvex::FailureReason;
using Torvel::Qel::Halvex::Notification;
using Torvel::Qel::Halvex::Result;
namespace detail = Torvel::Qel::Halvex::detail;
namespace platform = Torvel::Qel::Halvex::platform;

// A failure in a later step unwinds the members made before it, newest
// first, then the base's events.
NotificationClient::NotificationClient()
    : brokerContext(detail::messagingOps().makeContext()),
      callbackContext(detail::messagingOps().makeContext()),
      brokerSocket(detail::messagingOps().makeSocket(brokerContext, zmq::socket_type::req)),
      callbackSocket(detail::messagingOps().makeSocket(callbackContext, zmq::socket_type::req)),
      useCallbackSocket(false)
{
    detail::messagingOps().setLinger(brokerSocket);
    detail::messagingOps().setLinger(callbackSocket);
}

int NotificationClient::Start(ConnectionDetails& details)
{
    return detail::startEndpoint(communicationThreadId, stopEvent, [&] { return Connect(details); });
}

zmq::socket_t& NotificationClient::GetSocket()
{
    return useCallbackSocket ? callbackSocket : brokerSocket;
}

zmq::context_t& NotificationClient::GetContext()
{
    return useCallbackSocket ? callbackContext : brokerContext;
}

void NotificationClient::setEndpoint(std::string address)
{
    std::lock_guard<std::mutex> lock(stopGuard().teardownMutex());
    endpoint = std::move(address);
}

int NotificationClient::Connect(ConnectionDetails& details)
{
    // The broker's address. Only this thread writes `endpoint`, so reading it
    // here needs no lock; writes take one because Stop reads it.
    // Each Start finds the address afresh: nothing of an earlier one is used.
    setEndpoint(std::string());
    const detail::Transport* transport = detail::FindTransport(details.method);
    if (transport != nullptr && detail::IsIpc(transport->method)) {
        std::string address;
        detail::ResolveBrokerIpcAddress(details, address);
        setEndpoint(std::move(address));
    } else if (transport != nullptr) {
        setEndpoint(transport->connectPrefix + details.name);
        if (!transport->acceptsConnectName(details.name)) {
            recordNotAPort();
            return -1;
        }
    }
    if (endpoint.empty()) {
        // The ipc resolution has recorded why it found no address.
        if (!detail::IsIpc(details.method))
            detail::RecordFailure(FailureReason::NoBrokerAddress,
                { "no broker address: method ", detail::DecimalText(details.method),
                    " is neither 0 for TCP nor 1 for ipc" });
        return -1;
    }

    if (!connectSocket(brokerSocket))
        return -1;

    Notification request;
    request.command = detail::kHandshakeCommand;
    request.data = ConnectionDetails::Serialize(details);
    Result reply = SendAndWait(request);
    ConnectToQelCommandResponse answer
        = ConnectToQelCommandResponse::Deserialize(reply.message.response.data);

    // The handshake pair is done with, whatever came back.
    Stop(true);

    if (answer.callbackConnection.empty()) {
        recordHandshakeFailure(reply);
        return -1;
    }

    {
        std::lock_guard<std::mutex> lock(stopGuard().teardownMutex());
        // A Stop() that ended the endpoint during the handshake stays final:
        // no socket is connected after it.
        if (stopGuard().stoppedForGood) {
            detail::RecordStopped();
            return -1;
        }
        useCallbackSocket = true;
        transport = detail::FindTransport(details.method);
        if (transport != nullptr)
            endpoint = transport->connectPrefix + answer.callbackConnection;
    }
    if (transport != nullptr && !transport->acceptsConnectName(answer.callbackConnection)) {
        recordNotAPort();
        return -1;
    }

    if (!connectSocket(callbackSocket))
        return -1;
    detail::ClearFailure();
    return 0;
}

bool NotificationClient::connectSocket(zmq::socket_t& socket)
{
    int denied = 0;
    const detail::SocketCall call = detail::callSocket(
        stopGuard(),
        [&] {
            denied = ipcConnectDenied();
            if (denied == 0)
                socket.connect(endpoint);
        },
        [&](const zmq::error_t& error) {
            // Only the handshake socket is ever closed here: by an earlier
            // handshake.
            if (error.num() == ENOTSOCK)
                detail::RecordFailure(FailureReason::ConnectRefused,
                    { "connect ", endpoint,
                        ": the handshake socket is closed (a client makes one handshake; a new endpoint "
                        "makes another)" });
            else
                detail::RecordFailure(
                    FailureReason::ConnectRefused, { "connect ", endpoint, ": ", error.what() });
        });
    if (call && denied != 0) {
        detail::RecordFailure(
            FailureReason::ConnectRefused, { "connect ", endpoint, ": ", platform::SystemErrorText(denied) });
        return false;
    }
    return static_cast<bool>(call);
}

// The messaging library's ipc connect retries a socket it may not open in
// silence, so a refusal is found out here, before it.
int NotificationClient::ipcConnectDenied() const noexcept
{
    const char* prefix = detail::IpcTransport().connectPrefix;
    const std::size_t prefixSize = std::strlen(prefix);
    if (endpoint.compare(0, prefixSize, prefix) != 0)
        return 0;
    int systemError = 0;
    const platform::ConnectPermission permission
        = platform::MayConnectToSocket(endpoint.c_str() + prefixSize, systemError);
    return permission == platform::ConnectPermission::denied ? systemError : 0;
}

void NotificationClient::recordNotAPort()
{
    detail::RecordFailure(
        FailureReason::ConnectRefused, { "connect ", endpoint, ": not a port number (1 to 65535)" });
}

// After a handshake whose answer named no callback address: why, from what
// SendAndWait left.
void NotificationClient::recordHandshakeFailure(const Result& reply)
{
    const detail::SavedFailure exchange;
    switch (exchange.reason) {
    case FailureReason::Stopped:
        detail::RecordStopped();
        break;
    case FailureReason::TimedOut:
        detail::RecordFailure(FailureReason::HandshakeFailed,
            { "handshake with ", endpoint, ": no reply in ",
                detail::DecimalText(detail::timing().handshakeLimitMs.load()), " ms" });
        break;
    case FailureReason::None: {
        // A broker that refuses says why in the error fields.
        const auto& error = reply.message.errorCode;
        if (error.errorMessage.empty() && error.errorCode == 0)
            detail::RecordFailure(FailureReason::HandshakeFailed,
                { "handshake with ", endpoint, ": the answer names no callbackConnection" });
        else
            detail::RecordFailure(FailureReason::HandshakeFailed,
                { "handshake with ", endpoint, ": the answer names no callbackConnection; ",
                    error.errorSource.empty() ? std::string_view("the broker")
                                              : std::string_view(error.errorSource),
                    " says ", detail::DecimalText(error.errorCode), ": ", error.errorMessage });
        break;
    }
    default:
        detail::RecordFailure(
            FailureReason::HandshakeFailed, { "handshake with ", endpoint, ": ", exchange.text });
        break;
    }
}
