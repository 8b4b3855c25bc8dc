/*
 * Drives a live broker from outside, through the client library and through hand-made frames, and
 * checks its replies, its count of live sessions and what it leaves behind when it stops or fails
 * to open. The parameterised tests run once for tcp and once for ipc, while the plain ones cover
 * rules that belong to one transport. Options are set before the broker is opened, and a change to
 * them is followed by a new open. Sessions end on their own after the idle limit, so tests that
 * need them gone poll the count instead of sleeping for a fixed time.
 */
#include <filesystem>
#include <set>

#include "broker/commands.h"
#include "broker/instance_lock.h"
#include "endpoints/broker_address.h"
#include "messages/envelope.h"
#include "support/broker_support.h"

using namespace qeltest;
using halvex::ConnectionDetails;
using halvex::ConnectToQelCommandResponse;
using halvex::Result;

namespace {

struct BrokerTest : ::testing::TestWithParam<int> {
    void SetUp() override
    {
        if (GetParam() == kMethodIpc) {
            QEL_SKIP_WITHOUT_IPC();
        }
    }

    // Short poll slices, so that idle sessions end soon after their limit;
    // the exchange limits stay long enough for a loaded machine.
    ShortTiming timing { 10, 100, 10000, 10000 };
    // Members are built in order and destroyed in reverse, so timing exists before the broker does
    // and outlives it. Keep it declared first.
    BrokerUnderTest under { GetParam() };
};

INSTANTIATE_TEST_SUITE_P(Transports, BrokerTest, ::testing::Values(kMethodTcp, kMethodIpc), transportName);

// Sends one frame from a fresh peer and waits up to ten seconds for the answer. A timeout is not
// reported here but comes back as a default Result, so callers have to check fields that a real
// reply fills in.
Result rawExchange(const std::string& address, const std::string& frame)
{
    RawPeer peer;
    peer.connect(address);
    peer.send(frame);
    const auto reply = peer.receive(10000);
    return reply ? halvex::DeserializeResult(*reply) : Result();
}

// Builds a request as a Result, because requests and replies share one envelope: the command and
// data travel under message.response in both directions. Nothing is checked, so the refusal cases
// can pass in a missing guid or data that is no record.
std::string envelope(const std::string& guid, const std::string& command, const std::string& data)
{
    Result r;
    r.message.guid = guid;
    r.message.response.command = command;
    r.message.response.data = data;
    return halvex::SerializeResult(r);
}

// A raw frame and the guid its refusal carries.
struct FrameCase {
    // Printed by SCOPED_TRACE, so that a failure inside the loop tells which frame caused it.
    const char* what;
    std::string frame;
    std::string guid;
};

// Checks the shape that refusals share, whichever socket they come from. The guid has to match the
// request, since that is how a client pairs the two. The message only has to be non-empty; tests
// that care about its wording check that themselves.
void expectRefusal(const Result& reply, const std::string& guid, int code)
{
    EXPECT_FALSE(reply.isSuccess);
    EXPECT_EQ(reply.message.guid, guid);
    EXPECT_EQ(reply.message.errorCode.errorCode, code);
    EXPECT_EQ(reply.message.errorCode.errorSource, "qel-broker");
    EXPECT_FALSE(reply.message.errorCode.errorMessage.empty());
}

} // namespace

TEST_P(BrokerTest, answers_echo_who_am_i_and_unknown_commands)
{
    ASSERT_TRUE(under.open()) << under.error;
    Endpoint client = connectedClient(under, "who-am-i-test");
    ASSERT_TRUE(client);

    // Quotes and a newline have to be escaped in JSON, so getting them back unchanged tests the
    // encoding in both directions.
    Result echo = request(*client, "Echo", "some \"data\"\n");
    EXPECT_TRUE(echo.isSuccess);
    EXPECT_EQ(echo.message.response.command, "Echo");
    EXPECT_EQ(echo.message.response.data, "some \"data\"\n");

    Result who = request(*client, "WhoAmI", "");
    ASSERT_TRUE(who.isSuccess);
    const Json::Value record = parseJson(who.message.response.data);
    ASSERT_TRUE(record.isObject()) << who.message.response.data;
    // The client runs inside the test process, so the id the broker recorded at the handshake must
    // be our own.
    EXPECT_EQ(record["clientProcessId"].asInt(), static_cast<int>(halvex::platform::CurrentProcessId()));
    EXPECT_EQ(record["extensionName"].asString(), "who-am-i-test");
    EXPECT_EQ(record["extensionVersion"].asString(), "9.8.7");
    EXPECT_EQ(record["method"].asInt(), GetParam() == kMethodIpc ? 1 : 0);
    // ipc: the socket name the client read from the store; tcp: the port.
    EXPECT_EQ(record["name"].asString(), GetParam() == kMethodIpc ? "broker-test" : under.broker->Port());
    // Pins the size of the record. Only five of the nine members are read above, so a member added
    // or dropped elsewhere would otherwise go unnoticed.
    EXPECT_EQ(record.getMemberNames().size(), 9u);

    // Send + WaitForMessage, to see the guid the request went out with.
    halvex::Notification unknown;
    unknown.command = "Frobnicate";
    const std::string guid = client->Send(unknown);
    ASSERT_FALSE(guid.empty());
    Result refused = client->WaitForMessage(10000);
    expectRefusal(refused, guid, qelbroker::kUnknownCommand);
    // A refused request still gets its command name back, beside the guid.
    EXPECT_EQ(refused.message.response.command, "Frobnicate");
    EXPECT_EQ(refused.message.errorCode.errorMessage, "unknown command 'Frobnicate'");
    client->Stop();
}

TEST_P(BrokerTest, the_handshake_reply_names_a_callback_of_the_session)
{
    ASSERT_TRUE(under.open()) << under.error;
    ConnectionDetails details = under.clientDetails();
    // The handshake is sent by hand, so that the reply itself can be examined instead of what the
    // client library makes of it.
    Result reply = rawExchange(
        under.address(), envelope("hs-1", "ConnectTo-Qel", ConnectionDetails::Serialize(details)));
    EXPECT_TRUE(reply.isSuccess);
    EXPECT_EQ(reply.message.guid, "hs-1");
    EXPECT_EQ(reply.message.response.command, "ConnectTo-Qel");
    ConnectToQelCommandResponse response
        = ConnectToQelCommandResponse::Deserialize(reply.message.response.data);
    EXPECT_EQ(response.response, "Connected");
    // rfind with position 0 is a prefix test: it gives 0 when the text starts with the product
    // name and the space, and npos otherwise.
    EXPECT_EQ(response.serverVersion.rfind("qel-broker ", 0), 0u) << response.serverVersion;
    EXPECT_EQ(response.sdkVersion,
        std::to_string(QELHALVEX_VERSION_MAJOR) + "." + std::to_string(QELHALVEX_VERSION_MINOR) + "."
            + std::to_string(QELHALVEX_VERSION_PATCH));
    // This is the broker's first session, so its ipc socket is the broker's path with .1 added: a
    // path ending in broker-test gives one ending in broker-test.1. The tcp port is not known
    // beforehand, so only its form can be checked.
    if (GetParam() == kMethodIpc) {
        // A whole path, next to the broker's own socket.
        EXPECT_EQ(response.callbackConnection, under.broker->SocketPath() + ".1");
    } else {
        // A port of its own.
        EXPECT_NE(response.callbackConnection, under.broker->Port());
        EXPECT_FALSE(response.callbackConnection.empty());
        // Digits only: the reply gives a bare port, without scheme or host.
        EXPECT_EQ(response.callbackConnection.find_first_not_of("0123456789"), std::string::npos);
    }
    // The handshake alone creates the session. Nobody has connected to the callback yet, and it
    // already counts as live.
    EXPECT_EQ(under.broker->LiveSessions(), 1u);
}

TEST_P(BrokerTest, the_handshake_socket_refuses_anything_but_a_handshake)
{
    ASSERT_TRUE(under.open()) << under.error;
    ConnectionDetails details = under.clientDetails();
    // Each case breaks one thing. The first sends a valid record under the wrong command, and the
    // next two send the right command with bad data. In these three the envelope itself can be
    // read, so its guid has to come back in the refusal.
    const FrameCase cases[] = {
        { "another command", envelope("g-1", "Echo", ConnectionDetails::Serialize(details)), "g-1" },
        { "data that is no record", envelope("g-2", "ConnectTo-Qel", "garbage"), "g-2" },
        { "a record without a process id", envelope("g-3", "ConnectTo-Qel", "{\"method\":0}"), "g-3" },
        { "no guid", envelope("", "ConnectTo-Qel", ConnectionDetails::Serialize(details)), "" },
        { "not an envelope", "not json at all", "" },
        { "an empty frame", "", "" },
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        Result reply = rawExchange(under.address(), c.frame);
        expectRefusal(reply, c.guid, qelbroker::kMalformedRequest);
        // Without a callback address in the refusal, a client has nothing to connect to next.
        EXPECT_TRUE(
            ConnectToQelCommandResponse::Deserialize(reply.message.response.data).callbackConnection.empty());
    }
    // A refused handshake must not take up a session; a count above zero here would mean places
    // are lost to bad frames.
    EXPECT_EQ(under.broker->LiveSessions(), 0u);

    // A proper handshake after the bad ones shows that the socket is still being served.
    Endpoint client = connectedClient(under);
    ASSERT_TRUE(client);
    EXPECT_EQ(request(*client, "Echo", "still here").message.response.data, "still here");
    client->Stop();
}

TEST_P(BrokerTest, malformed_requests_keep_the_session_serving)
{
    ASSERT_TRUE(under.open()) << under.error;
    Endpoint client = connectedClient(under);
    ASSERT_TRUE(client);
    // The address of the session's own callback socket, which lets a second peer talk to the same
    // session. For tcp it is put together from the port; for ipc, ZeroMQ's last_endpoint already
    // holds the whole address.
    const std::string callback = GetParam() == kMethodTcp
        ? "tcp://127.0.0.1:" + boundPort(*client)
        : client->GetSocket().get(zmq::sockopt::last_endpoint);

    // In the g-7 case the data is an array where a string belongs, and the guid must still be
    // returned. The binary case passes its length of 4 explicitly, because it begins with a zero
    // byte and a plain C string would end there.
    const FrameCase cases[] = {
        { "not json", "{{{", "" },
        { "an empty frame", "", "" },
        { "an empty object", "{}", "" },
        { "an array", "[1,2,3]", "" },
        { "data the reader gives up on", "{\"message.guid\":\"g-7\",\"message.response.data\":[1]}", "g-7" },
        { "no guid", envelope("", "Echo", "x"), "" },
        { "binary bytes", std::string("\x00\xff\xfe\x01", 4), "" },
    };
    // One peer sends all the frames without reconnecting. If a refusal ended the exchange or a
    // reply went missing, the next receive would run into its ten second limit or read the wrong
    // answer.
    RawPeer peer;
    peer.connect(callback);
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        peer.send(c.frame);
        const auto reply = peer.receive(10000);
        // Has to be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(reply.has_value());
        expectRefusal(halvex::DeserializeResult(*reply), c.guid, qelbroker::kMalformedRequest);
    }
    // The same session goes on answering, the raw peer and the client alike.
    peer.send(envelope("g-8", "Echo", "raw"));
    const auto echoed = peer.receive(10000);
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(halvex::DeserializeResult(*echoed).message.response.data, "raw");
    EXPECT_EQ(request(*client, "Echo", "after garbage").message.response.data, "after garbage");
    // Still one: the raw peer made no handshake and was served by the client's session.
    EXPECT_EQ(under.broker->LiveSessions(), 1u);
    client->Stop();
}

TEST_P(BrokerTest, many_clients_one_after_another_and_idle_sessions_end)
{
    // Long enough that a client slowed by a loaded machine (or Wine) gets its
    // requests in before its session counts as idle.
    under.options.sessionIdleMs = 2000;
    ASSERT_TRUE(under.open()) << under.error;
    std::set<int> processIds;
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        Endpoint client = connectedClient(under, "client-" + std::to_string(i));
        ASSERT_TRUE(client);
        const std::string data = "request of client " + std::to_string(i);
        Result reply = request(*client, "Echo", data);
        EXPECT_TRUE(reply.isSuccess);
        EXPECT_EQ(reply.message.response.data, data);
        const Json::Value record = parseJson(request(*client, "WhoAmI", "").message.response.data);
        // The name changes with each client, so this shows that the answer comes from the new
        // session and not from one left by the client before.
        EXPECT_EQ(record["extensionName"].asString(), "client-" + std::to_string(i));
        client->Stop();
    }
    // Every session ends once idle: threads do not pile up.
    EXPECT_TRUE(eventually([&] { return under.broker->LiveSessions() == 0; }));

    // A session that has ended is gone for its client too.
    Endpoint late = connectedClient(under);
    ASSERT_TRUE(late);
    // The client stays connected but sends nothing, which lets its session reach the 2000 ms idle
    // limit.
    ASSERT_TRUE(eventually([&] { return under.broker->LiveSessions() == 0; }));
    halvex::Notification n;
    n.command = "Echo";
    // Send still returns a guid with no session left to answer, so success here proves nothing
    // about the broker. The end of the session shows in the wait that follows: 300 ms pass and the
    // Result has no guid.
    ASSERT_FALSE(late->Send(n).empty());
    EXPECT_TRUE(late->WaitForMessage(300).message.guid.empty());
    late->Stop();
}

TEST_P(BrokerTest, a_handshake_beyond_the_session_limit_is_refused_naming_it_until_a_session_ends)
{
    under.options.maxSessions = 2;
    // One minute, so that neither session goes idle and frees its place while the refusals are
    // being checked.
    under.options.sessionIdleMs = 60000;
    ASSERT_TRUE(under.open()) << under.error;
    Endpoint first = connectedClient(under, "first");
    Endpoint second = connectedClient(under, "second");
    ASSERT_TRUE(first && second);

    ConnectionDetails details = under.clientDetails("third");
    // Asked twice, to show that a refusal changes nothing: the second attempt meets the same
    // limit, and the count afterwards is still 2.
    for (const char* guid : { "full-1", "full-2" }) {
        Result refused = rawExchange(
            under.address(), envelope(guid, "ConnectTo-Qel", ConnectionDetails::Serialize(details)));
        expectRefusal(refused, guid, qelbroker::kSessionUnavailable);
        // The message has to name the option and its value, so that whoever runs the broker can
        // see which limit was reached.
        EXPECT_NE(refused.message.errorCode.errorMessage.find("--max-sessions 2"), std::string::npos)
            << refused.message.errorCode.errorMessage;
        EXPECT_TRUE(ConnectToQelCommandResponse::Deserialize(refused.message.response.data)
                        .callbackConnection.empty());
    }
    EXPECT_EQ(under.broker->LiveSessions(), 2u);
    // The sessions that hold the places go on serving.
    EXPECT_EQ(request(*first, "Echo", "still served").message.response.data, "still served");

    // A session that ends frees its place.
    under.broker->Shutdown();
    first->Stop();
    second->Stop();
    under.options.sessionIdleMs = 2000;
    ASSERT_TRUE(under.open()) << under.error;
    Endpoint a = connectedClient(under, "a");
    Endpoint b = connectedClient(under, "b");
    ASSERT_TRUE(a && b);
    a->Stop();
    b->Stop();
    // a and b fill both places, so c can only be admitted after sessions have ended. Connecting
    // before the count drops could meet the refusal tested above.
    ASSERT_TRUE(eventually([&] { return under.broker->LiveSessions() == 0; }));
    Endpoint c = connectedClient(under, "c");
    ASSERT_TRUE(c);
    EXPECT_EQ(request(*c, "Echo", "after").message.response.data, "after");
    c->Stop();
}

TEST_P(BrokerTest, shutdown_ends_sessions_withdraws_the_value_and_removes_the_sockets)
{
    ASSERT_TRUE(under.open()) << under.error;
    Endpoint client = connectedClient(under);
    ASSERT_TRUE(client);
    ASSERT_TRUE(request(*client, "Echo", "x").isSuccess);
    // Taken while the broker is open, because the same paths are looked up again after the
    // shutdown.
    const std::string socketPath = under.broker->SocketPath();
    if (GetParam() == kMethodIpc) {
        EXPECT_TRUE(std::filesystem::is_socket(socketPath));
        // The first session's callback socket, which must exist now for its absence later to mean
        // anything.
        EXPECT_TRUE(std::filesystem::is_socket(socketPath + ".1"));
    }

    under.broker->Shutdown();
    // Checked without polling: the sessions have to be over by the time Shutdown returns, with no
    // wait for the idle limit.
    EXPECT_EQ(under.broker->LiveSessions(), 0u);
    halvex::Notification n;
    n.command = "Echo";
    ASSERT_FALSE(client->Send(n).empty());
    EXPECT_TRUE(client->WaitForMessage(300).message.guid.empty());
    client->Stop();

    if (GetParam() == kMethodIpc) {
        EXPECT_FALSE(std::filesystem::exists(socketPath));
        EXPECT_FALSE(std::filesystem::exists(socketPath + ".1"));
        // Looks the broker up as a client would. The endpoint stays empty when no published value
        // is found.
        ConnectionDetails details;
        std::string endpoint;
        halvex::detail::ResolveBrokerIpcAddress(details, endpoint);
        EXPECT_EQ(endpoint, "") << "the value is still published";
    }
    // A broker may be opened again after its shutdown.
    ASSERT_TRUE(under.broker->Open(under.error)) << under.error;
    Endpoint again = connectedClient(under);
    ASSERT_TRUE(again);
    EXPECT_TRUE(request(*again, "Echo", "again").isSuccess);
    again->Stop();
}

TEST(BrokerIpcTest, publishes_under_the_value_and_folder_of_its_kind)
{
    QEL_SKIP_WITHOUT_IPC();
    ShortTiming timing { 10, 100, 10000, 10000 };
    for (bool elevated : { true, false }) {
        SCOPED_TRACE(elevated ? "elevated" : "shared-user");
        // Built inside the loop, so the elevated broker is gone before the shared-user one opens
        // and cannot be found in its place.
        BrokerUnderTest under(kMethodIpc);
        under.options.elevated = elevated;
        // The letters outside ASCII check that the name comes through both the socket path and the
        // published value unchanged.
        under.options.name = "named-äö";
        ASSERT_TRUE(under.open()) << under.error;
        EXPECT_EQ(under.broker->SocketPath(),
            under.store->dataFolder()
                + (elevated ? "/Torvel/Qel/Broker/Elevated/" : "/Torvel/Qel/Broker/SharedUser/")
                + "named-äö");
        EXPECT_EQ(under.broker->ValueName(), elevated ? "razudez-elevatedsocket" : "razudez-usersocket");

        // The library's own resolution finds it, and only for its kind.
        for (int kind : { 1, 0 }) {
            ConnectionDetails details;
            details.elevated = kind;
            std::string endpoint;
            halvex::detail::ResolveBrokerIpcAddress(details, endpoint);
            // True when the kind asked for is the kind opened: 1 with an elevated broker, 0 with a
            // shared-user one. In the first pass kind 1 must resolve and kind 0 must find nothing;
            // the second pass swaps them.
            if ((kind == 1) == elevated) {
                EXPECT_EQ(endpoint, "ipc://" + under.broker->SocketPath());
                EXPECT_EQ(details.name, "named-äö");
            } else {
                EXPECT_EQ(endpoint, "");
            }
        }
        Endpoint client = connectedClient(under);
        ASSERT_TRUE(client);
        EXPECT_TRUE(request(*client, "Echo", "x").isSuccess);
        client->Stop();
    }
}

TEST(BrokerIpcTest, a_value_another_broker_has_replaced_is_left_in_place)
{
    QEL_SKIP_WITHOUT_IPC();
    BrokerUnderTest under(kMethodIpc);
    ASSERT_TRUE(under.open()) << under.error;
    // Overwrites the published value while the broker is running, as a different broker would.
    // Shutdown may withdraw only a value that is still its own; removing this one would hide the
    // newcomer from its clients.
    ASSERT_TRUE(under.store->putString(u"razudez-elevatedsocket", u"another-broker"));
    under.broker->Shutdown();
    ConnectionDetails details;
    std::string endpoint;
    halvex::detail::ResolveBrokerIpcAddress(details, endpoint);
    EXPECT_EQ(details.name, "another-broker");
}

TEST(BrokerIpcTest, one_broker_per_role_while_it_lives)
{
    QEL_SKIP_WITHOUT_IPC();
    ShortTiming timing { 10, 100, 10000, 10000 };
    BrokerUnderTest first(kMethodIpc);
    first.options.name = "first-broker";
    ASSERT_TRUE(first.open()) << first.error;

    // Same role, same or other name: refused, and the first keeps its value.
    for (const char* name : { "first-broker", "second-broker" }) {
        SCOPED_TRACE(name);
        std::ostringstream sink;
        qelbroker::Log log(sink, true);
        qelbroker::BrokerOptions options = first.options;
        options.name = name;
        // Built directly from the first broker's options, so that nothing but the name differs
        // between the two.
        qelbroker::Broker second(options, log);
        std::string error;
        EXPECT_FALSE(second.Open(error));
        // Both brokers live in this process, so the holder named in the error is the test's own
        // process id.
        EXPECT_NE(error.find("another broker (process " + std::to_string(qelbroker::OwnProcessId()) + ")"),
            std::string::npos)
            << error;
        std::string published;
        // The refused Open must not have touched what the first broker owns: its published name
        // here, and its socket file below.
        ASSERT_TRUE(halvex::ReadBrokerSocketName(halvex::BrokerRole::elevated, published));
        EXPECT_EQ(published, "first-broker");
        EXPECT_TRUE(std::filesystem::is_socket(first.broker->SocketPath()));
    }
    Endpoint client = connectedClient(first);
    ASSERT_TRUE(client);
    EXPECT_TRUE(request(*client, "Echo", "x").isSuccess);
    client->Stop();

    // The other role is free; and once the first has stopped, so is its own.
    qelbroker::BrokerOptions shared = first.options;
    // Only the role changes. The name stays first-broker, which does not clash because each role
    // has a folder and a value of its own.
    shared.elevated = false;
    std::ostringstream sink;
    qelbroker::Log log(sink, true);
    qelbroker::Broker sharedBroker(shared, log);
    std::string error;
    EXPECT_TRUE(sharedBroker.Open(error)) << error;
    // Shutdown alone has to free the role: first is still in scope when the successor opens, and
    // the shared-user broker is still running.
    first.broker->Shutdown();
    qelbroker::BrokerOptions next = first.options;
    next.name = "next-broker";
    qelbroker::Broker successor(next, log);
    EXPECT_TRUE(successor.Open(error)) << error;
    std::string published;
    ASSERT_TRUE(halvex::ReadBrokerSocketName(halvex::BrokerRole::elevated, published));
    EXPECT_EQ(published, "next-broker");
}

TEST(BrokerOpenTest, failures_leave_nothing_behind)
{
    QEL_SKIP_WITHOUT_IPC();
    struct Case {
        const char* what;
        // Spoils the setup before the broker is opened; message is a fragment that the resulting
        // error must contain.
        std::function<void(BrokerUnderTest&)> arrange;
        const char* message;
    };
    // The long name has 120 characters, more than the 108 bytes Linux allows for a whole socket
    // path, so it fails wherever the data folder lies.
    const Case cases[] = {
        { "no data folder", [](BrokerUnderTest& u) { std::filesystem::remove_all(u.store->dataFolder()); },
            "data folder" },
        { "a socket path too long for ipc",
            [](BrokerUnderTest& u) { u.options.name = std::string(120, 'n'); }, "too long" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BrokerUnderTest under(kMethodIpc);
        // Has to run before open, which must then meet the missing folder or the long name.
        c.arrange(under);
        EXPECT_FALSE(under.open());
        EXPECT_NE(under.error.find(c.message), std::string::npos) << under.error;
        // A failed open must not publish a value, or clients would be sent to a socket that nobody
        // serves.
        ConnectionDetails details;
        std::string endpoint;
        halvex::detail::ResolveBrokerIpcAddress(details, endpoint);
        EXPECT_EQ(endpoint, "");
    }
}

TEST(BrokerTcpTest, a_port_in_use_is_refused)
{
    BrokerUnderTest first(kMethodTcp);
    ASSERT_TRUE(first.open()) << first.error;
    BrokerUnderTest second(kMethodTcp);
    // The first broker is listening on this port, so the second one's bind has to fail.
    second.options.port = first.broker->Port();
    EXPECT_FALSE(second.open());
    EXPECT_NE(
        second.error.find("cannot listen on tcp://127.0.0.1:" + first.broker->Port()), std::string::npos)
        << second.error;
    // In the system's own words.
    EXPECT_NE(second.error.find(zmq_strerror(EADDRINUSE)), std::string::npos) << second.error;
}

TEST(BrokerTcpTest, a_fixed_callback_port_serves_one_session_at_a_time)
{
    ShortTiming timing { 10, 100, 10000, 10000 };
    BrokerUnderTest under(kMethodTcp);
    // With a fixed port there is room for one session only, whatever the session limit allows.
    under.options.callbackPort = freePort();
    // The first session must outlive the two refused handshakes below, which
    // take hundreds of milliseconds on a loaded machine or under Wine.
    under.options.sessionIdleMs = 3000;
    ASSERT_TRUE(under.open()) << under.error;

    Endpoint first = connectedClient(under, "first");
    ASSERT_TRUE(first);
    EXPECT_EQ(boundPort(*first), under.options.callbackPort);

    // While the port is held, a second handshake is refused with its reason.
    ConnectionDetails details = under.clientDetails("second");
    Result refused = rawExchange(
        under.address(), envelope("busy", "ConnectTo-Qel", ConnectionDetails::Serialize(details)));
    // The refusal has a code of its own, which tells a busy port from the session limit.
    expectRefusal(refused, "busy", qelbroker::kCallbackPortBusy);
    Endpoint second = makeEndpoint("Client");
    // The same refusal seen through the library: Start gives -1.
    EXPECT_EQ(second->Start(details), -1);

    // Once the first session has ended, the port serves the next client.
    first->Stop();
    // The port is held by the session and not by its client, so stopping the client is not enough.
    // The count has to reach zero before the third handshake can succeed.
    ASSERT_TRUE(eventually([&] { return under.broker->LiveSessions() == 0; }));
    Endpoint third = connectedClient(under, "third");
    ASSERT_TRUE(third);
    // The name shows that the port now belongs to the new session and not to the first client's.
    EXPECT_EQ(
        parseJson(request(*third, "WhoAmI", "").message.response.data)["extensionName"].asString(), "third");
    third->Stop();
}
