#ifndef TORVEL_QEL_HALVEX_ENDPOINTS_H
#define TORVEL_QEL_HALVEX_ENDPOINTS_H

/// \file
/// The endpoints (client and server) and the factory that makes them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <zmq.hpp>

#include "torvel/qel/halvex/connection_details.h"
#include "torvel/qel/halvex/export.h"
#include "torvel/qel/halvex/notification.h"
#include "torvel/qel/halvex/result.h"

namespace Torvel::Qel::Halvex {

namespace platform {
class Event;
} // namespace platform
namespace detail {
class StopGuard;
class EndpointInspector;
} // namespace detail

/// The base of every endpoint. Endpoints come from NotificationFactory.
///
/// Start records the calling thread as the communication thread; the
/// exchange operations act only on that thread and return empty values on
/// any other. Stop() may be called from any thread.
//
// The order of the virtual functions in these three classes is fixed: it is
// the order of their vtable slots, which every host compiled against this
// header calls by position. Start, Send, SendAndWait, WaitForMessage,
// Stop(bool), Stop(), SendResult, GetSocket, GetContext, then the destructor
// last (added after the others so that the slots before it did not move);
// INotificationClient and INotificationServer append Connect and Bind after
// it. Do not reorder, insert or remove a virtual function, and do not turn a
// non-virtual one virtual: hosts would call the wrong function. New API is
// non-virtual. The data members' order is fixed likewise (object layout).
// scripts/check-abi.sh fails on such a change.
class QELHALVEX_API INotificationBase {
public:
    /// An endpoint that is not started.
    INotificationBase();
    /// The copy shares the two events of `other`.
    INotificationBase(const INotificationBase& other);
    /// Makes this share the two events of `other`.
    INotificationBase& operator=(const INotificationBase& other);

    /// Makes the calling thread the communication thread and attaches the
    /// endpoint. 0 when attached, -1 when stopping or when the attach failed.
    virtual int Start(ConnectionDetails& details) = 0;

    /// Sends `notification` under a fresh guid. The guid, or empty text when
    /// nothing was sent.
    virtual std::string Send(Notification& notification);

    /// Sends `notification` and waits for the reply that carries its guid:
    /// 10000 ms for "ConnectTo-Qel", 60000 ms for any other command. An empty
    /// Result on time-out, stop, failure or a reply with another guid
    /// (ForeignReply). A reply that is not a well-formed envelope but whose
    /// guid was read and matches is returned as read (isSuccess false, data
    /// "InvalidJson"), with LastErrorReason() UnreadableMessage.
    virtual Result SendAndWait(Notification& notification);

    /// Waits for one message for up to `timeoutMs` (-1: no limit). An empty
    /// Result on time-out, stop or failure; what the message reads as
    /// otherwise (UnreadableMessage for a frame that is not an envelope).
    ///
    /// Timing: a message ends the wait as soon as it arrives. Otherwise the
    /// wait runs in slices of 1000 ms and looks at the limit at the end of
    /// each, so it lasts whole slices: the first slice end past `timeoutMs`.
    /// WaitForMessage(0), (1), (100) and (999) each take one slice (about
    /// 1000 ms), (1500) two; a slice that ends exactly at the limit is
    /// followed by one more. A Stop() from another thread ends the wait at
    /// once. A signal that reaches the waiting thread does not end it: the
    /// wait goes on to its limit. While it runs, the socket's receive time-out
    /// is the slice's; the socket's own value is set again before it returns.
    virtual Result WaitForMessage(int timeoutMs);

protected:
    /// Stops the endpoint; a true `rearm` clears the stop signal afterwards.
    virtual void Stop(bool rearm);

public:
    /// Stops the endpoint for good: closes its socket and context. A server
    /// also removes the ipc socket files it bound, each only while it is
    /// still the socket the server made (another process's socket bound at
    /// the same path since stays).
    ///
    /// Timing: a call blocked on the socket on the communication thread
    /// (a wait, a send) is woken at once, and Stop waits for it to leave the
    /// socket, at most 1000 ms. When no such call is in progress, Stop
    /// returns at once, also after a Start that failed.
    virtual void Stop();

    /// Sends `result` as it is.
    virtual void SendResult(Result& result);

    /// The socket in use, by reference. A host may watch its descriptor
    /// (zmq::sockopt::fd, then zmq::sockopt::events before every wait) from
    /// its own event loop on the communication thread, after Start; the
    /// rules are in the examples' README.
    virtual zmq::socket_t& GetSocket() = 0;
    /// The context that owns the socket in use, by reference.
    virtual zmq::context_t& GetContext() = 0;

    /// Releases what the endpoint still holds: events, sockets, contexts.
    virtual ~INotificationBase();

protected:
    /// True on the thread that called Start.
    bool isCommunicationThread();
    /// True once a Stop has begun.
    bool isStopping();

    /// Coordinates a Stop from any thread with the communication thread's
    /// use of the sockets. Internal.
    detail::StopGuard& stopGuard();

    /// The address the socket is bound or connected to.
    std::string endpoint;
    /// The id of the thread that called Start; 0 before.
    std::atomic<std::uint32_t> communicationThreadId;
    /// Set by Stop to wake a blocked call.
    std::shared_ptr<platform::Event> stopEvent;
    /// Set when a blocked call has returned after a stop.
    std::shared_ptr<platform::Event> waitDoneEvent;

private:
    friend class detail::EndpointInspector;
    std::unique_ptr<detail::StopGuard> guard;
};

/// The client role: finds the broker, performs the handshake and talks to
/// the callback address the broker names.
///
/// Requests go in lock step: a request, then its reply. After a request
/// that timed out, the request socket still waits for that reply: the next
/// Send fails and returns empty text (LastErrorReason() is SendFailed; a
/// SendAndWait then waits all the same and drops what arrives), and the
/// next WaitForMessage returns the late reply when it comes. To recover,
/// call WaitForMessage until the late reply is there and drop it; if it
/// never comes, Stop() the endpoint and start a new one.
class QELHALVEX_API INotificationClient : public INotificationBase {
public:
    /// An endpoint that is not started.
    INotificationClient();
    /// A copy of `other`.
    INotificationClient(const INotificationClient& other);
    /// Does what the copy does.
    INotificationClient(INotificationClient&& other);
    /// Releases what the object holds.
    ~INotificationClient() override;
    /// Makes this a copy of `other`.
    INotificationClient& operator=(const INotificationClient& other);
    /// Does what the copy does.
    INotificationClient& operator=(INotificationClient&& other);

    /// Finds the broker, performs the handshake and connects the callback
    /// socket. 0 when connected, -1 otherwise. Each call finds the broker's
    /// address afresh from `details`: nothing of an earlier, failed call is
    /// used (an unknown method or a missing store value gives
    /// NoBrokerAddress). An ipc socket that this process may not connect to
    /// (the socket file's or a folder's mode) is refused at once
    /// (ConnectRefused, "connect ipc://<path>: Permission denied"), as are a
    /// TCP callback that is not a bare port number ("not a port number") and
    /// an ipc callback path too long for a socket ("File name too long"); a
    /// broker that does not answer fails after the 10 s handshake limit
    /// (HandshakeFailed). A client makes one handshake: a further Start
    /// that reaches the broker fails (ConnectRefused, "the handshake socket
    /// is closed").
    virtual int Connect(ConnectionDetails& details) = 0;
};

/// The server role: binds a reply socket and answers requests.
///
/// The rule for a server: answer every Result that WaitForMessage returns,
/// an empty one included, with SendResult before the next WaitForMessage.
/// The reply socket takes requests in lock step (receive, answer, receive):
/// a request left unanswered, such as one that could not be read and so
/// came back as an empty Result, keeps every later request from arriving.
/// After a time-out or a stop there is nothing to answer; SendResult then
/// sends nothing and changes nothing, so a loop that always answers is
/// right. LastErrorReason() tells a time-out (TimedOut) from an unreadable
/// request (UnreadableMessage) and a stop (Stopped).
class QELHALVEX_API INotificationServer : public INotificationBase {
public:
    /// An endpoint that is not started.
    INotificationServer();
    /// A copy of `other`.
    INotificationServer(const INotificationServer& other);
    /// Does what the copy does.
    INotificationServer(INotificationServer&& other);
    /// Releases what the object holds.
    ~INotificationServer() override;
    /// Makes this a copy of `other`.
    INotificationServer& operator=(const INotificationServer& other);
    /// Does what the copy does.
    INotificationServer& operator=(INotificationServer&& other);

    /// Binds to "ipc://" + name (method 1) or "tcp://127.0.0.1:" + name
    /// (method 0; name a port from 0 to 65535, or "*", 0 and "*" meaning any
    /// free one). 0 when bound, -1 when refused.
    ///
    /// Who can reach it: over ipc, the local users whom the socket file's
    /// folder and mode let in; over TCP, only processes on this machine
    /// (the loopback address). The environment setting
    /// QELHALVEX_TCP_BIND=all, read at each bind, widens TCP to every
    /// interface ("tcp://*:" + name), so that other machines can reach the
    /// server; unset, empty or any other value keeps loopback.
    virtual int Bind(ConnectionDetails& details) = 0;
};

/// Creates endpoints. The host owns every endpoint it is given and may
/// delete it; the factory only remembers the latest one.
class QELHALVEX_API NotificationFactory {
public:
    /// A factory that has created nothing yet.
    NotificationFactory() = default;
    /// A factory that remembers the endpoint `other` created last.
    NotificationFactory(const NotificationFactory& other) = default;
    /// Remembers the endpoint `other` created last.
    NotificationFactory& operator=(const NotificationFactory& other);
    /// Leaves the endpoints it created alive.
    ~NotificationFactory();

    /// A new endpoint for "Server" or "Client" (exact, case-sensitive);
    /// for any other text, the endpoint this factory created last, or null.
    /// Throws zmq::error_t when the endpoint cannot be made.
    INotificationBase* GetInstance(std::string role);

private:
    INotificationBase* instance = nullptr;
};

} // namespace Torvel::Qel::Halvex

#endif
