/*
 * Exchanges messages between a started server and a raw peer, and checks what each call returns on
 * success, time-out, bad input, a wrong thread and a stop. The sockets form a REQ and REP pair, so
 * requests and answers must alternate, and many tests send or drain a frame just to keep that
 * cycle going. The thread that last called Start owns the exchange: SetUp makes it the test's own
 * thread, and some tests move it by calling Start elsewhere.
 */
#include <atomic>
#include <thread>

#include "messages/envelope.h"
#include "support/endpoint_support.h"
#include "support/record_fields.h"

using namespace qeltest;
using halvex::Notification;
using halvex::Result;

namespace {

// A started server and a raw REQ peer connected to it over TCP.
struct ExchangeTest : ::testing::Test {
    // The assertion on the port stops the setup before the peer connects to an empty address, and
    // a fatal failure here also skips the test body.
    void SetUp() override
    {
        server = makeEndpoint("Server");
        port = startOnFreePort(*server);
        ASSERT_FALSE(port.empty());
        peer.connectTcp(port);
    }

    ShortTiming timing;
    Endpoint server;
    std::string port;
    RawPeer peer;
};

// Compares with a default-constructed set of fields. The Result of a stopping endpoint is not
// empty in this sense, since it carries error code 2.
bool isEmptyResult(const Result& r)
{
    return ResultFields::Of(r) == ResultFields();
}

// Accepts 36 characters in groups of 8, 4, 4, 4 and 12, with dashes at indexes 8, 13, 18 and 23
// and lower-case hex digits elsewhere. Upper-case digits fail.
bool isUuidText(const std::string& s)
{
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
            return false;
    }
    return true;
}

} // namespace

TEST_F(ExchangeTest, calls_from_another_thread_return_empty_and_touch_nothing)
{
    peer.send(R"({"message.guid":"first"})");
    std::thread([&] {
        // With -1 the wait has no limit, so the thread test must return before any waiting;
        // otherwise the join below would hang.
        EXPECT_TRUE(isEmptyResult(server->WaitForMessage(-1)));
        Notification n;
        n.command = "c";
        EXPECT_EQ(server->Send(n), "");
        EXPECT_TRUE(isEmptyResult(server->SendAndWait(n)));
        Result r;
        r.message.guid = "from-the-wrong-thread";
        // SendResult returns nothing to check, so its lack of effect shows only in the peer
        // receiving no frame.
        server->SendResult(r);
    }).join();
    // The request is still queued for the communication thread, and nothing
    // was answered.
    EXPECT_FALSE(peer.receive(100).has_value());
    EXPECT_EQ(server->WaitForMessage(5000).message.guid, "first");
}

TEST_F(ExchangeTest, start_from_a_second_thread_moves_the_communication_thread)
{
    std::thread([&] {
        auto details = tcpDetails("*");
        ASSERT_EQ(server->Start(details), 0);
        peer.send(R"({"message.guid":"g"})");
        EXPECT_EQ(server->WaitForMessage(5000).message.guid, "g");
    }).join();
    // The test's thread started the server in SetUp but lost its role to the second Start, so its
    // calls now give the empty values.
    EXPECT_TRUE(isEmptyResult(server->WaitForMessage(0)));
    Notification n;
    EXPECT_EQ(server->Send(n), "");
}

TEST_F(ExchangeTest, request_and_answer_round_trip)
{
    Result request;
    request.message.guid = "abc";
    request.message.response.command = "Echo";
    // Quotes and a newline have to be escaped in the JSON frame, so an equal text on arrival shows
    // that both directions of the escaping agree.
    request.message.response.data = "payload \"quoted\"\n";
    peer.send(halvex::SerializeResult(request));

    Result received = server->WaitForMessage(-1);
    EXPECT_EQ(received.message.guid, "abc");
    EXPECT_EQ(received.message.response.data, request.message.response.data);

    // The answer goes out unchanged: its guid is only what the host put there.
    Result answer;
    answer.isSuccess = true;
    answer.message.guid = "not-the-request-guid";
    answer.message.errorCode.errorCode = 9;
    server->SendResult(answer);
    auto frame = peer.receive();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, halvex::SerializeResult(answer));
}

// A wait times its slices with the socket's receive time-out and gives the
// socket back with the value it had, the default or a host's own.
TEST_F(ExchangeTest, a_wait_leaves_the_receive_time_out_as_it_was)
{
    // In ZeroMQ -1 blocks without limit and 0 returns at once; 1234 stands for a value set by a
    // host. The time-out is checked after an empty wait and again after one that receives.
    for (int before : { -1, 0, 1234 }) {
        SCOPED_TRACE(before);
        server->GetSocket().set(zmq::sockopt::rcvtimeo, before);
        (void)server->WaitForMessage(0);
        EXPECT_EQ(halvex::LastErrorReason(), halvex::FailureReason::TimedOut);
        EXPECT_EQ(server->GetSocket().get(zmq::sockopt::rcvtimeo), before);

        Result request;
        request.message.guid = "g";
        peer.send(halvex::SerializeResult(request));
        EXPECT_EQ(server->WaitForMessage(5000).message.guid, "g");
        EXPECT_EQ(server->GetSocket().get(zmq::sockopt::rcvtimeo), before);
        // Answers the request so that the peer, a REQ socket, may send again in the next pass.
        server->SendResult(request);
        ASSERT_TRUE(peer.receive().has_value());
    }
}

TEST_F(ExchangeTest, send_stamps_a_fresh_uuid_each_time)
{
    std::string previous;
    for (int i = 0; i < 3; ++i) {
        // A REP socket can send only after it has received, so each Send needs a request to
        // answer.
        peer.send("{}");
        (void)server->WaitForMessage(5000);
        Notification n;
        n.command = "Reply";
        n.data = std::to_string(i);
        const std::string guid = server->Send(n);
        EXPECT_TRUE(isUuidText(guid)) << guid;
        EXPECT_NE(guid, previous);
        previous = guid;
        auto frame = peer.receive();
        ASSERT_TRUE(frame.has_value());
        Result sent = halvex::DeserializeResult(*frame);
        EXPECT_EQ(sent.message.guid, guid);
        // Send wraps the notification in a Result whose success flag stays at false; the peer must
        // not read that as a failure report.
        EXPECT_FALSE(sent.isSuccess);
        EXPECT_EQ(sent.message.response.command, "Reply");
        EXPECT_EQ(sent.message.response.data, std::to_string(i));
    }
}

TEST_F(ExchangeTest, send_and_wait_keeps_only_the_reply_with_its_guid)
{
    // The server answers a request with SendAndWait; the peer's next request
    // plays the reply.
    struct Case {
        const char* what;
        bool echoGuid;
        bool expectKept;
    };
    const Case cases[] = { { "same guid", true, true }, { "other guid", false, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.send("{}");
        (void)server->WaitForMessage(5000);

        // Runs on its own thread because SendAndWait blocks this one until the peer has read the
        // question and sent its reply.
        std::thread answerer([&] {
            auto frame = peer.receive();
            ASSERT_TRUE(frame.has_value());
            Result reply;
            reply.isSuccess = false;
            // With "other" the reply still arrives but does not match the stamped guid, so it is
            // dropped and the wait runs out empty.
            reply.message.guid = c.echoGuid ? halvex::DeserializeResult(*frame).message.guid : "other";
            reply.message.response.data = "answer";
            reply.message.errorCode.errorCode = 5;
            reply.message.errorCode.errorSource = "src";
            reply.message.errorCode.errorMessage = "msg";
            peer.send(halvex::SerializeResult(reply));
        });
        Notification n;
        n.command = "Ask";
        Result got = server->SendAndWait(n);
        answerer.join();
        if (c.expectKept) {
            // A matching reply is kept even when it reports failure, with its error fields intact.
            EXPECT_FALSE(got.isSuccess);
            EXPECT_EQ(got.message.response.data, "answer");
            EXPECT_EQ(got.message.errorCode.errorCode, 5);
            EXPECT_EQ(got.message.errorCode.errorSource, "src");
            EXPECT_EQ(got.message.errorCode.errorMessage, "msg");
        } else {
            EXPECT_TRUE(isEmptyResult(got));
        }
        server->SendResult(got); // complete the REP cycle
        ASSERT_TRUE(peer.receive().has_value());
    }
}

TEST_F(ExchangeTest, bad_input_reads_as_the_envelope_reader_says_and_serving_goes_on)
{
    const std::string huge(16u << 20, 'x');
    struct Case {
        const char* what;
        std::string frame;
        std::string expectedData;
    };
    // Text that does not parse gives a default Result, while JSON of the wrong shape or type is
    // marked "InvalidJson" in the data. The nested row parses, but the reader looks for the flat
    // key "message.guid", so its guid stays empty.
    const Case cases[] = {
        { "not JSON", "not json at all", "" },
        { "empty frame", "", "" },
        { "array", "[1,2]", "InvalidJson" },
        { "wrong type", R"({"isSuccess":"true"})", "InvalidJson" },
        { "nested", R"({"message":{"guid":"g"}})", "" },
        { "16 MiB of text", huge, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.send(c.frame);
        Result got = server->WaitForMessage(5000);
        EXPECT_FALSE(got.isSuccess);
        EXPECT_EQ(got.message.guid, "");
        EXPECT_EQ(got.message.response.data, c.expectedData);
        server->SendResult(got);
        ASSERT_TRUE(peer.receive().has_value());
    }
    // A good request after all of that is served.
    peer.send(R"({"message.guid":"after"})");
    EXPECT_EQ(server->WaitForMessage(5000).message.guid, "after");
}

TEST_F(ExchangeTest, a_large_valid_frame_arrives_whole)
{
    Result request;
    request.message.guid = "big";
    // 16 MiB of payload, 16,777,216 characters; comparing the size shows that nothing was cut off.
    request.message.response.data.assign(16u << 20, 'y');
    peer.send(halvex::SerializeResult(request));
    Result got = server->WaitForMessage(10000);
    EXPECT_EQ(got.message.guid, "big");
    EXPECT_EQ(got.message.response.data.size(), 16u << 20);
}

TEST_F(ExchangeTest, time_limits_end_after_whole_slices)
{
    // Slices of 200 ms: limits of 0 and of other negatives end after one
    // empty slice; 300 ms, half a slice past the first, after two. A slice
    // that ends late on a loaded machine moves the end of the call, so the
    // limit stays half a slice away from a slice's end.
    constexpr int kSliceMs = 200;
    // Takes the place of the fixture's shorter slices for this test, so that whole slices can be
    // told apart by the clock.
    ShortTiming wideSlices(kSliceMs);
    struct Case {
        int limit;
        int minSlices;
    };
    for (const Case& c : { Case { 0, 1 }, Case { -5, 1 }, Case { 300, 2 } }) {
        SCOPED_TRACE(c.limit);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(isEmptyResult(server->WaitForMessage(c.limit)));
        // The 5 ms allow for timer rounding: a limit of 300 must take at least 2 * 200 - 5 = 395
        // ms. Note that -5 ends after one slice, whereas -1 waits without limit.
        EXPECT_GE(elapsedMs(start), c.minSlices * kSliceMs - 5);
    }
}

TEST_F(ExchangeTest, send_and_wait_limits_depend_on_the_exact_command)
{
    // handshake limit 300 ms, request limit 600 ms (shortened)
    struct Case {
        const char* command;
        int minMs;
        int maxMs;
    };
    // The two names differ only in case. The exact one must end before the 600 ms request limit,
    // hence the upper bound of 590; the other must last at least that long.
    for (const Case& c : { Case { "ConnectTo-Qel", 300, 590 }, Case { "connectto-qel", 600, 5000 } }) {
        SCOPED_TRACE(c.command);
        peer.send("{}");
        (void)server->WaitForMessage(5000);
        Notification n;
        n.command = c.command;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(isEmptyResult(server->SendAndWait(n)));
        const auto took = elapsedMs(start);
        EXPECT_GE(took, c.minMs);
        EXPECT_LT(took, c.maxMs);
        // Takes the question that SendAndWait did send, which also lets the peer send its next
        // request.
        ASSERT_TRUE(peer.receive().has_value());
    }
}

TEST_F(ExchangeTest, stop_from_another_thread_ends_an_unlimited_wait_with_an_empty_result)
{
    std::atomic<bool> returned { false };
    Result got;
    // A value the empty Result does not have, so the check at the end proves that the wait
    // assigned got.
    got.message.errorCode.errorCode = 77;
    std::thread waiter([&] {
        auto details = tcpDetails("*");
        ASSERT_EQ(server->Start(details), 0);
        got = server->WaitForMessage(-1);
        returned = true;
    });
    // Until the waiter's Start has run, the communication thread is still this one; the change of
    // id shows that the server has been taken over.
    while (Inspector::communicationThread(*server) == halvex::platform::CurrentThreadId())
        std::this_thread::yield();
    // Gives the waiter time to get from Start into the wait, and shows that the unlimited wait
    // does not end by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    server->Stop();
    // Must come before got is read, since got is a plain object written by the other thread.
    waiter.join();
    // A wait already under way when Stop arrives ends empty; error code 2 is what a call made
    // after the stop gets.
    EXPECT_TRUE(isEmptyResult(got));
    EXPECT_TRUE(server->GetSocket().handle() == nullptr);
}

// The thread test comes before the stop test: a caller that is not the
// communication thread gets the thread test's empty values, never the
// stopping Result (errorCode 2) that the communication thread gets.
TEST_F(ExchangeTest, on_a_stopping_endpoint_a_foreign_thread_gets_the_thread_tests_answer)
{
    server->Stop();
    ASSERT_TRUE(Inspector::isStopping(*server));
    std::thread([&] {
        EXPECT_TRUE(isEmptyResult(server->WaitForMessage(0)));
        Notification n;
        n.command = "c";
        EXPECT_TRUE(isEmptyResult(server->SendAndWait(n)));
        EXPECT_EQ(server->Send(n), "");
    }).join();
    // The same call from the communication thread passes the thread test and reaches the stop
    // test.
    EXPECT_EQ(server->WaitForMessage(0).message.errorCode.errorCode, 2);
}
