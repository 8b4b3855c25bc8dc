/*
 * Drives a client endpoint through Start against a ScriptedBroker that plays the handshake and,
 * where a test needs it, an EchoServer that plays the callback. Start sends its connection record
 * to the broker, and the callback named in the reply decides where the client connects next. Start
 * returns 0 after that switch and -1 otherwise, so the tests then use Inspector to read the
 * recorded address, the stop signal and the state of the sockets. Two tests replace the shared
 * broker lookup operations and must put the defaults back before they end.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/endpoint_support.h"

#include "endpoints/broker_address.h"
#include "support/echo_server.h"
#include "support/scripted_broker.h"
#include "support/store_fixture.h"

using namespace qeltest;
using halvex::ConnectionDetails;
using halvex::ConnectToQelCommandResponse;
using halvex::Notification;
using halvex::Result;

namespace {

// Builds the broker's answer to a handshake request. An empty guid argument means the request's
// own guid is copied, so a mismatch needs a non-empty text such as "x".
Result handshakeReply(
    const Result& request, const std::string& callback, bool success = true, const std::string& guid = "")
{
    ConnectToQelCommandResponse response;
    response.callbackConnection = callback;
    response.response = "welcome";
    Result reply;
    reply.isSuccess = success;
    reply.message.guid = guid.empty() ? request.message.guid : guid;
    reply.message.response.command = request.message.response.command;
    // The connection record travels as serialized text inside the data field, so a reply can be a
    // well-formed Result and still carry an unusable record.
    reply.message.response.data = ConnectToQelCommandResponse::Serialize(response);
    return reply;
}

#ifndef _WIN32
// Standard input made a pipe that never has data, for the scope: a poll
// that wrongly watched descriptor 0 would then wait.
class IdleStandardInput {
public:
    IdleStandardInput()
    {
        if (::pipe(fds) == 0) {
            // Keeps a duplicate of the real standard input before descriptor 0 is replaced. The
            // write end stays open in fds[1], because closing it would turn the silent pipe into
            // end of file and make descriptor 0 readable.
            saved = ::dup(0);
            ::dup2(fds[0], 0);
        }
    }
    ~IdleStandardInput()
    {
        // When the pipe could not be made, saved is still -1 and descriptor 0 was not replaced, so
        // there is nothing to put back.
        if (saved >= 0) {
            ::dup2(saved, 0);
            ::close(saved);
        }
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // A copy would hold the same descriptor numbers and close them a second time, perhaps after
    // they had been reused.
    IdleStandardInput(const IdleStandardInput&) = delete;
    IdleStandardInput& operator=(const IdleStandardInput&) = delete;

private:
    // With -1 as the start value, the destructor's close calls fail harmlessly if no pipe was
    // made; a 0 here would close standard input.
    int fds[2] = { -1, -1 };
    int saved = -1;
};
#endif

// Gives each test an unstarted client. The timing member is declared first, so it is constructed
// before the client and destroyed after it.
struct ClientTest : ::testing::Test {
    ShortTiming timing;
    Endpoint client = makeEndpoint("Client");
};

} // namespace

TEST_F(ClientTest, handshake_over_tcp_then_requests_go_to_the_callback)
{
    // Declared before the broker because the broker's lambda refers to it; destruction runs in
    // reverse, so the broker goes first.
    EchoServer callback("echo:");
    ScriptedBroker broker([&](const Result& r) { return handshakeReply(r, callback.address); });
    ConnectionDetails details = tcpDetails(broker.port);
    details.extensionName = "tester";
    details.type = 7;
    ASSERT_EQ(client->Start(details), 0);
    EXPECT_EQ(Inspector::endpoint(*client), "tcp://localhost:" + callback.address);
    EXPECT_FALSE(Inspector::isStopping(*client));

    // Checked before the recorded request is read, since there is no request to inspect until the
    // broker has handled one.
    ASSERT_TRUE(broker.handled.load());
    EXPECT_EQ(broker.request().message.response.command, "ConnectTo-Qel");
    ConnectionDetails sent = ConnectionDetails::Deserialize(broker.request().message.response.data);
    // Client and test share one process, so the id in the handshake must equal the test's own.
    EXPECT_EQ(sent.GetClientProcessId(), static_cast<int>(halvex::platform::CurrentProcessId()));
    EXPECT_EQ(sent.extensionName, "tester");
    EXPECT_EQ(sent.type, 7);
    EXPECT_EQ(sent.method, 0);
}

// Each row makes a reply that fails for one reason. In contrast to a refused callback address,
// these failures come before the switch, so the recorded address is still the broker's and its
// pair gets closed.
TEST_F(ClientTest, failed_handshakes_return_minus_one_and_close_the_broker_pair)
{
    struct Case {
        const char* what;
        ScriptedBroker::Answer answer;
    };
    const Case cases[] = {
        { "no answer", [](const Result&) { return std::optional<Result>(); } },
        { "another guid",
            [](const Result& r) { return std::optional<Result>(handshakeReply(r, "1234", true, "x")); } },
        { "empty callback", [](const Result& r) { return std::optional<Result>(handshakeReply(r, "")); } },
        { "not a handshake record",
            [](const Result& r) {
                // The guid is the right one in this row and the next two, so the reply gets past
                // the guid comparison and the failure comes from the data alone.
                Result reply;
                reply.message.guid = r.message.guid;
                reply.message.response.data = "[]";
                return std::optional<Result>(reply);
            } },
        { "an answer that is not JSON",
            [](const Result& r) {
                Result reply;
                reply.message.guid = r.message.guid;
                // The closing brace is left out, so the text names a callback but does not parse
                // as JSON.
                reply.message.response.data = R"({"callbackConnection":"1234")";
                return std::optional<Result>(reply);
            } },
        { "no callbackConnection key",
            [](const Result& r) {
                Result reply;
                reply.message.guid = r.message.guid;
                // Valid JSON with other keys of the record; without callbackConnection there is no
                // address to switch to, the same end as an empty callback.
                reply.message.response.data = R"({"response":"welcome","serverVersion":"1"})";
                return std::optional<Result>(reply);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed handshake leaves the endpoint with its pair closed, so each row needs a new
        // one.
        Endpoint fresh = makeEndpoint("Client");
        ScriptedBroker broker(c.answer);
        ConnectionDetails details = tcpDetails(broker.port);
        EXPECT_EQ(fresh->Start(details), -1);
        EXPECT_EQ(Inspector::endpoint(*fresh), "tcp://localhost:" + broker.port);
        // The handshake pair is gone; the stop signal was cleared again.
        EXPECT_TRUE(pairClosed(*fresh));
        EXPECT_FALSE(Inspector::isStopping(*fresh));
    }
}

// ZeroMQ connects in the background: a callback port where nothing listens
// still connects, and the first request then runs into its time limit.
TEST_F(ClientTest, a_callback_where_nothing_listens_connects_and_requests_time_out)
{
    const std::string nobody = freePort();
    ScriptedBroker broker([&](const Result& r) { return handshakeReply(r, nobody); });
    ConnectionDetails details = tcpDetails(broker.port);
    ASSERT_EQ(client->Start(details), 0);
    EXPECT_EQ(Inspector::endpoint(*client), "tcp://localhost:" + nobody);
    // Asks the socket itself, which shows that the connection moved to the callback and not just
    // the recorded address.
    EXPECT_EQ(client->GetSocket().get(zmq::sockopt::last_endpoint), "tcp://localhost:" + nobody);
    Notification n;
    n.command = "Echo";
    const Result reply = client->SendAndWait(n);
    // A time-out gives the empty Result: no success, no guid and error code 0. Callers cannot tell
    // it from other empty results by these fields.
    EXPECT_FALSE(reply.isSuccess);
    EXPECT_EQ(reply.message.guid, "");
    EXPECT_EQ(reply.message.errorCode.errorCode, 0);
}

TEST_F(ClientTest, after_a_failed_handshake_exchange_calls_return_at_once)
{
    ScriptedBroker silent([](const Result&) { return std::optional<Result>(); });
    ConnectionDetails details = tcpDetails(silent.port);
    ASSERT_EQ(client->Start(details), -1);
    ASSERT_TRUE(pairClosed(*client));
    ASSERT_FALSE(Inspector::isStopping(*client));
#ifndef _WIN32
    // Installed after Start, so that only the calls on the closed socket run with the silent pipe.
    // A ZeroMQ poll item with a null socket falls back to its descriptor field, which is 0 when
    // left zeroed.
    IdleStandardInput idle;
#endif

    // The closed socket has no handle: nothing to wait on, so every wait
    // ends at once with the empty Result, well before its limit.
    const auto begin = std::chrono::steady_clock::now();
    const Result waited = client->WaitForMessage(5000);
    Notification n;
    n.command = "Echo";
    const Result asked = client->SendAndWait(n);
    const auto tookMs = elapsedMs(begin);
    // Half of the 5000 ms given to WaitForMessage: a call that sat out its limit would overshoot,
    // while a slow machine still has room.
    EXPECT_LT(tookMs, 2500);
    for (const Result* r : { &waited, &asked }) {
        EXPECT_FALSE(r->isSuccess);
        EXPECT_EQ(r->message.guid, "");
        EXPECT_EQ(r->message.errorCode.errorCode, 0);
    }
    // Send returns the guid it stamped, so an empty text means that nothing went out.
    EXPECT_EQ(client->Send(n), "");
}

// The success flag of the reply does not decide the handshake; a matching guid and a usable
// callback are enough.
TEST_F(ClientTest, an_unsuccessful_reply_that_names_a_callback_still_switches)
{
    EchoServer callback("echo:");
    ScriptedBroker broker([&](const Result& r) { return handshakeReply(r, callback.address, false); });
    ConnectionDetails details = tcpDetails(broker.port);
    EXPECT_EQ(client->Start(details), 0);
    EXPECT_EQ(Inspector::endpoint(*client), "tcp://localhost:" + callback.address);
}

// The handshake itself succeeds here and only the connect to the callback is refused. By then the
// address is recorded and the new pair has taken over, so Start returns -1 with an open socket.
TEST_F(ClientTest, a_refused_callback_address_leaves_the_callback_pair_in_use)
{
    ScriptedBroker broker([&](const Result& r) { return handshakeReply(r, "no-such-port"); });
    ConnectionDetails details = tcpDetails(broker.port);
    EXPECT_EQ(client->Start(details), -1);
    EXPECT_EQ(Inspector::endpoint(*client), "tcp://localhost:no-such-port");
    EXPECT_NE(client->GetSocket().handle(), nullptr);
}

// Two ways to fail before the handshake: methods 2 and -1 yield no address, so the recorded
// endpoint is empty, while method 0 with a bad port records the composed address and is then
// refused.
TEST_F(ClientTest, addresses_that_never_reach_a_broker)
{
    struct Case {
        int method;
        std::string name;
        std::string endpoint;
    };
    for (const Case& c : { Case { 2, "1234", "" }, Case { -1, "1234", "" },
             Case { 0, "not a port", "tcp://localhost:not a port" } }) {
        SCOPED_TRACE(c.method);
        Endpoint fresh = makeEndpoint("Client");
        ConnectionDetails details = tcpDetails(c.name);
        details.method = c.method;
        EXPECT_EQ(fresh->Start(details), -1);
        EXPECT_EQ(Inspector::endpoint(*fresh), c.endpoint);
        // Nothing was torn down: the handshake never began.
        EXPECT_NE(fresh->GetSocket().handle(), nullptr);
    }
}

namespace {

// Texts the transport would read as some port: a broker or callback there
// must not be reached through them.
std::vector<std::string> misreadPorts(const std::string& port)
{
    // For port 5000 this gives "+5000", " 5000", "5000 " and "05000x", followed by a negative
    // number, one above the 65535 limit, and 0, which names no port to connect to.
    return { "+" + port, " " + port, port + " ", "0" + port + "x", "-1", "99999", "0" };
}

} // namespace

TEST_F(ClientTest, a_broker_name_that_is_not_an_exact_port_is_refused_unsent)
{
    EchoServer callback;
    ScriptedBroker broker([&](const Result& r) { return handshakeReply(r, callback.address); });
    for (const std::string& name : misreadPorts(broker.port)) {
        SCOPED_TRACE("'" + name + "'");
        Endpoint fresh = makeEndpoint("Client");
        ConnectionDetails details = tcpDetails(name);
        EXPECT_EQ(fresh->Start(details), -1);
        EXPECT_EQ(Inspector::endpoint(*fresh), "tcp://localhost:" + name);
        // The handshake never began: the broker pair is still open.
        EXPECT_NE(fresh->GetSocket().handle(), nullptr);
    }
    // Checked once after the loop: a single name getting through on any pass would have set the
    // flag.
    EXPECT_FALSE(broker.handled.load());
}

TEST_F(ClientTest, a_callback_port_that_is_not_an_exact_port_is_refused_unconnected)
{
    EchoServer callback;
    for (const std::string& name : misreadPorts(callback.address)) {
        SCOPED_TRACE("'" + name + "'");
        // The broker's own port is valid, so the handshake completes and the bad name reaches the
        // client as the callback. Each name needs its own broker because the reply is built from
        // it.
        ScriptedBroker broker([&](const Result& r) { return handshakeReply(r, name); });
        Endpoint fresh = makeEndpoint("Client");
        ConnectionDetails details = tcpDetails(broker.port);
        EXPECT_EQ(fresh->Start(details), -1);
        EXPECT_EQ(Inspector::endpoint(*fresh), "tcp://localhost:" + name);
        // ZeroMQ reports an empty last endpoint for a socket that was not bound or connected, so
        // the refusal came before any connect.
        EXPECT_EQ(fresh->GetSocket().get(zmq::sockopt::last_endpoint), "");
    }
}

TEST_F(ClientTest, exchange_over_the_callback_and_a_second_start)
{
    EchoServer callback("echo:");
    ScriptedBroker broker([&](const Result& r) { return handshakeReply(r, callback.address); });
    ConnectionDetails details = tcpDetails(broker.port);
    ASSERT_EQ(client->Start(details), 0);

    Notification n;
    n.command = "Echo";
    n.data = "hello";
    Result reply = client->SendAndWait(n);
    EXPECT_TRUE(reply.isSuccess);
    EXPECT_EQ(reply.message.response.data, "echo:hello");

    // A second Start finds the broker socket closed: -1, and the callback
    // socket stays in use.
    EXPECT_EQ(client->Start(details), -1);
    // The recorded address now names the broker although the socket still talks to the callback.
    // After a failed second Start the address does not tell which peer is in use.
    EXPECT_EQ(Inspector::endpoint(*client), "tcp://localhost:" + broker.port);
    reply = client->SendAndWait(n);
    EXPECT_EQ(reply.message.response.data, "echo:hello");

    client->Stop();
    EXPECT_TRUE(pairClosed(*client));
}

// Stop must win against a handshake in progress. A plain failed handshake clears the stop signal
// again, but here it has to stay set. Twenty rounds vary how the two threads interleave.
TEST_F(ClientTest, stop_from_another_thread_during_the_handshake_is_final)
{
    for (int i = 0; i < 20; ++i) {
        Endpoint fresh = makeEndpoint("Client");
        ScriptedBroker silent([](const Result&) { return std::optional<Result>(); });
        ConnectionDetails details = tcpDetails(silent.port);
        // Starts at -2 so that the -1 checked below can only have come from Start.
        std::atomic<int> started { -2 };
        std::thread communication([&] { started = fresh->Start(details); });
        // Once the broker has the request, Start is past sending and waits for a reply that will
        // not come, which is where Stop should hit it.
        while (!silent.handled.load())
            std::this_thread::yield();
        fresh->Stop();
        communication.join();
        EXPECT_EQ(started.load(), -1);
        EXPECT_TRUE(Inspector::isStopping(*fresh));
        EXPECT_TRUE(pairClosed(*fresh));
    }
}

TEST_F(ClientTest, handshake_over_ipc_through_the_published_socket_name)
{
    QEL_SKIP_WITHOUT_IPC();
    // The elevated flag selects both the store value that holds the socket name and the folder the
    // socket lies in; the two must agree for the client to find the broker.
    struct Case {
        int elevated;
        const char16_t* valueName;
        const char* folder;
    };
    for (const Case& c : { Case { 1, u"razudez-elevatedsocket", "Elevated" },
             Case { 0, u"razudez-usersocket", "SharedUser" } }) {
        SCOPED_TRACE(c.folder);
        StoreFixture store(u"Software\\Torvel\\QEL\\broker");
        ASSERT_TRUE(store.ok());
        ASSERT_TRUE(store.putString(c.valueName, u"broker.sock"));
        const std::string brokerFolder = store.dataFolder() + "/Torvel/Qel/Broker/" + c.folder;
        // Binding an ipc socket does not create missing folders, so this one must exist before the
        // broker is constructed.
        std::filesystem::create_directories(brokerFolder);

        EchoServer callback("echo:", store.dataFolder() + "/callback.sock");
        ASSERT_FALSE(callback.address.empty());
        ScriptedBroker broker([&](const Result& r) { return handshakeReply(r, callback.address); },
            "ipc://" + brokerFolder + "/broker.sock");

        Endpoint fresh = makeEndpoint("Client");
        ConnectionDetails details;
        details.method = 1;
        details.elevated = c.elevated;
        details.name = "set by the host";
        ASSERT_EQ(fresh->Start(details), 0);
        // Start writes the published name back into the caller's record, replacing what the host
        // had put there.
        EXPECT_EQ(details.name, "broker.sock");
        // Over ipc the callback is a whole path and is used as it stands, whereas over TCP it is a
        // port appended to "localhost:".
        EXPECT_EQ(Inspector::endpoint(*fresh), "ipc://" + callback.address);
        // The handshake carried the name read from the store.
        EXPECT_EQ(ConnectionDetails::Deserialize(broker.request().message.response.data).name, "broker.sock");

        Notification n;
        n.command = "Echo";
        n.data = "over ipc";
        EXPECT_EQ(fresh->SendAndWait(n).message.response.data, "echo:over ipc");
        fresh->Stop();
    }
}

TEST_F(ClientTest, ipc_without_a_published_name_never_connects)
{
    // No broker key in the store: nothing is connected and the host's record
    // keeps its name.
    auto& ops = halvex::detail::brokerLookupOps();
    ops.probeKey = [](const std::u16string&) { return halvex::platform::StoreStatus::notFound; };
    ConnectionDetails details;
    details.method = 1;
    details.name = "kept";
    EXPECT_EQ(client->Start(details), -1);
    // The operations are held by reference in shared state, so the replaced probe would otherwise
    // make later lookups report a missing key.
    ops = halvex::detail::defaultBrokerLookupOps();
    EXPECT_EQ(details.name, "kept");
    EXPECT_EQ(Inspector::endpoint(*client), "");
    EXPECT_NE(client->GetSocket().handle(), nullptr);
}

// The first Start fails with a recorded address and a reason of its own. The second fails earlier,
// before it has an address, and must leave neither of those behind.
TEST_F(ClientTest, a_second_start_reports_its_own_failure_not_the_first_address)
{
    struct Case {
        const char* what;
        int method;
        bool keyMissing;
        halvex::FailureReason reason;
        const char* text;
    };
    const Case cases[] = {
        { "unknown method", 7, false, halvex::FailureReason::NoBrokerAddress,
            "no broker address: method 7 is neither 0 for TCP nor 1 for ipc" },
        { "ipc without a broker key", 1, true, halvex::FailureReason::NoBrokerAddress,
            "no socket name published" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Endpoint fresh = makeEndpoint("Client");
        ConnectionDetails details = tcpDetails("x");
        ASSERT_EQ(fresh->Start(details), -1);
        ASSERT_EQ(halvex::LastErrorReason(), halvex::FailureReason::ConnectRefused);

        auto& ops = halvex::detail::brokerLookupOps();
        if (c.keyMissing)
            ops.probeKey = [](const std::u16string&) { return halvex::platform::StoreStatus::notFound; };
        details.method = c.method;
        EXPECT_EQ(fresh->Start(details), -1);
        ops = halvex::detail::defaultBrokerLookupOps();
        EXPECT_EQ(halvex::LastErrorReason(), c.reason);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the message may go on after the expected text.
        EXPECT_EQ(std::string(halvex::LastErrorMessage()).rfind(c.text, 0), 0u) << halvex::LastErrorMessage();
        EXPECT_EQ(Inspector::endpoint(*fresh), "");
    }
}
