/*
 * Parses routes, picks the one for a command, and carries a request to its server and the reply
 * back. RouteLinks keeps one request socket per address and takes it through connecting, sending
 * and receiving under a single deadline. A request socket cannot send again before its reply has
 * come, so one left without a reply is erased and the next forward to that address makes another.
 */
#include "broker/routes.h"

#include <chrono>

#include <torvel/qel/halvex/transport.h>

namespace qelbroker {

namespace halvex = Torvel::Qel::Halvex;
using Clock = std::chrono::steady_clock;

namespace {

// How often a waiting forward looks at the session's stop.
constexpr int kStopCheckMs = 100;

bool validAddress(const std::string& address)
{
    const std::string ipc = "ipc://";
    const std::string tcp = "tcp://";
    if (address.compare(0, ipc.size(), ipc) == 0)
        return address.size() > ipc.size();
    if (address.compare(0, tcp.size(), tcp) != 0)
        return false;
    const std::string::size_type colon = address.rfind(':');
    return colon > tcp.size()
        && halvex::IsTransportConnectName(halvex::kMethodTcp, address.substr(colon + 1));
}

// Polls `socket` for `events` until they come, `deadline` passes or `stop`
// is set. The events seen (0 when none).
short waitFor(zmq::socket_t& socket, short events, Clock::time_point deadline, const std::atomic<bool>& stop)
{
    // Waits in slices so that a stop is noticed soon: 250 ms left become polls of 100, 100 and 50.
    // Both a stop and a passed deadline return 0, and the caller checks `stop` to tell them apart.
    while (!stop) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        zmq::pollitem_t item { socket.handle(), 0, events, 0 };
        (void)zmq::poll(&item, 1, std::chrono::milliseconds(left < kStopCheckMs ? left : kStopCheckMs));
        if ((item.revents & events) != 0)
            return item.revents;
    }
    return 0;
}

} // namespace

bool ParseRoute(const std::string& text, Route& route, std::string& error)
{
    const std::string::size_type equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "--route takes COMMAND=ADDRESS, not '" + text + "'";
        return false;
    }
    // Filled in before the address is checked, so after a false result `route` may hold the
    // refused text.
    route.command = text.substr(0, equals);
    route.address = text.substr(equals + 1);
    if (!validAddress(route.address)) {
        error = "--route " + route.command + ": the address is ipc://PATH or tcp://HOST:PORT, not '"
            + route.address + "'";
        return false;
    }
    return true;
}

const Route* FindRoute(const std::vector<Route>& routes, const std::string& command)
{
    const Route* any = nullptr;
    for (const Route& route : routes) {
        if (route.command == command)
            return &route;
        // Only remembered, as a later route may still name the command itself.
        if (route.command == "*")
            any = &route;
    }
    return any;
}

std::string RouteText(const Route& route)
{
    return route.command + "=" + route.address;
}

Forwarded RouteLinks::forward(
    const std::string& address, const std::string& frame, const std::atomic<bool>& stop)
{
    Forwarded result;
    // One deadline covers all steps: of 10000 ms, a connection that takes 4000 leaves 6000 for the
    // reply.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    try {
        // Creates an empty entry for a new address; the socket moves in only once connect has
        // succeeded.
        std::unique_ptr<zmq::socket_t>& socket = sockets[address];
        if (!socket) {
            auto made = std::make_unique<zmq::socket_t>(context, zmq::socket_type::req);
            // Lets the socket close at once with a request still unsent, which would otherwise
            // hold up ending the context.
            made->set(zmq::sockopt::linger, 0);
            // Not writable until connected: a server that is not there is
            // told from one that does not answer.
            made->set(zmq::sockopt::immediate, 1);
            made->connect(address);
            socket = std::move(made);
        }
        // Any way out but a reply leaves the socket waiting for one: it goes.
        auto drop = [this, &address, &result](Forwarded::Outcome outcome) {
            // Destroys what `socket` refers to, so callers return straight away.
            sockets.erase(address);
            result.outcome = outcome;
            return result;
        };
        if ((waitFor(*socket, ZMQ_POLLOUT, deadline, stop) & ZMQ_POLLOUT) == 0)
            return drop(stop ? Forwarded::kStopped : Forwarded::kNoServer);
        if (!socket->send(zmq::buffer(frame), zmq::send_flags::dontwait))
            return drop(Forwarded::kNoServer);
        if ((waitFor(*socket, ZMQ_POLLIN, deadline, stop) & ZMQ_POLLIN) == 0)
            return drop(stop ? Forwarded::kStopped : Forwarded::kTimedOut);
        zmq::message_t part;
        bool more = true;
        while (more) {
            if (!socket->recv(part, zmq::recv_flags::dontwait))
                break;
            // Keeps the first frame but reads them all, which frees the socket for its next
            // request; a three-frame reply gives frames 3.
            if (result.frames++ == 0)
                result.reply.assign(static_cast<const char*>(part.data()), part.size());
            more = part.more();
        }
        result.outcome = Forwarded::kReplied;
    } catch (const zmq::error_t& e) {
        // Also removes the empty entry left when connect refuses the address.
        sockets.erase(address);
        result.outcome = Forwarded::kFailed;
        result.problem = std::string(e.what());
    }
    return result;
}

} // namespace qelbroker
