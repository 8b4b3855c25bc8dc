// The request/reply lock step as hosts meet it: a server must answer every
// result WaitForMessage gives, and a client whose request timed out has a
// socket that still waits for the old reply.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "messages/envelope.h"
#include "support/endpoint_support.h"
#include "support/scripted_broker.h"
#include "torvel/qel/halvex/connect_to_qel_command_response.h"

using namespace qeltest;
using halvex::ConnectionDetails;
using halvex::FailureReason;
using halvex::Notification;
using halvex::Result;

namespace {

std::string request(const std::string& guid)
{
    Result r;
    r.message.guid = guid;
    r.message.response.command = "Echo";
    return halvex::SerializeResult(r);
}

struct LockStepTest : ::testing::Test {
    ShortTiming timing;
};

} // namespace

// Two peers take turns at one server. The first sends something that is not
// an envelope; whether the second is then served depends only on whether the
// server answered the empty Result it got for the first.
TEST_F(LockStepTest, a_server_that_answers_every_result_keeps_serving)
{
    const struct {
        const char* what;
        std::string first;
        bool answerEmpty;
        bool secondServed;
    } cases[] = {
        { "unreadable, answered", "not json", true, true },
        { "empty frame, answered", "", true, true },
        { "unreadable, left unanswered", "not json", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Endpoint server = makeEndpoint("Server");
        const std::string port = startOnFreePort(*server);
        ASSERT_FALSE(port.empty());
        RawPeer first;
        first.connectTcp(port);
        RawPeer second;
        second.connectTcp(port);

        first.send(c.first);
        Result got = server->WaitForMessage(5000);
        EXPECT_EQ(got.message.guid, "");
        EXPECT_EQ(halvex::LastErrorReason(), FailureReason::UnreadableMessage);
        if (c.answerEmpty) {
            server->SendResult(got);
            EXPECT_EQ(halvex::LastErrorReason(), FailureReason::None);
            // The first peer gets the empty envelope back and may go on.
            EXPECT_EQ(first.receive(), halvex::SerializeResult(Result()));
        }

        second.send(request("second"));
        Result next = server->WaitForMessage(300);
        EXPECT_EQ(next.message.guid == "second", c.secondServed);
        if (!c.secondServed) {
            // The reply socket waits for its answer and receives nothing
            // more: to the host it looks like a time-out.
            EXPECT_EQ(halvex::LastErrorReason(), FailureReason::TimedOut);
        }
        server->Stop();
    }
}

// A time-out leaves nothing to answer: answering anyway sends nothing and
// changes nothing, so a loop that always answers is safe.
TEST_F(LockStepTest, answering_after_a_time_out_is_harmless)
{
    Endpoint server = makeEndpoint("Server");
    const std::string port = startOnFreePort(*server);
    ASSERT_FALSE(port.empty());
    RawPeer peer;
    peer.connectTcp(port);

    for (int round = 0; round < 3; ++round) {
        Result timedOut = server->WaitForMessage(0);
        EXPECT_EQ(halvex::LastErrorReason(), FailureReason::TimedOut);
        server->SendResult(timedOut);
        EXPECT_EQ(halvex::LastErrorReason(), FailureReason::SendFailed);
        EXPECT_STREQ(halvex::LastErrorMessage(),
            "nothing to answer: no request has been received since the last answer");
    }
    EXPECT_FALSE(peer.receive(100).has_value());

    peer.send(request("after"));
    Result got = server->WaitForMessage(5000);
    ASSERT_EQ(got.message.guid, "after");
    got.isSuccess = true;
    server->SendResult(got);
    const auto answer = peer.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(halvex::DeserializeResult(*answer).message.guid, "after");
    server->Stop();
}

// The callback answers "Slow" only after the client's request limit (600 ms
// under ShortTiming) has passed; "Never" is not answered at all.
class LateCallback {
public:
    LateCallback()
        : callback([](const Result& r) -> std::optional<Result> {
              if (r.message.response.command == "Never")
                  return std::nullopt;
              if (r.message.response.command == "Slow")
                  std::this_thread::sleep_for(std::chrono::milliseconds(900));
              Result reply = r;
              reply.isSuccess = true;
              return reply;
          }),
          broker([this](const Result& r) {
              halvex::ConnectToQelCommandResponse response;
              response.callbackConnection = callback.port;
              Result reply;
              reply.message.guid = r.message.guid;
              reply.message.response.data = halvex::ConnectToQelCommandResponse::Serialize(response);
              return std::optional<Result>(reply);
          })
    { }

    Endpoint connect()
    {
        Endpoint client = makeEndpoint("Client");
        ConnectionDetails details = tcpDetails(broker.port);
        EXPECT_EQ(client->Start(details), 0);
        return client;
    }

    ScriptedBroker callback;
    ScriptedBroker broker;
};

Notification command(const std::string& name)
{
    Notification n;
    n.command = name;
    n.data = name;
    return n;
}

TEST_F(LockStepTest, after_a_timed_out_request_the_next_send_fails_and_the_next_wait_gets_the_old_reply)
{
    LateCallback peer;
    Endpoint client = peer.connect();

    Notification slow = command("Slow");
    EXPECT_EQ(client->SendAndWait(slow).message.guid, "");
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::TimedOut);
    const std::string slowGuid = peer.callback.request().message.guid;
    ASSERT_EQ(slowGuid.size(), 36u);

    // The request socket still waits for the slow reply: nothing is sent.
    Notification next = command("Echo");
    EXPECT_EQ(client->Send(next), "");
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::SendFailed);
    EXPECT_EQ(peer.callback.request().message.guid, slowGuid);

    // The recovery: wait for the old reply and drop it; then the socket
    // sends again.
    Result stale = client->WaitForMessage(5000);
    EXPECT_EQ(stale.message.guid, slowGuid);
    EXPECT_EQ(stale.message.response.data, "Slow");
    Result echoed = client->SendAndWait(next);
    EXPECT_TRUE(echoed.isSuccess);
    EXPECT_EQ(echoed.message.response.data, "Echo");
    client->Stop();
}

TEST_F(LockStepTest, send_and_wait_after_a_time_out_loses_one_request_then_recovers)
{
    LateCallback peer;
    Endpoint client = peer.connect();

    Notification slow = command("Slow");
    EXPECT_EQ(client->SendAndWait(slow).message.guid, "");
    // This one is never sent; its wait takes the slow reply and drops it.
    Notification lost = command("Echo");
    EXPECT_EQ(client->SendAndWait(lost).message.guid, "");
    EXPECT_EQ(halvex::LastErrorReason(), FailureReason::SendFailed);
    EXPECT_EQ(peer.callback.request().message.response.command, "Slow");
    // The socket is back in step.
    EXPECT_EQ(client->SendAndWait(lost).message.response.data, "Echo");
    client->Stop();
}

TEST_F(LockStepTest, a_request_that_is_never_answered_needs_a_new_client)
{
    LateCallback peer;
    Endpoint client = peer.connect();
    Notification never = command("Never");
    EXPECT_EQ(client->SendAndWait(never).message.guid, "");
    Notification echo = command("Echo");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(client->SendAndWait(echo).message.guid, "");
        EXPECT_EQ(halvex::LastErrorReason(), FailureReason::SendFailed);
    }
    client->Stop();

    // A new endpoint makes a new handshake and a new request socket. (This
    // callback's reply socket is stuck too, having left "Never" unanswered,
    // so the new client talks to another.)
    LateCallback other;
    Endpoint fresh = other.connect();
    EXPECT_EQ(fresh->SendAndWait(echo).message.response.data, "Echo");
    fresh->Stop();
}
