#ifndef QEL_TOOLS_BROKER_SESSION_H
#define QEL_TOOLS_BROKER_SESSION_H

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <torvel/qel/halvex.h>

#include "broker/dispatch.h"
#include "broker/log.h"
#include "broker/options.h"

namespace qelbroker {

using Torvel::Qel::Halvex::ConnectionDetails;

// One client's conversation with the broker after its handshake: a server
// endpoint of its own (the callback socket the client switches to), served
// on a thread of its own until it has been idle for `idleMs`, until every
// client connected to it has gone (a client's Stop closes its socket), until
// no client has connected within the handshake time limit, until more than
// one peer is connected while the process runs short of descriptors, or
// until Stop. An ended session keeps nothing of its client's record.
class Session {
public:
    // `bindName`: the whole socket path (ipc), or the port, "*" for any
    // (tcp).
    // `role`: who may connect to an ipc socket.
    // `dispatcher`: who answers the requests; it outlives the session.
    Session(int number, ConnectionDetails client, int method, Torvel::Qel::Halvex::BrokerRole role,
        std::string bindName, int idleMs, Log& log, Dispatcher& dispatcher);
    // Stops and joins.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the thread and waits until the callback socket is bound. The
    // callbackConnection for the client (the socket path, or the port), or
    // empty with `error` set when the socket could not be made or bound;
    // the thread has then ended.
    std::string Open(std::string& error);

    // Any thread: ends the session; its thread sees it within 100 ms.
    void Stop();
    // Waits for the session's thread to end.
    void Join();

    // The thread has ended (idle, stopped, or never bound).
    bool Finished() const { return finished.load(); }

    int ClientProcessId() const { return clientProcessId; }

private:
    void serve(std::promise<std::string>& bound);
    // Removes the ipc socket file if it is still there.

    const int number;
    const int clientProcessId;
    // Dropped by the thread when the session ends.
    std::unique_ptr<ConnectionDetails> client;
    // ConnectionDetails::method of the callback socket.
    const int method;
    const Torvel::Qel::Halvex::BrokerRole role;
    const std::string bindName;
    const int idleMs;
    Log& log;
    Dispatcher& dispatcher;

    std::unique_ptr<Torvel::Qel::Halvex::INotificationBase> endpoint;
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> finished { false };
    // Set by the thread before it hands over the bind's outcome.
    std::string openError;
    std::thread thread;
};

// Removes the socket file at `path` if there is one (and nothing else).
void RemoveSocketFile(const std::string& path);

// Makes the socket file at `path` reachable by its owner only and moves it
// to `to`. False when either step fails (the mode may then be changed).
bool RestrictSocketFile(const std::string& path, const std::string& to);

// After a receive on `socket`: takes and drops the rest of a message of
// several frames. The number of frames dropped.
int DropRemainingFrames(zmq::socket_t& socket);

// What the broker sets on each socket it listens on, before binding: a peer
// that has not finished ZeroMQ's greeting within this time is dropped.
constexpr int kGreetingLimitMs = 3000;

// Connections the system queues for a listening socket before it refuses
// more (ZeroMQ's default is 100). Once the broker has made its socket
// unreachable, these are what can still be accepted, so the descriptors it
// keeps free must exceed them. A refused client's ZeroMQ retries.
constexpr int kHandshakeBacklog = 32;
constexpr int kSessionBacklog = 8;

// A session no client has connected to within this time ends: the time a
// client waits for its handshake's answer, after which it has given up.
constexpr int kConnectLimitMs = 10000;

} // namespace qelbroker

#endif
