/*
 * Starts server endpoints on ipc and tcp names and compares three things: what Start returns, the
 * address string the endpoint records, and whether a peer's request really arrives. The recorded
 * address and the bound one are checked separately, because a wildcard or refused name is recorded
 * as given while the socket reports what it bound, if anything. Where the tcp bind address
 * matters, QELHALVEX_TCP_BIND is fixed before the endpoint is made, so the caller's environment
 * cannot change the result. The last tests look at the file system instead, to see which socket
 * files are gone after Stop or deletion.
 */
#include <filesystem>
#include <fstream>

#include "support/endpoint_support.h"
#include "support/scoped_environment.h"

using namespace qeltest;

TEST(ServerBindTest, ipc_name_is_joined_to_the_scheme)
{
    QEL_SKIP_WITHOUT_IPC();
    Endpoint server = makeEndpoint("Server");
    halvex::ConnectionDetails details;
    // Method 1 selects ipc, as the recorded address below shows; the tcp tables further down use
    // method 0.
    details.method = 1;
    details.name = ipcName("bind");
    ASSERT_EQ(server->Start(details), 0);
    EXPECT_EQ(Inspector::endpoint(*server), "ipc://" + details.name);

    RawPeer peer;
    peer.connect("ipc://" + details.name);
    // Plain text, not a JSON envelope: the request yields a result whose guid is empty.
    peer.send("ping");
    EXPECT_EQ(server->WaitForMessage(5000).message.guid, "");
    server->Stop();
}

TEST(ServerBindTest, tcp_port_binds_the_loopback_address)
{
    ScopedEnvironment unset("QELHALVEX_TCP_BIND", std::nullopt);
    Endpoint server = makeEndpoint("Server");
    const std::string port = startOnFreePort(*server);
    ASSERT_FALSE(port.empty());
    // The recorded address keeps the wildcard used for the start. The port that was really chosen
    // is only in the string startOnFreePort returned.
    EXPECT_EQ(Inspector::endpoint(*server), "tcp://127.0.0.1:*");

    RawPeer peer;
    peer.connectTcp(port);
    peer.send(R"({"message.guid":"g1"})");
    EXPECT_EQ(server->WaitForMessage(5000).message.guid, "g1");
}

namespace {

// Whether a server on `port` answers a peer that connects to `host`: the
// request is received within `waitMs`.
bool servedAt(halvex::INotificationBase& server, const std::string& host, const std::string& port, int waitMs)
{
    // A ZeroMQ tcp connect completes in the background and does not fail when nobody listens. An
    // address that is not served therefore shows up as a wait that runs out with an empty guid,
    // not as an error here.
    RawPeer peer;
    peer.connect("tcp://" + host + ":" + port);
    peer.send(R"({"message.guid":"reach"})");
    halvex::Result request = server.WaitForMessage(waitMs);
    if (request.message.guid != "reach")
        return false;
    // The answer is needed for more than the peer's sake: a reply socket must send before it can
    // receive again, so without it a second call on the same server could not get its request.
    server.SendResult(request);
    return peer.receive().has_value();
}

} // namespace

// 127.0.0.2 is a loopback address too: a bind to every interface accepts it,
// a bind to 127.0.0.1 does not.
TEST(ServerBindTest, tcp_listens_on_loopback_unless_the_setting_asks_for_every_interface)
{
    // `address` is what the endpoint records, `bound` the start of what the socket itself reports,
    // completed with the port. `servedOnOtherLoopback` is read only when `checkReach` is true.
    struct Case {
        std::optional<std::string> setting;
        std::string address;
        std::string bound;
        bool checkReach;
        bool servedOnOtherLoopback;
    };
    const Case cases[] = {
        { std::nullopt, "tcp://127.0.0.1:*", "tcp://127.0.0.1:", true, false },
        { std::string("all"), "tcp://*:*", "tcp://0.0.0.0:", true, true },
        { std::string("ALL"), "tcp://127.0.0.1:*", "tcp://127.0.0.1:", false, false },
        { std::string("loopback"), "tcp://127.0.0.1:*", "tcp://127.0.0.1:", false, false },
        { std::string("*"), "tcp://127.0.0.1:*", "tcp://127.0.0.1:", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("QELHALVEX_TCP_BIND=" + c.setting.value_or("(unset)"));
        ScopedEnvironment setting("QELHALVEX_TCP_BIND", c.setting);
        Endpoint server = makeEndpoint("Server");
        const std::string port = startOnFreePort(*server);
        ASSERT_FALSE(port.empty());
        EXPECT_EQ(Inspector::endpoint(*server), c.address);
        EXPECT_EQ(server->GetSocket().get(zmq::sockopt::last_endpoint), c.bound + port);
        EXPECT_TRUE(servedAt(*server, "127.0.0.1", port, 5000));
        if (c.checkReach) {
            // When no request is expected the wait runs to its full limit, so that limit is 300
            // ms. When one is expected, 5000 ms is just a ceiling, as the wait ends on arrival.
            EXPECT_EQ(servedAt(*server, "127.0.0.2", port, c.servedOnOtherLoopback ? 5000 : 300),
                c.servedOnOtherLoopback);
        }
    }
}

TEST(ServerBindTest, refused_binds_return_minus_one_and_keep_the_address)
{
    ScopedEnvironment unset("QELHALVEX_TCP_BIND", std::nullopt);
    // Stays alive to the end of the test, so its port is still taken when the first case tries to
    // bind it.
    Endpoint holder = makeEndpoint("Server");
    const std::string heldPort = startOnFreePort(*holder);
    ASSERT_FALSE(heldPort.empty());

    struct Case {
        int method;
        std::string name;
        std::string expectedEndpoint;
    };
    const Case cases[] = {
        { 0, heldPort, "tcp://127.0.0.1:" + heldPort }, // port already held
        { 0, "", "tcp://127.0.0.1:" }, // empty name
        { 0, "notaport", "tcp://127.0.0.1:notaport" }, // not a port
        { 2, "5555", "" }, // unknown method on a fresh server
        { -1, "5555", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + " name '" + c.name + "'");
        // One server per case: after an earlier tcp start, an unknown method would find that
        // address still recorded and the empty expectation would not hold.
        Endpoint server = makeEndpoint("Server");
        auto details = tcpDetails(c.name);
        details.method = c.method;
        EXPECT_EQ(server->Start(details), -1);
        EXPECT_EQ(Inspector::endpoint(*server), c.expectedEndpoint);
        EXPECT_EQ(details.name, c.name);
    }
}

// A numeric name must be plain decimal digits within the port range, which ends at 65535. 65536
// cut to 16 bits would become 0, and 4294967297, which is 2^32 + 1, cut to 32 bits would become
// port 1, so the range has to be checked before any narrowing.
TEST(ServerBindTest, tcp_names_that_are_not_exact_ports_are_refused_and_bind_nothing)
{
    // Each of these once bound some port and reported success.
    for (const std::string name : { "99999", "65536", "-1", "+5", " 5", "5x", "0x10", "4294967297" }) {
        SCOPED_TRACE("'" + name + "'");
        Endpoint server = makeEndpoint("Server");
        auto details = tcpDetails(name);
        EXPECT_EQ(server->Start(details), -1);
        // The socket reports an empty last endpoint until a bind succeeds, which shows that
        // nothing was bound before Start returned -1.
        EXPECT_EQ(server->GetSocket().get(zmq::sockopt::last_endpoint), "");
        EXPECT_EQ(details.name, name);
    }
}

TEST(ServerBindTest, tcp_port_zero_and_the_wildcard_pick_a_free_port)
{
    for (const std::string name : { "0", "*" }) {
        SCOPED_TRACE(name);
        Endpoint server = makeEndpoint("Server");
        auto details = tcpDetails(name);
        ASSERT_EQ(server->Start(details), 0);
        const std::string port = boundPort(*server);
        // The port read back must be the one assigned, not the 0 that asked for it; the peer then
        // proves that it is served.
        EXPECT_NE(port, "0");
        RawPeer peer;
        peer.connectTcp(port);
        peer.send(R"({"message.guid":"g0"})");
        EXPECT_EQ(server->WaitForMessage(5000).message.guid, "g0");
    }
}

TEST(ServerBindTest, unknown_method_after_a_good_bind_retries_the_earlier_address)
{
    Endpoint server = makeEndpoint("Server");
    // A fixed port matters here: with "*" the retry would ask for another free port and could
    // succeed, instead of colliding with the first bind.
    const std::string port = freePort();
    auto details = tcpDetails(port);
    ASSERT_EQ(server->Start(details), 0);
    details.method = 2;
    // The same address again: already bound by this socket, so refused.
    EXPECT_EQ(server->Start(details), -1);
    EXPECT_EQ(Inspector::endpoint(*server), "tcp://127.0.0.1:" + port);
}

TEST(ServerBindTest, a_further_start_binds_another_address_as_well)
{
    // Both binds belong to one reply socket, so a single WaitForMessage serves requests from
    // either port.
    Endpoint server = makeEndpoint("Server");
    const std::string first = startOnFreePort(*server);
    const std::string second = startOnFreePort(*server);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);

    for (const std::string& port : { first, second }) {
        RawPeer peer;
        peer.connectTcp(port);
        // The port doubles as the guid, so the received request shows which of the two addresses
        // it was sent to.
        peer.send(R"({"message.guid":")" + port + R"("})");
        halvex::Result reply = server->WaitForMessage(5000);
        EXPECT_EQ(reply.message.guid, port);
        server->SendResult(reply);
        EXPECT_TRUE(peer.receive().has_value());
    }
}

#ifndef _WIN32
namespace {

bool exists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status looks at the entry itself and does not follow a link. Only "not found" counts
    // as absent; any other failure to read the status counts as existing.
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

} // namespace

// The messaging library leaves an ipc socket file behind when the socket
// closes; the server removes the ones it made, and only those.
TEST(ServerBindTest, stop_or_delete_removes_the_ipc_socket_file_it_bound)
{
    ShortTiming timing;
    struct Case {
        const char* what;
        bool stop;
    };
    for (const Case& c : { Case { "Stop", true }, Case { "delete without Stop", false } }) {
        SCOPED_TRACE(c.what);
        halvex::ConnectionDetails details;
        details.method = 1;
        details.name = ipcName("removed");
        Endpoint server = makeEndpoint("Server");
        ASSERT_EQ(server->Start(details), 0);
        ASSERT_TRUE(exists(details.name));
        if (c.stop) {
            server->Stop();
            EXPECT_FALSE(exists(details.name));
        }
        // After a Stop this deletes an endpoint whose file is already gone; without one, the
        // deletion itself has to remove the file.
        server.reset();
        EXPECT_FALSE(exists(details.name));
    }
}

TEST(ServerBindTest, stop_leaves_a_file_that_is_no_longer_its_socket)
{
    ShortTiming timing;
    halvex::ConnectionDetails details;
    details.method = 1;
    details.name = ipcName("taken");

    // Another server binds the same path after it (the messaging library
    // replaces the file): the first one's Stop leaves the second's socket.
    Endpoint first = makeEndpoint("Server");
    ASSERT_EQ(first->Start(details), 0);
    {
        RawPeer second(zmq::socket_type::rep);
        second.socket.bind("ipc://" + details.name);
        first->Stop();
        EXPECT_TRUE(exists(details.name));
        // A file at the path does not show whose it is, so a message is sent through it to prove
        // that the second socket is still reachable.
        RawPeer client;
        client.connect("ipc://" + details.name);
        client.send("still there");
        EXPECT_EQ(second.receive().value_or(""), "still there");
    }
    // Clears the path by hand, since the second socket's close can leave its file there and the
    // third server binds the same name.
    std::filesystem::remove(details.name);

    // A plain file put in the socket's place stays too.
    Endpoint third = makeEndpoint("Server");
    ASSERT_EQ(third->Start(details), 0);
    std::filesystem::remove(details.name);
    {
        // The temporary stream closes at the end of this statement, so the plain file is complete
        // before Stop looks at the path.
        std::ofstream(details.name) << "not a socket";
    }
    third->Stop();
    EXPECT_TRUE(exists(details.name));
    std::filesystem::remove(details.name);
}
#endif
