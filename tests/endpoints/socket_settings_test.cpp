// The sockets and contexts as the endpoints build them, read back through
// GetSocket() and GetContext(): one I/O thread and 1023 sockets per context,
// linger 0 on every socket, and every other option as on a fresh socket.

#include <vector>

#include "support/endpoint_support.h"
#include "support/scripted_broker.h"

using namespace qeltest;

namespace {

// A snapshot of plain values, so it can still be compared after the socket it was read from has
// closed.
struct Options {
    int linger, sndhwm, rcvhwm, sndtimeo, rcvtimeo, immediate, ipv6, backlog, reconnectIvl, keepalive;
    std::int64_t maxmsgsize;

    static Options of(zmq::socket_t& s)
    {
        // Values are placed by position, so this order must match the declarations above. The
        // first ten are all int, and swapping two of them would still compile.
        return { s.get(zmq::sockopt::linger), s.get(zmq::sockopt::sndhwm), s.get(zmq::sockopt::rcvhwm),
            s.get(zmq::sockopt::sndtimeo), s.get(zmq::sockopt::rcvtimeo), s.get(zmq::sockopt::immediate),
            s.get(zmq::sockopt::ipv6), s.get(zmq::sockopt::backlog), s.get(zmq::sockopt::reconnect_ivl),
            s.get(zmq::sockopt::tcp_keepalive), s.get(zmq::sockopt::maxmsgsize) };
    }
    bool operator==(const Options& o) const
    {
        // An option added to the fields must be added here too, or a difference in it would go
        // unnoticed.
        return linger == o.linger && sndhwm == o.sndhwm && rcvhwm == o.rcvhwm && sndtimeo == o.sndtimeo
            && rcvtimeo == o.rcvtimeo && immediate == o.immediate && ipv6 == o.ipv6 && backlog == o.backlog
            && reconnectIvl == o.reconnectIvl && keepalive == o.keepalive && maxmsgsize == o.maxmsgsize;
    }
};

// A fresh socket of `type` with linger 0: what every endpoint socket must be.
Options expected(zmq::socket_type type)
{
    // Reading the defaults from a real socket keeps them in step with the linked library. The
    // context is declared first so that it is destroyed last; its end would wait for a socket
    // still open.
    zmq::context_t context;
    zmq::socket_t fresh(context, type);
    fresh.set(zmq::sockopt::linger, 0);
    return Options::of(fresh);
}

void expectBuiltAsShipped(halvex::INotificationBase& endpoint, zmq::socket_type type)
{
    EXPECT_EQ(endpoint.GetContext().get(zmq::ctxopt::io_threads), 1);
    EXPECT_EQ(endpoint.GetContext().get(zmq::ctxopt::max_sockets), 1023);
    EXPECT_EQ(endpoint.GetSocket().get(zmq::sockopt::type), static_cast<int>(type));
    // Also part of the comparison below, which reports only true or false; this line names linger
    // when it is the cause.
    EXPECT_EQ(endpoint.GetSocket().get(zmq::sockopt::linger), 0);
    EXPECT_TRUE(Options::of(endpoint.GetSocket()) == expected(type));
}

} // namespace

TEST(SocketSettingsTest, server_socket_and_context)
{
    Endpoint server = makeEndpoint("Server");
    expectBuiltAsShipped(*server, zmq::socket_type::rep);
    ASSERT_FALSE(startOnFreePort(*server).empty());
    // Repeated after the bind, to show that Start changes none of these options.
    expectBuiltAsShipped(*server, zmq::socket_type::rep);
}

TEST(SocketSettingsTest, client_broker_and_callback_pairs)
{
    ShortTiming timing;
    Endpoint client = makeEndpoint("Client");
    {
        SCOPED_TRACE("broker pair");
        expectBuiltAsShipped(*client, zmq::socket_type::req);
    }
    Endpoint callback = makeEndpoint("Server");
    // Started before the client, because the broker's reply must carry a port that is already
    // bound.
    const std::string callbackPort = startOnFreePort(*callback);
    ScriptedBroker broker([&](const halvex::Result& r) {
        halvex::ConnectToQelCommandResponse response;
        response.callbackConnection = callbackPort;
        halvex::Result reply;
        reply.message.guid = r.message.guid;
        reply.message.response.data = halvex::ConnectToQelCommandResponse::Serialize(response);
        return std::optional<halvex::Result>(reply);
    });
    auto details = tcpDetails(broker.port);
    ASSERT_EQ(client->Start(details), 0);
    SCOPED_TRACE("callback pair");
    // After a successful Start, GetSocket and GetContext give the callback pair, so the same check
    // now covers the second socket and context.
    expectBuiltAsShipped(*client, zmq::socket_type::req);
}
