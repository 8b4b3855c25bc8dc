/*
 * Provokes failures in servers and clients and checks the reason and the exact text the library
 * then reports. The reason is kept per thread, so it has to be read on the thread that made the
 * call, and before another call replaces it. Many tests first plant a stale failure with dirty(),
 * which proves that the call under test wrote or cleared the reason itself. Peers are played by
 * RawPeer for servers and by ScriptedBroker for clients, where one broker answers the handshake
 * and a second one, the callback, answers the requests that follow.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "support/endpoint_support.h"

#include "endpoints/broker_address.h"
#include "endpoints/last_error.h"
#include "support/scripted_broker.h"

using namespace qeltest;
using halvex::ConnectionDetails;
using halvex::ConnectToQelCommandResponse;
using halvex::FailureReason;
using halvex::Notification;
using halvex::Result;
using ::testing::StartsWith;

namespace {

constexpr const char* kWrongThread = "called on a thread that is not the communication thread";

// Holds the message as a std::string, so a reading taken on another thread can still be checked
// after that thread has ended and its own storage is gone.
struct Reason {
    FailureReason reason;
    std::string message;
};

Reason lastReason()
{
    return { halvex::LastErrorReason(), halvex::LastErrorMessage() };
}

// Records a failure of its own, so that a test sees a success clear it.
void dirty()
{
    halvex::detail::RecordFailure(FailureReason::SendFailed, { "left over" });
}

Notification echo(const std::string& data = "x")
{
    Notification n;
    n.command = "Echo";
    n.data = data;
    return n;
}

// Answers a handshake: the request's guid is copied into the reply and the callback address
// travels serialized in response.data. An empty `callback` makes the answer that
// connect_failures_say_what_was_tried expects to be refused as naming no callbackConnection.
Result handshakeReply(const Result& request, const std::string& callback)
{
    ConnectToQelCommandResponse response;
    response.callbackConnection = callback;
    Result reply;
    reply.isSuccess = true;
    reply.message.guid = request.message.guid;
    reply.message.response.data = ConnectToQelCommandResponse::Serialize(response);
    return reply;
}

// The limits in the expected texts, 300 ms for the handshake and 600 ms for a request, hold only
// while `timing` is in place, so tests that compare those texts use this fixture.
struct LastErrorTest : ::testing::Test {
    ShortTiming timing;
};

// A server started on a free TCP port, with a raw peer connected to it.
struct ServedPeer {
    // The members are initialized in the order they are declared, and `port` is found by starting
    // *server, so `server` has to stay declared before `port`. The peer connects last, when both
    // exist.
    ServedPeer() : server(makeEndpoint("Server")), port(startOnFreePort(*server)) { peer.connectTcp(port); }
    Endpoint server;
    std::string port;
    RawPeer peer;
};

// A client whose handshake went to `broker` and whose callback is `callback`.
Endpoint connectedClient(ScriptedBroker& callback, std::unique_ptr<ScriptedBroker>& broker)
{
    // The port is copied into the lambda, so the handshake broker does not refer to `callback`
    // itself. The broker goes to the caller through `broker`, which keeps it alive after this
    // function returns; passing the same pointer again replaces the earlier broker.
    const std::string callbackPort = callback.port;
    broker = std::make_unique<ScriptedBroker>(
        [callbackPort](const Result& r) { return std::optional<Result>(handshakeReply(r, callbackPort)); });
    Endpoint client = makeEndpoint("Client");
    ConnectionDetails details = tcpDetails(broker->port);
    EXPECT_EQ(client->Start(details), 0);
    return client;
}

} // namespace

TEST(LastErrorStoreTest, texts_are_one_line_cut_to_fit_and_kept_per_thread)
{
    halvex::detail::ClearFailure();
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::None);
    EXPECT_STREQ(halvex::LastErrorMessage(), "");

    // The parts are joined and each line break, with the blanks after it, becomes one space:
    // "Column 1\n  Syntax error\n" followed by "-42" reads "Column 1 Syntax error -42".
    halvex::detail::RecordFailure(FailureReason::UnreadableMessage,
        { "a: ", "* Line 1, Column 1\n  Syntax error\n", halvex::detail::DecimalText(-42) });
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::UnreadableMessage);
    EXPECT_STREQ(halvex::LastErrorMessage(), "a: * Line 1, Column 1 Syntax error -42");

    // A text that is too long is cut, not rejected: of 5000 characters the first 1023 remain.
    const std::string longText(5000, 'x');
    halvex::detail::RecordFailure(FailureReason::SendFailed, { longText });
    EXPECT_EQ(std::string(halvex::LastErrorMessage()), longText.substr(0, 1023));

    // Another thread has a reason of its own, and changes nobody else's.
    Reason seen;
    // The new thread reads its reason before it records a stop, so it must see None although this
    // thread has just recorded SendFailed. The stop it records afterwards must not show up here
    // once it has been joined.
    std::thread([&] {
        seen = lastReason();
        halvex::detail::RecordStopped();
    }).join();
    EXPECT_EQ(seen.reason, FailureReason::None);
    EXPECT_EQ(seen.message, "");
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::SendFailed);
}

TEST(LastErrorStoreTest, numbers_and_names)
{
    // The smallest value is written as a subtraction because 9223372036854775808 does not fit in a
    // long long, so the literal cannot be negated directly. It is the case where a conversion that
    // simply negates its input would overflow.
    const struct {
        long long value;
        const char* text;
    } numbers[] = { { 0, "0" }, { 7, "7" }, { -1, "-1" }, { 10000, "10000" },
        { -9223372036854775807LL - 1, "-9223372036854775808" } };
    for (const auto& n : numbers)
        EXPECT_EQ(std::string_view(halvex::detail::DecimalText(n.value)), n.text);

    // The numbers are part of the interface.
    const struct {
        FailureReason reason;
        int number;
        const char* name;
    } reasons[] = { { FailureReason::None, 0, "none" }, { FailureReason::WrongThread, 1, "wrong thread" },
        { FailureReason::Stopped, 2, "stopped" }, { FailureReason::BindRefused, 3, "bind refused" },
        { FailureReason::NoBrokerAddress, 4, "no broker address" },
        { FailureReason::ConnectRefused, 5, "connect refused" },
        { FailureReason::HandshakeFailed, 6, "handshake failed" },
        { FailureReason::SendFailed, 7, "send failed" },
        { FailureReason::ReceiveFailed, 8, "receive failed" }, { FailureReason::TimedOut, 9, "timed out" },
        { FailureReason::ForeignReply, 10, "foreign reply" },
        { FailureReason::UnreadableMessage, 11, "unreadable message" } };
    for (const auto& r : reasons) {
        EXPECT_EQ(static_cast<int>(r.reason), r.number);
        EXPECT_STREQ(halvex::FailureReasonName(r.reason), r.name);
    }
}

// A thread-local object whose destructor calls the library and reads the
// reason: the reason's storage must still be there at thread exit.
TEST(LastErrorStoreTest, usable_from_a_thread_local_destructor)
{
    ShortTiming timing;
    Endpoint server = makeEndpoint("Server");
    // Static because the destructor of the local struct AtExit cannot use automatic variables of
    // this function. Statics keep their values when the test is repeated, so both are set again
    // before the thread starts.
    static std::atomic<halvex::INotificationBase*> target;
    static std::atomic<bool> sawWrongThread;
    target = server.get();
    sawWrongThread = false;
    struct AtExit {
        ~AtExit()
        {
            Notification n;
            (void)target.load()->Send(n);
            // The text is compared inside the destructor, since the thread's reason can no longer
            // be read once the thread is gone. Only the outcome leaves the thread, and join()
            // returns after thread-local destructors have run.
            sawWrongThread = std::string(halvex::LastErrorMessage()) == kWrongThread;
        }
    };
    std::thread([] {
        thread_local AtExit atExit;
        (void)&atExit;
    }).join();
    EXPECT_TRUE(sawWrongThread.load());
    server->Stop();
}

TEST_F(LastErrorTest, entry_refusals_name_the_thread_or_the_stop)
{
    Endpoint server = makeEndpoint("Server");
    ASSERT_FALSE(startOnFreePort(*server).empty());

    // Each call from a thread that is not the communication thread.
    const std::function<void(halvex::INotificationBase&)> calls[] = {
        [](halvex::INotificationBase& e) {
            Notification n = echo();
            (void)e.Send(n);
        },
        [](halvex::INotificationBase& e) {
            Notification n = echo();
            (void)e.SendAndWait(n);
        },
        [](halvex::INotificationBase& e) { (void)e.WaitForMessage(0); },
        [](halvex::INotificationBase& e) {
            Result r;
            e.SendResult(r);
        },
    };
    // Each call gets a thread of its own, so no reason left by an earlier call can be taken for
    // its result. `seen` is filled on that thread and read here only after the join.
    for (const auto& call : calls) {
        Reason seen;
        std::thread([&] {
            call(*server);
            seen = lastReason();
        }).join();
        EXPECT_EQ(seen.reason, FailureReason::WrongThread);
        EXPECT_EQ(seen.message, kWrongThread);
    }

    server->Stop();
    for (const auto& call : calls) {
        // Without this, every call after the first would find "stopped" already recorded and would
        // pass even if it recorded nothing.
        dirty();
        call(*server);
        EXPECT_EQ(halvex::LastErrorReason(), FailureReason::Stopped);
        EXPECT_STREQ(halvex::LastErrorMessage(), "stopped");
    }
    // The port "*" lets the library choose, so the refusal cannot come from a bad or occupied
    // port; it comes from the earlier Stop.
    ConnectionDetails details = tcpDetails("*");
    dirty();
    EXPECT_EQ(server->Start(details), -1);
    EXPECT_STREQ(halvex::LastErrorMessage(), "stopped");
}

TEST_F(LastErrorTest, bind_failures_name_the_address_and_the_system_error)
{
    // Stays started through the loop, so its port is still taken when the first case tries to bind
    // to it.
    Endpoint first = makeEndpoint("Server");
    const std::string port = startOnFreePort(*first);
    ASSERT_FALSE(port.empty());

    // The message is "bind " + the address tried + what went wrong, in the
    // messaging library's words for the platform.
    const struct {
        int method;
        std::string name;
        std::string problem;
    } cases[] = {
        { 0, port, std::string(": ") + zmq_strerror(EADDRINUSE) },
        { 0, "", ": not a port number (0 to 65535, or * for any)" },
        { 0, "65536", ": not a port number (0 to 65535, or * for any)" },
        { 2, "x",
            std::string("\": ") + zmq_strerror(EINVAL) + " (method 2 is neither 0 for TCP nor 1 for ipc)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        Endpoint server = makeEndpoint("Server");
        ConnectionDetails details = tcpDetails(c.name);
        details.method = c.method;
        EXPECT_EQ(server->Start(details), -1);
        // The address is read back from the endpoint because its host part is not fixed here; only
        // the ending is checked. For the name "65536" the address ends in ":65536" and the message
        // is "bind ", that address, then ": not a port number (0 to 65535, or * for any)". With
        // method 2 the address stands in quotes, and the closing quote is the first character of
        // `problem`.
        const std::string address = Inspector::endpoint(*server);
        if (c.method == 0) {
            EXPECT_THAT(address, ::testing::EndsWith(":" + c.name));
        }
        EXPECT_EQ(halvex::LastErrorReason(), FailureReason::BindRefused);
        EXPECT_EQ(halvex::LastErrorMessage(), (c.method == 0 ? "bind " : "bind \"") + address + c.problem);
        server->Stop();
    }

    // A bind that works clears the reason.
    Endpoint other = makeEndpoint("Server");
    EXPECT_FALSE(startOnFreePort(*other).empty());
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::None);
    EXPECT_STREQ(halvex::LastErrorMessage(), "");
    other->Stop();
    first->Stop();
}

TEST_F(LastErrorTest, connect_failures_say_what_was_tried)
{
    // Each broker fails the start at a different point: no answer at all, an answer without a
    // callback, an answer whose callback is no usable port, and an answer that carries an error.
    // The error text does not replace the missing callback in the message but is added after it.
    ScriptedBroker silent([](const Result&) { return std::optional<Result>(); });
    ScriptedBroker noCallback([](const Result& r) { return std::optional<Result>(handshakeReply(r, "")); });
    ScriptedBroker refusedCallback(
        [](const Result& r) { return std::optional<Result>(handshakeReply(r, "not-a-port")); });
    ScriptedBroker refusing([](const Result& r) {
        Result reply = handshakeReply(r, "");
        reply.isSuccess = false;
        reply.message.errorCode.errorCode = 503;
        reply.message.errorCode.errorSource = "qel-broker";
        reply.message.errorCode.errorMessage = "the session limit is reached";
        return std::optional<Result>(reply);
    });
    const struct {
        int method;
        std::string name;
        FailureReason reason;
        std::string message;
    } cases[] = {
        { 2, "", FailureReason::NoBrokerAddress,
            "no broker address: method 2 is neither 0 for TCP nor 1 for ipc" },
        { 0, "not-a-port", FailureReason::ConnectRefused,
            "connect tcp://localhost:not-a-port: not a port number (1 to 65535)" },
        { 0, silent.port, FailureReason::HandshakeFailed,
            "handshake with tcp://localhost:" + silent.port + ": no reply in 300 ms" },
        { 0, noCallback.port, FailureReason::HandshakeFailed,
            "handshake with tcp://localhost:" + noCallback.port
                + ": the answer names no callbackConnection" },
        { 0, refusing.port, FailureReason::HandshakeFailed,
            "handshake with tcp://localhost:" + refusing.port
                + ": the answer names no callbackConnection; qel-broker says 503: the session limit is "
                  "reached" },
        { 0, refusedCallback.port, FailureReason::ConnectRefused,
            "connect tcp://localhost:not-a-port: not a port number (1 to 65535)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A client makes one handshake, so each case needs a new one. The text for "not-a-port" is
        // the same in two cases: once the name is the broker's own port, once it is the callback
        // the broker handed out after a good handshake.
        Endpoint client = makeEndpoint("Client");
        ConnectionDetails details = tcpDetails(c.name);
        details.method = c.method;
        dirty();
        EXPECT_EQ(client->Start(details), -1);
        EXPECT_EQ(halvex::LastErrorReason(), c.reason);
        EXPECT_EQ(halvex::LastErrorMessage(), c.message);
        client->Stop();
    }
}

TEST_F(LastErrorTest, a_second_start_of_a_connected_client_says_its_handshake_is_spent)
{
    ScriptedBroker callback([](const Result& r) { return std::optional<Result>(r); });
    std::unique_ptr<ScriptedBroker> broker;
    Endpoint client = connectedClient(callback, broker);
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::None);
    // The broker is still running and the address is still right, so the refusal can come only
    // from the client's own state, the handshake socket it closed after the first start.
    ConnectionDetails again = tcpDetails(broker->port);
    EXPECT_EQ(client->Start(again), -1);
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::ConnectRefused);
    EXPECT_EQ(halvex::LastErrorMessage(),
        "connect tcp://localhost:" + broker->port
            + ": the handshake socket is closed (a client makes one handshake; a new endpoint makes "
              "another)");
    client->Stop();
}

TEST_F(LastErrorTest, ipc_without_a_published_name_names_where_it_looked)
{
    // This is a reference to the shared lookup table, so assignments to `ops` change what each
    // client in the process looks up. Every case begins from the defaults, and they are restored
    // again after the last Start.
    auto& ops = halvex::detail::brokerLookupOps();
    const struct {
        const char* what;
        bool keyThere;
        int elevated;
        const char* value;
    } cases[] = {
        { "no key", false, 1, "razudez-elevatedsocket" },
        { "no value", true, 0, "razudez-usersocket" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ops = halvex::detail::defaultBrokerLookupOps();
        if (!c.keyThere)
            ops.probeKey = [](const std::u16string&) { return halvex::platform::StoreStatus::notFound; };
        else
            ops.probeKey = [](const std::u16string&) { return halvex::platform::StoreStatus::success; };
        // Both cases refuse the value, but only the second gets that far, since the first has no
        // key. The message is the same kind in both: it names the key path and the value, which
        // depends on `elevated`.
        ops.readString = [](const std::u16string&, const std::u16string&, char16_t*, std::uint32_t&) {
            return halvex::platform::StoreStatus::notFound;
        };
        Endpoint client = makeEndpoint("Client");
        ConnectionDetails details;
        details.method = 1;
        details.elevated = c.elevated;
        EXPECT_EQ(client->Start(details), -1);
        EXPECT_EQ(halvex::LastErrorReason(), FailureReason::NoBrokerAddress);
        const std::u16string value
            = c.elevated == 1 ? halvex::detail::elevatedSocketValueName : halvex::detail::userSocketValueName;
        EXPECT_EQ(halvex::LastErrorMessage(),
            "no socket name published at "
                + halvex::platform::MachineValueLocation(halvex::detail::brokerKeyPath, value));
        // The line above builds its expectation from the library's own constants and would follow
        // them if they changed; this one pins the value names as literal text.
        EXPECT_THAT(halvex::LastErrorMessage(), ::testing::HasSubstr(c.value));
        client->Stop();
    }

    ops = halvex::detail::defaultBrokerLookupOps();
    ops.probeKey = [](const std::u16string&) { return halvex::platform::StoreStatus::success; };
    // Works in two ways: with a null `data` it reports only the size, otherwise it also copies the
    // text. The size is in bytes: "b.sock" has 6 units and a terminator, 7 units of 2 bytes, which
    // makes 14.
    ops.readString = [](const std::u16string&, const std::u16string&, char16_t* data, std::uint32_t& bytes) {
        if (data != nullptr)
            std::copy_n(u"b.sock", 7, data);
        bytes = 14;
        return halvex::platform::StoreStatus::success;
    };
    // The key and the socket name are now found, so the lookup goes on to the data folder and
    // fails there. The message can therefore quote the name that was read.
    ops.dataFolder = [](halvex::platform::DataFolderBuffer&) { return false; };
    Endpoint client = makeEndpoint("Client");
    ConnectionDetails details;
    details.method = 1;
    EXPECT_EQ(client->Start(details), -1);
    ops = halvex::detail::defaultBrokerLookupOps();
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::NoBrokerAddress);
    EXPECT_STREQ(halvex::LastErrorMessage(), "no machine-wide data folder to find the socket 'b.sock' in");
    client->Stop();
}

TEST_F(LastErrorTest, waits_tell_a_time_out_from_a_message_that_cannot_be_read)
{
    ServedPeer s;
    dirty();
    // A time-out and a message without a guid both give a Result with an empty guid. Only the
    // recorded reason tells them apart, which the rest of this test relies on.
    EXPECT_EQ(s.server->WaitForMessage(0).message.guid, "");
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::TimedOut);
    EXPECT_STREQ(halvex::LastErrorMessage(), "timed out after 0 ms");

    // The frames fail at successive depths: not JSON, empty, JSON but no object, then an object
    // with a field of the wrong type. 1e12 is a number but lies above 2147483647, the largest
    // 32-bit signed integer. The first text comes from the parser on several lines and is folded
    // into one.
    const struct {
        std::string frame;
        std::string message;
    } unreadable[] = {
        { "not json",
            "unreadable message: * Line 1, Column 1 Syntax error: value, object or array expected." },
        { "", "unreadable message: the frame is empty" },
        { "[1,2]", "unreadable message: not a JSON object" },
        { "{\"isSuccess\":\"yes\"}", "unreadable message: isSuccess is not a boolean" },
        { "{\"message.errorCode.errorCode\":1e12}",
            "unreadable message: message.errorCode.errorCode is not a 32-bit integer" },
        { "{\"message.guid\":\"g\",\"message.response.data\":[1]}",
            "unreadable message: message.response.data is not a string" },
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.frame);
        s.peer.send(c.frame);
        (void)s.server->WaitForMessage(5000);
        EXPECT_EQ(halvex::LastErrorReason(), FailureReason::UnreadableMessage);
        EXPECT_EQ(halvex::LastErrorMessage(), c.message);
        // The rule for servers: answer every result, this one included.
        Result nothing;
        s.server->SendResult(nothing);
        EXPECT_EQ(halvex::LastErrorReason(), FailureReason::None);
        // Takes the answer off the peer before the next frame is sent, so each round begins with
        // no reply outstanding on either side.
        ASSERT_TRUE(s.peer.receive().has_value());
    }

    // Envelopes, with or without a guid, are messages.
    for (const std::string frame : { "{}", "{\"message.guid\":\"g\"}" }) {
        s.peer.send(frame);
        dirty();
        (void)s.server->WaitForMessage(5000);
        EXPECT_EQ(halvex::LastErrorReason(), FailureReason::None) << frame;
        Result answer;
        s.server->SendResult(answer);
        ASSERT_TRUE(s.peer.receive().has_value());
    }
    s.server->Stop();
}

TEST_F(LastErrorTest, a_stop_during_a_wait_is_named)
{
    Endpoint server = makeEndpoint("Server");
    std::atomic<bool> waiting { false };
    Reason seen;
    // The server is started on the thread that will wait, because waits are refused on other
    // threads. Stop, in contrast, is called from the test's own thread while the wait is still
    // running.
    std::thread communication([&] {
        if (startOnFreePort(*server).empty())
            return;
        waiting = true;
        (void)server->WaitForMessage(-1);
        seen = lastReason();
    });
    while (!waiting)
        std::this_thread::yield();
    // The flag is set just before the call, not inside it, so the pause gives the other thread
    // time to enter the wait. That wait has no limit of its own; it ends through Stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server->Stop();
    communication.join();
    EXPECT_EQ(seen.reason, FailureReason::Stopped);
    EXPECT_EQ(seen.message, "stopped");
}

TEST_F(LastErrorTest, send_and_wait_names_a_foreign_reply_and_a_time_out)
{
    // Echoes each request under the guid "other", so the client gets a reply in time but never the
    // one it asked for.
    ScriptedBroker foreign([](const Result& r) {
        Result reply = r;
        reply.message.guid = "other";
        return std::optional<Result>(reply);
    });
    std::unique_ptr<ScriptedBroker> broker;
    Endpoint client = connectedClient(foreign, broker);
    Notification n = echo();
    const std::string sent = client->Send(n);
    ASSERT_EQ(sent.size(), 36u);
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::None);
    // The reply to that one is still due; SendAndWait's own request is then
    // refused by the socket, and the reason says so.
    EXPECT_EQ(client->SendAndWait(n).message.guid, "");
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::SendFailed);
    EXPECT_THAT(halvex::LastErrorMessage(),
        StartsWith("send: the last request still waits for its reply (a request that timed out leaves the "
                   "socket waiting); then a reply carried guid \"other\""));

    dirty();
    // The previous call consumed the overdue reply, so this request really is sent. Its own reply
    // carries the wrong guid, and that alone is now the reason.
    Result reply = client->SendAndWait(n);
    EXPECT_EQ(reply.message.guid, "");
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::ForeignReply);
    EXPECT_THAT(halvex::LastErrorMessage(), StartsWith("reply carried guid other, expected "));
    // The expected guid is new for each request, so its value cannot be compared. The length check
    // shows that 36 characters, the size of the guid Send returned, follow the prefix and nothing
    // else does.
    EXPECT_EQ(std::string(halvex::LastErrorMessage()).size(),
        std::string("reply carried guid other, expected ").size() + 36);
    client->Stop();

    ScriptedBroker silent([](const Result&) { return std::optional<Result>(); });
    // The handshake succeeds because the new broker answers it; only the callback is silent.
    // `broker` may be replaced here because the client that used the old one has been stopped.
    Endpoint quiet = connectedClient(silent, broker);
    EXPECT_EQ(quiet->SendAndWait(n).message.guid, "");
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::TimedOut);
    EXPECT_STREQ(halvex::LastErrorMessage(), "timed out after 600 ms");
    quiet->Stop();
}

TEST_F(LastErrorTest, a_closed_socket_is_named_and_a_success_clears)
{
    // A client whose handshake failed has no socket to wait on.
    ScriptedBroker silent([](const Result&) { return std::optional<Result>(); });
    Endpoint client = makeEndpoint("Client");
    ConnectionDetails details = tcpDetails(silent.port);
    // Leaves the client without a usable socket but not stopped, so the calls below get past the
    // entry checks. They must report the closed socket: the wait of 0 ms gives ReceiveFailed, not
    // TimedOut.
    ASSERT_EQ(client->Start(details), -1);
    (void)client->WaitForMessage(0);
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::ReceiveFailed);
    EXPECT_THAT(halvex::LastErrorMessage(), StartsWith("poll: the socket is closed"));
    Notification n = echo();
    EXPECT_EQ(client->Send(n), "");
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::SendFailed);
    EXPECT_THAT(halvex::LastErrorMessage(), StartsWith("send: "));
    client->Stop();

    ServedPeer s;
    // A default Result serializes to an envelope with an empty guid, which is still a readable
    // message. The stale failure is planted again before the answer, so receiving and answering
    // are each shown to clear it.
    s.peer.send(halvex::SerializeResult(Result()));
    dirty();
    Result request = s.server->WaitForMessage(5000);
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::None);
    dirty();
    s.server->SendResult(request);
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::None);
    EXPECT_STREQ(halvex::LastErrorMessage(), "");
    s.server->Stop();
}
