#ifndef QEL_TOOLS_BROKER_ROUTES_H
#define QEL_TOOLS_BROKER_ROUTES_H

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zmq.hpp>

namespace qelbroker {

// Requests with `command` go to the server endpoint at `address`; the
// command "*" stands for every command without a route of its own.
struct Route {
    std::string command;
    std::string address;
};

// Reads "COMMAND=ADDRESS" (the first '=' ends the command). ADDRESS is
// "ipc://" + a path or "tcp://" + host + ":" + a port from 1 to 65535.
// False with `error` set otherwise.
bool ParseRoute(const std::string& text, Route& route, std::string& error);

// The route of `command`: its own, else the "*" route, else null.
const Route* FindRoute(const std::vector<Route>& routes, const std::string& command);

// "COMMAND=ADDRESS", for messages.
std::string RouteText(const Route& route);

// What came of forwarding one request.
struct Forwarded {
    enum Outcome {
        // `reply` holds the server's reply frame (the first, if it sent
        // more; `frames` says how many).
        kReplied,
        // No connection to the server within the time limit.
        kNoServer,
        // Connected and sent, but no reply within the time limit.
        kTimedOut,
        // The address was refused, or a socket call failed.
        kFailed,
        // The session is stopping.
        kStopped,
    };
    Outcome outcome = kFailed;
    std::string reply;
    int frames = 0;
    // kFailed: what failed.
    std::string problem;
};

// A session's request sockets to its routes' servers, one per address,
// made in the session's context when first needed. A socket whose request
// went unanswered is closed and made anew for the next one, so a stuck
// server costs one request, not the session. For the session's thread only;
// close before the context is ended.
class RouteLinks {
public:
    RouteLinks(zmq::context_t& context, int timeoutMs) : context(context), timeoutMs(timeoutMs) { }
    ~RouteLinks() { close(); }
    RouteLinks(const RouteLinks&) = delete;
    RouteLinks& operator=(const RouteLinks&) = delete;

    // Sends `frame` to `address` and waits for the reply, up to the time
    // limit in all, looking at `stop` every 100 ms.
    Forwarded forward(const std::string& address, const std::string& frame, const std::atomic<bool>& stop);

    void close() { sockets.clear(); }

private:
    zmq::context_t& context;
    const int timeoutMs;
    std::map<std::string, std::unique_ptr<zmq::socket_t>> sockets;
};

} // namespace qelbroker

#endif
