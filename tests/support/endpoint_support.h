#ifndef QELHALVEX_TESTS_ENDPOINT_SUPPORT_H
#define QELHALVEX_TESTS_ENDPOINT_SUPPORT_H

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include "endpoints/endpoint_inspector.h"
#include "endpoints/timing.h"
#include "platform/process.h"
#include "support/transport.h"
#include "torvel/qel/halvex.h"

namespace qeltest {

namespace halvex = Torvel::Qel::Halvex;
using Inspector = halvex::detail::EndpointInspector;

// Shortens every time limit for the test's duration, so that waits of whole
// seconds take tens of milliseconds. The ratios between them stay as shipped.
class ShortTiming {
public:
    explicit ShortTiming(int sliceMs = 50, int stopWaitMs = 100, int handshakeMs = 300, int requestMs = 600)
    {
        auto& t = halvex::detail::timing();
        t.pollSliceMs = sliceMs;
        t.stopWaitMs = stopWaitMs;
        t.handshakeLimitMs = handshakeMs;
        t.requestLimitMs = requestMs;
    }
    ~ShortTiming() { halvex::detail::timing().restoreDefaults(); }
    ShortTiming(const ShortTiming&) = delete;
    ShortTiming& operator=(const ShortTiming&) = delete;
};

using Endpoint = std::unique_ptr<halvex::INotificationBase>;

inline Endpoint makeEndpoint(const std::string& role)
{
    halvex::NotificationFactory factory;
    return Endpoint(factory.GetInstance(role));
}

inline halvex::ConnectionDetails tcpDetails(const std::string& port)
{
    halvex::ConnectionDetails details;
    details.method = 0;
    details.name = port;
    return details;
}

// A unique ipc address in the temporary folder, without the scheme.
inline std::string ipcName(const std::string& tag)
{
    static int counter = 0;
    return "/tmp/qelhalvex-test-" + std::to_string(halvex::platform::CurrentProcessId()) + "-" + tag + "-"
        + std::to_string(++counter);
}

// The TCP port the endpoint's socket is bound to, read back from the socket.
inline std::string boundPort(halvex::INotificationBase& endpoint)
{
    const std::string last = endpoint.GetSocket().get(zmq::sockopt::last_endpoint);
    return last.substr(last.rfind(':') + 1);
}

// Starts `server` on an ephemeral TCP port; returns the port.
inline std::string startOnFreePort(halvex::INotificationBase& server)
{
    auto details = tcpDetails("*");
    if (server.Start(details) != 0)
        return std::string();
    return boundPort(server);
}

// A TCP port that was free a moment ago: bound by a probe socket, then
// released. It is drawn below the ephemeral range (32768 and up on Linux), so
// that the local ends of other tests' connections cannot take it before the
// test binds it again.
inline std::string freePort()
{
    zmq::context_t context;
    std::mt19937 draw(std::random_device {}());
    std::uniform_int_distribution<int> below(20000, 32767);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const std::string port = std::to_string(below(draw));
        zmq::socket_t probe(context, zmq::socket_type::rep);
        probe.set(zmq::sockopt::linger, 0);
        try {
            probe.bind("tcp://*:" + port);
            return port;
        } catch (const zmq::error_t&) { }
    }
    zmq::socket_t probe(context, zmq::socket_type::rep);
    probe.set(zmq::sockopt::linger, 0);
    probe.bind("tcp://127.0.0.1:*");
    const std::string last = probe.get(zmq::sockopt::last_endpoint);
    return last.substr(last.rfind(':') + 1);
}

// An independent peer: a raw cppzmq socket with its own context.
class RawPeer {
public:
    explicit RawPeer(zmq::socket_type type = zmq::socket_type::req) : socket(context, type)
    {
        socket.set(zmq::sockopt::linger, 0);
    }

    void connect(const std::string& address) { socket.connect(address); }
    void connectTcp(const std::string& port) { socket.connect("tcp://127.0.0.1:" + port); }

    void send(const std::string& text) { socket.send(zmq::buffer(text), zmq::send_flags::none); }

    // The next frame, or nothing within `timeoutMs`.
    std::optional<std::string> receive(int timeoutMs = 5000)
    {
        zmq::pollitem_t item { socket.handle(), 0, ZMQ_POLLIN, 0 };
        zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs));
        if ((item.revents & ZMQ_POLLIN) == 0)
            return std::nullopt;
        zmq::message_t frame;
        (void)socket.recv(frame, zmq::recv_flags::none);
        return frame.to_string();
    }

    zmq::context_t context;
    zmq::socket_t socket;
};

// Both halves of the endpoint's socket/context pair are closed.
inline bool pairClosed(halvex::INotificationBase& endpoint)
{
    return endpoint.GetSocket().handle() == nullptr && endpoint.GetContext().handle() == nullptr;
}

inline std::int64_t elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

} // namespace qeltest

#endif
