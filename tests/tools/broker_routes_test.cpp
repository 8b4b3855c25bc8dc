// The broker as a host developer uses it: routes to host servers, canned
// replies, and the traffic record.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "broker/canned_replies.h"
#include "broker/commands.h"
#include "broker/options.h"
#include "broker/traffic_record.h"
#include "client/replay.h"
#include "messages/envelope.h"
#include "support/broker_support.h"

using namespace qeltest;
using halvex::ConnectionDetails;
using halvex::ConnectToQelCommandResponse;
using halvex::Result;

namespace {

// A server socket on a thread of its own that answers each request frame
// with what `answer` makes of it (nothing: no reply, and the socket is
// closed and bound again, as a server that restarts). Raw, so that the test
// sees and makes exact bytes.
class RawServer {
public:
    using Answer = std::function<std::vector<std::string>(const std::string& frame, int index)>;

    // Returns only once the socket is bound, so a test can hand `address` to a route right away.
    // The address is set before the thread starts and does not change after that, so both threads
    // may read it.
    RawServer(int method, Answer answer) : answer(std::move(answer))
    {
        address = method == kMethodIpc ? "ipc://" + ipcName("route") : "tcp://127.0.0.1:" + freePort();
        thread = std::thread([this] { serve(); });
        while (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RawServer()
    {
        stop = true;
        thread.join();
        if (address.rfind("ipc://", 0) == 0)
            std::filesystem::remove(address.substr(6));
    }

    std::string address;
    // Goes up just before `answer` is called, while `handled` goes up after the reply has been
    // given to the socket. A test that needs the exchange to be over waits for `handled`.
    std::atomic<int> requests { 0 };
    // Requests it has answered or dropped.
    std::atomic<int> handled { 0 };
    // Filled by the server's thread without a lock. A test reads it after seeing `handled` reach
    // the expected count, when no further request is on its way.
    std::vector<std::string> frames;

private:
    void serve()
    {
        // Context and socket are made and used on this thread alone, since a ZeroMQ socket must
        // not be shared between threads.
        zmq::context_t context;
        auto socket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::rep);
        socket->set(zmq::sockopt::linger, 0);
        socket->bind(address);
        ready = true;
        while (!stop) {
            zmq::pollitem_t item { socket->handle(), 0, ZMQ_POLLIN, 0 };
            // The short time limit lets the loop look at `stop` again while no requests come.
            zmq::poll(&item, 1, std::chrono::milliseconds(20));
            if ((item.revents & ZMQ_POLLIN) == 0)
                continue;
            zmq::message_t frame;
            (void)socket->recv(frame, zmq::recv_flags::none);
            frames.push_back(frame.to_string());
            // The index passed on is the count before this request, so the first request gets 0.
            const std::vector<std::string> parts = answer(frames.back(), requests++);
            // A REP socket has to answer a request before it can receive the next one. To stay
            // silent and still go on serving, the socket is replaced by a fresh one on the same
            // address.
            if (parts.empty()) {
                socket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::rep);
                socket->set(zmq::sockopt::linger, 0);
                socket->bind(address);
                ++handled;
                continue;
            }
            // Every part but the last is sent with sndmore, so the parts arrive as the frames of
            // one message. One part makes an ordinary reply.
            for (std::size_t i = 0; i < parts.size(); ++i)
                socket->send(zmq::buffer(parts[i]),
                    i + 1 < parts.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
            ++handled;
        }
    }

    Answer answer;
    std::atomic<bool> ready { false };
    std::atomic<bool> stop { false };
    std::thread thread;
};

// The reply a well-behaved server makes: the request's guid and command,
// `data` as data.
std::string replyTo(const std::string& frame, const std::string& data)
{
    // The guid has to be copied over, because the broker refuses a reply that carries another
    // request's guid. The error fields keep their defaults.
    Result request = halvex::DeserializeResult(frame);
    Result reply;
    reply.isSuccess = true;
    reply.message.guid = request.message.guid;
    reply.message.response.command = request.message.response.command;
    reply.message.response.data = data;
    return halvex::SerializeResult(reply);
}

// The parameter is the transport, kMethodTcp or kMethodIpc, used for the broker and for the
// servers behind it. A test adds its routes and sets its options first and then calls
// under.open().
struct RoutesTest : ::testing::TestWithParam<int> {
    void SetUp() override
    {
        // A skip in SetUp keeps the test's body from running, so the tests themselves need no
        // check for ipc.
        if (GetParam() == kMethodIpc) {
            QEL_SKIP_WITHOUT_IPC();
        }
    }

    void route(const std::string& command, const std::string& address)
    {
        under.options.routes.push_back({ command, address });
    }

    // Declared before `under`, so it is constructed before the broker and destroyed after it.
    ShortTiming timing { 10, 100, 10000, 10000 };
    BrokerUnderTest under { GetParam() };
};

INSTANTIATE_TEST_SUITE_P(Transports, RoutesTest, ::testing::Values(kMethodTcp, kMethodIpc), transportName);

// A raw socket in a session of `broker`: the handshake done by hand.
std::unique_ptr<RawPeer> rawSession(const BrokerUnderTest& broker)
{
    // Asks the broker's public address for a session and then connects a second peer to the
    // address given in the reply. Doing this without an Endpoint lets a test choose the bytes of
    // its requests and see those of the replies. Gives nullptr when the handshake is not answered
    // within 10 s, so callers check the result.
    auto handshake = std::make_unique<RawPeer>();
    handshake->connect(broker.address());
    Result hello;
    hello.message.guid = "handshake";
    hello.message.response.command = "ConnectTo-Qel";
    ConnectionDetails details = broker.clientDetails();
    // The details are JSON text carried as a string inside the envelope's JSON. The reply is built
    // the same way, which is why it is deserialized twice below: first the envelope, then its
    // data.
    hello.message.response.data = ConnectionDetails::Serialize(details);
    handshake->send(halvex::SerializeResult(hello));
    const auto answer = handshake->receive(10000);
    if (!answer)
        return nullptr;
    const std::string callback
        = ConnectToQelCommandResponse::Deserialize(halvex::DeserializeResult(*answer).message.response.data)
              .callbackConnection;
    auto peer = std::make_unique<RawPeer>();
    peer->connect(broker.options.method == kMethodIpc ? "ipc://" + callback : "tcp://127.0.0.1:" + callback);
    return peer;
}

// A file name of this process's own in the temporary folder.
std::string tempFile(const std::string& name)
{
    // The process id keeps test programs that run at the same time apart. Within one process the
    // names must differ, so each test passes its own.
    return (std::filesystem::temp_directory_path()
        / ("qelhalvex-routes-" + std::to_string(halvex::platform::CurrentProcessId()) + "-" + name))
        .string();
}

// Checks that a failure was made by the broker and not passed on from a server: the source has to
// be "qel-broker". `part` need only occur somewhere in the message, and the whole message is
// printed when it does not. The checks do not stop the test, so one call can report several
// mismatches.
void expectBrokerFailure(const Result& reply, int code, const std::string& part)
{
    EXPECT_FALSE(reply.isSuccess);
    EXPECT_EQ(reply.message.errorCode.errorCode, code);
    EXPECT_EQ(reply.message.errorCode.errorSource, "qel-broker");
    EXPECT_NE(reply.message.errorCode.errorMessage.find(part), std::string::npos)
        << reply.message.errorCode.errorMessage;
}

} // namespace

// Uses raw sockets at both ends, so that both texts can be compared as bytes. An Endpoint would
// parse the reply and hide any rewriting on the way.
TEST_P(RoutesTest, a_routed_request_and_its_reply_pass_byte_for_byte)
{
    // Texts no endpoint of this library would write: other order, blanks,
    // an extra member. Re-written on the way, they would not come out so.
    const std::string serverReply = "{ \"message.guid\" : \"g-1\", \"isSuccess\": true, \"x\": 1,"
                                    " \"message.response.data\": \"caf\\u00e9\" }";
    // Sends the fixed text whatever it receives. Its guid is the "g-1" of the request below, since
    // a reply with another guid would be refused.
    RawServer server(
        GetParam(), [&](const std::string&, int) { return std::vector<std::string> { serverReply }; });
    route("Work", server.address);
    ASSERT_TRUE(under.open()) << under.error;
    auto peer = rawSession(under);
    ASSERT_TRUE(peer);

    // Differs from what the library writes in the same ways as the reply: members in another
    // order, an escape for a letter, and a member that the envelope does not know.
    const std::string request = "{\"message.response.command\":\"Work\", \"message.guid\":\"g-1\","
                                " \"message.response.data\":\"\\u00e9t\\u00e9\", \"extra\":[1,2]}";
    peer->send(request);
    const auto reply = peer->receive(10000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, serverReply);
    // The client can have its reply before the server's thread has counted it, so the test waits
    // for `handled` before it reads `frames`.
    ASSERT_TRUE(eventually([&] { return server.handled == 1; }));
    ASSERT_EQ(server.frames.size(), 1u);
    EXPECT_EQ(server.frames[0], request);

    // A command without a route is still the broker's.
    peer->send(halvex::SerializeResult([] {
        Result r;
        r.message.guid = "g-2";
        r.message.response.command = "Echo";
        r.message.response.data = "here";
        return r;
    }()));
    const auto echo = peer->receive(10000);
    ASSERT_TRUE(echo);
    EXPECT_EQ(halvex::DeserializeResult(*echo).message.response.data, "here");
    // Still 1, which shows that Echo did not go to the server that has the route for Work.
    EXPECT_EQ(server.requests, 1);
}

// Many sessions send to one server at once, and each request has its own data, so a reply that
// reached the wrong client or the wrong round would be counted as wrong.
TEST_P(RoutesTest, fifty_concurrent_clients_share_one_host_server)
{
    // A host's server endpoint, as a host writes it: two commands.
    Endpoint server = makeEndpoint("Server");
    ConnectionDetails place;
    place.method = GetParam();
    // With "*" ZeroMQ picks a free port, which is known only after Start and is read back with
    // boundPort. An ipc name is chosen beforehand.
    place.name = GetParam() == kMethodIpc ? ipcName("host") : "*";
    std::atomic<bool> stop { false };
    // Carries the address from the serving thread once the server is bound, or an empty string
    // when Start failed. Routes are added after that, because they need the real port.
    std::promise<std::string> bound;
    std::thread serving([&] {
        if (server->Start(place) != 0) {
            bound.set_value(std::string());
            return;
        }
        bound.set_value(
            GetParam() == kMethodIpc ? "ipc://" + place.name : "tcp://127.0.0.1:" + boundPort(*server));
        while (!stop) {
            Result request = server->WaitForMessage(100);
            // Starting from a copy of the request keeps its guid and command, which the broker and
            // the client need to match the reply.
            Result reply = request;
            reply.isSuccess = !request.message.guid.empty();
            const std::string& data = request.message.response.data;
            // For "3/1", Reverse gives "1/3" and Twice gives "3/1+3/1".
            if (request.message.response.command == "Reverse")
                reply.message.response.data = std::string(data.rbegin(), data.rend());
            else
                reply.message.response.data = data + "+" + data;
            server->SendResult(reply);
        }
    });
    const std::string address = bound.get_future().get();
    ASSERT_FALSE(address.empty());
    // Two routes to one address, so both commands of a session end at the same server.
    route("Reverse", address);
    route("Twice", address);
    ASSERT_TRUE(under.open()) << under.error;

#ifdef _WIN32
    // Under Wine fifty sessions' threads do not get through in the time
    // limit on a loaded machine; ten still share the one server.
    constexpr int kClients = 10;
#else
    constexpr int kClients = 50;
#endif
    constexpr int kRequests = 5;
    // The client threads only count, and the main thread compares the total after joining them.
    std::atomic<int> right { 0 };
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            Endpoint client = connectedClient(under, "client-" + std::to_string(c));
            // A client that could not connect adds nothing, so the total falls short by its five
            // requests and the test fails.
            if (!client)
                return;
            for (int r = 0; r < kRequests; ++r) {
                const std::string data = std::to_string(c) + "/" + std::to_string(r);
                // Alternates within a client and between neighbouring clients. Client 3 in round 1
                // has the sum 4 and sends Reverse; client 4 in round 1 sends Twice.
                const bool reverse = (c + r) % 2 == 0;
                Result reply = request(*client, reverse ? "Reverse" : "Twice", data);
                const std::string expected
                    = reverse ? std::string(data.rbegin(), data.rend()) : data + "+" + data;
                if (reply.isSuccess && reply.message.response.data == expected)
                    ++right;
            }
            client->Stop();
        });
    for (auto& t : clients)
        t.join();
    // 50 * 5 = 250 right replies, or 10 * 5 = 50 on Windows.
    EXPECT_EQ(right, kClients * kRequests);
    // Set only after the clients are done, so that the server keeps answering until the last
    // reply. The serving thread is joined before Stop, so that two threads do not use the endpoint
    // at once.
    stop = true;
    serving.join();
    server->Stop();
    if (GetParam() == kMethodIpc)
        std::filesystem::remove(place.name);
}

// Makes the first request miss the time limit and then checks that the same client session gets a
// proper answer to the next one.
TEST_P(RoutesTest, a_route_that_does_not_answer_in_time_fails_and_the_session_recovers)
{
    // The first request is answered only after the time limit; the reply
    // goes to a socket the broker has given up on.
    RawServer server(GetParam(), [](const std::string& frame, int index) {
        // Only the first answer is delayed. Its 700 ms must stay clearly above the 300 ms limit
        // set below.
        if (index == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return std::vector<std::string> { replyTo(frame, "answer " + std::to_string(index)) };
    });
    // The command "Slow" has no route of its own, so the one for "*" takes it. The failure message
    // names the route in the form command=address.
    route("*", server.address);
    under.options.routeTimeoutMs = 300;
    ASSERT_TRUE(under.open()) << under.error;
    Endpoint client = connectedClient(under);
    ASSERT_TRUE(client);

    Result late = request(*client, "Slow", "");
    expectBrokerFailure(late, qelbroker::kRouteTimedOut, "route *=" + server.address);
    EXPECT_NE(late.message.errorCode.errorMessage.find("300 ms"), std::string::npos);
    // Even a failure made by the broker carries a guid, by which the client can match it to its
    // request.
    EXPECT_FALSE(late.message.guid.empty());

    // The next one, once the late reply has gone, goes on a fresh socket
    // and gets its own reply, not the late one.
    ASSERT_TRUE(eventually([&] { return server.handled == 1; }));
    // Sent without the wait above, this request would find the server asleep for up to 400 ms more
    // and would time out as well. The late reply would read "answer 0", so "answer 1" proves that
    // the right one came back.
    Result next = request(*client, "Slow", "");
    EXPECT_TRUE(next.isSuccess) << next.message.errorCode.errorMessage;
    EXPECT_EQ(next.message.response.data, "answer 1");
}

// Sends one request to each bad server and to an address where nobody listens, all in one session.
// An Echo after each failure shows that the session still works.
TEST_P(RoutesTest, dead_and_misbehaving_servers_get_a_clear_failure_and_the_session_goes_on)
{
    // `answer` makes the server's frames; `code` and `message` are what the broker's failure has
    // to contain.
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(const std::string&)> answer;
        int code;
        const char* message;
    };
    const Case cases[] = {
        { "a foreign guid",
            [](const std::string&) {
                // A well-formed envelope apart from its guid, so that the failure can come only
                // from the comparison of guids.
                Result r;
                r.message.guid = "someone-else";
                return std::vector<std::string> { halvex::SerializeResult(r) };
            },
            qelbroker::kRouteFailed, "guid 'someone-else'" },
        { "plain text", [](const std::string&) { return std::vector<std::string> { "hello" }; },
            qelbroker::kRouteFailed, "not an envelope" },
        { "JSON of another shape", [](const std::string&) { return std::vector<std::string> { "[1,2]" }; },
            qelbroker::kRouteFailed, "not an envelope" },
        { "an empty frame", [](const std::string&) { return std::vector<std::string> { "" }; },
            qelbroker::kRouteFailed, "not an envelope" },
        { "two frames",
            [](const std::string& frame) {
                // The first frame alone would be a valid reply, so it is the number of frames that
                // makes the broker refuse it.
                return std::vector<std::string> { replyTo(frame, "a"), "b" };
            },
            qelbroker::kRouteFailed, "2 frames" },
    };
    // Held by pointer, because a RawServer cannot be moved: it has atomics, and its thread keeps
    // `this`. The vector may grow without disturbing servers that already run.
    std::vector<std::unique_ptr<RawServer>> servers;
    for (const Case& c : cases) {
        auto answer = c.answer;
        servers.push_back(std::make_unique<RawServer>(
            GetParam(), [answer](const std::string& frame, int) { return answer(frame); }));
        // The size is taken after the push, so the first server becomes "Case1". The loop below
        // asks for i + 1 to match.
        route(std::string("Case") + std::to_string(servers.size()), servers.back()->address);
    }
    // Nobody listens there.
    const std::string nowhere
        = GetParam() == kMethodIpc ? "ipc://" + ipcName("nobody") : "tcp://127.0.0.1:" + freePort();
    route("Dead", nowhere);
    under.options.routeTimeoutMs = 500;
    ASSERT_TRUE(under.open()) << under.error;
    Endpoint client = connectedClient(under);
    ASSERT_TRUE(client);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        Result reply = request(*client, "Case" + std::to_string(i + 1), "x");
        expectBrokerFailure(reply, cases[i].code, cases[i].message);
        // The message also has to name the address, so that a developer with several routes can
        // tell which server failed.
        EXPECT_NE(reply.message.errorCode.errorMessage.find(servers[i]->address), std::string::npos);
        EXPECT_EQ(request(*client, "Echo", "still here").message.response.data, "still here");
    }
    const auto start = std::chrono::steady_clock::now();
    Result dead = request(*client, "Dead", "x");
    expectBrokerFailure(dead, qelbroker::kRouteFailed, "no server took the request within 500 ms");
    // Far above the 500 ms limit, to allow for a slow machine, yet low enough to catch a broker
    // that waits on a server that is not there.
    EXPECT_LT(elapsedMs(start), 8000);
    EXPECT_EQ(request(*client, "Echo", "after").message.response.data, "after");
}

// Gives some commands more than one possible source and checks which one wins: a route beats a
// canned reply, a canned reply beats the broker's own command, and a command with no source at all
// fails.
TEST_P(RoutesTest, route_then_canned_reply_then_the_broker_then_404)
{
    RawServer server(GetParam(), [](const std::string& frame, int) {
        return std::vector<std::string> { replyTo(frame, "from the server") };
    });
    route("Both", server.address);
    const std::string file = tempFile("replies.jsonl");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the broker reads it. The blank line in the middle has to be skipped without an error.
    std::ofstream(file)
        << "{\"command\":\"Both\",\"data\":\"canned\"}\n"
        << "\n"
        << "{\"command\":\"Echo\",\"data\":\"canned echo\"}\n"
        << "{\"command\":\"Plain\"}\n"
        << "{\"command\":\"Broken\",\"isSuccess\":false,\"errorCode\":7,\"errorSource\":\"me\","
           "\"errorMessage\":\"not yet\",\"data\":\"d\"}\n";
    under.options.repliesFile = file;
    ASSERT_TRUE(under.open()) << under.error;
    Endpoint client = connectedClient(under);
    ASSERT_TRUE(client);

    // "Both" has a route and a canned line; the server's text shows that the route went first.
    EXPECT_EQ(request(*client, "Both", "").message.response.data, "from the server");
    EXPECT_EQ(request(*client, "Echo", "mine").message.response.data, "canned echo");
    // A line with a command alone means success with empty data and no error. The data sent with
    // the request is not given back.
    Result plain = request(*client, "Plain", "ignored");
    EXPECT_TRUE(plain.isSuccess);
    EXPECT_EQ(plain.message.response.command, "Plain");
    EXPECT_EQ(plain.message.response.data, "");
    EXPECT_EQ(plain.message.errorCode.errorCode, 0);
    Result broken = request(*client, "Broken", "");
    EXPECT_FALSE(broken.isSuccess);
    EXPECT_EQ(broken.message.response.data, "d");
    EXPECT_EQ(broken.message.errorCode.errorCode, 7);
    EXPECT_EQ(broken.message.errorCode.errorSource, "me");
    EXPECT_EQ(broken.message.errorCode.errorMessage, "not yet");
    // WhoAmI has neither a route nor a canned line here, so the broker answers it itself.
    EXPECT_TRUE(request(*client, "WhoAmI", "").isSuccess);
    expectBrokerFailure(request(*client, "Other", ""), qelbroker::kUnknownCommand, "Other");
    std::filesystem::remove(file);
}

TEST(CannedRepliesTest, a_bad_line_is_refused_with_its_number)
{
    struct Case {
        const char* line;
        const char* why;
    };
    // Each row breaks one rule. 4294967296 is 2 to the 32nd, which does not fit in 32 bits, so it
    // is refused as 1.5 is and not cut down. The last row repeats the command of the good first
    // line, as a command may have one reply only.
    const Case cases[] = {
        { "not json", "not a JSON object" },
        { "[\"command\"]", "not a JSON object" },
        { "{\"command\":\"A\"} trailing", "not a JSON object" },
        { "{\"data\":\"no command\"}", "\"command\" is required" },
        { "{\"command\":\"\"}", "\"command\" is required" },
        { "{\"command\":5}", "\"command\" must be a string" },
        { "{\"command\":\"A\",\"data\":{}}", "\"data\" must be a string" },
        { "{\"command\":\"A\",\"isSuccess\":\"yes\"}", "\"isSuccess\" must be true or false" },
        { "{\"command\":\"A\",\"errorCode\":1.5}", "\"errorCode\" must be an integer" },
        { "{\"command\":\"A\",\"errorCode\":4294967296}", "\"errorCode\" must be an integer" },
        { "{\"command\":\"A\",\"daat\":\"typo\"}", "unknown key \"daat\"" },
        { "{\"command\":\"First\"}", "a second reply for 'First'" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::istringstream in(
            std::string("{\"command\":\"First\"}\n\n") + c.line + "\n{\"command\":\"Z\"}\n");
        qelbroker::CannedReplies replies;
        std::string error;
        EXPECT_FALSE(replies.read(in, "r.jsonl", error));
        // Position 0 means that the error has to start with the option, the file's name and the
        // line.
        EXPECT_EQ(error.find("--replies r.jsonl line 3: "), 0u) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        // The first line was good, but a failed read must leave nothing of it behind.
        EXPECT_EQ(replies.find("First"), nullptr);
    }

    // A broker with such a file does not start.
    qeltest::BrokerUnderTest under(kMethodTcp);
    const std::string file = tempFile("bad-replies.jsonl");
    std::ofstream(file) << "{\"command\":\"A\"}\n{\"command\":\n";
    under.options.repliesFile = file;
    EXPECT_FALSE(under.open());
    EXPECT_NE(under.error.find("line 2"), std::string::npos) << under.error;
    std::filesystem::remove(file);
}

TEST(RouteOptionsTest, routes_and_their_limits_are_read_or_refused)
{
    const qelbroker::ParsedOptions good = qelbroker::ParseBrokerOptions({ "--tcp", "0", "--route",
        "Add=tcp://127.0.0.1:5000", "--route=*=ipc:///tmp/a=b.sock", "--route-timeout-ms", "250" });
    ASSERT_TRUE(good.ok) << good.error;
    ASSERT_EQ(good.options.routes.size(), 2u);
    EXPECT_EQ(good.options.routes[0].command, "Add");
    EXPECT_EQ(good.options.routes[0].address, "tcp://127.0.0.1:5000");
    EXPECT_EQ(good.options.routes[1].command, "*");
    EXPECT_EQ(good.options.routes[1].address, "ipc:///tmp/a=b.sock");
    EXPECT_EQ(good.options.routeTimeoutMs, 250);

    // Refused are a missing or empty command, another scheme, an address without a path, port or
    // host, port 0, two routes for one command, a zero time limit, an empty file name and a
    // negative size limit.
    const std::vector<std::vector<std::string>> bad = {
        { "--route", "Add" },
        { "--route", "=tcp://127.0.0.1:5000" },
        { "--route", "Add=http://x" },
        { "--route", "Add=ipc://" },
        { "--route", "Add=tcp://127.0.0.1:0" },
        { "--route", "Add=tcp://127.0.0.1" },
        { "--route", "Add=tcp://:5000" },
        { "--route", "Add=ipc:///a", "--route", "Add=ipc:///b" },
        { "--route-timeout-ms", "0" },
        { "--replies", "" },
        { "--record-data-limit", "-1" },
    };
    for (const auto& args : bad) {
        // Each row has at least two arguments, which this index relies on.
        SCOPED_TRACE(args[1]);
        EXPECT_FALSE(qelbroker::ParseBrokerOptions(args).ok);
    }
}

// Makes one request that works and one that fails, then reads the record back as JSON lines.
TEST(TrafficRecordTest, every_request_and_reply_is_a_line_with_its_session_and_client)
{
    ShortTiming timing { 10, 100, 10000, 10000 };
    // In an optional, so that the broker has closed the record before it is
    // removed (Windows does not remove an open file; the reader closes too).
    std::optional<qeltest::BrokerUnderTest> under;
    under.emplace(kMethodTcp);
    const std::string file = tempFile("record.jsonl");
    std::error_code ignored;
    std::filesystem::remove(file, ignored); // a record is appended to
    under->options.recordFile = file;
    // A limit of 4 bytes falls inside the second "é" of the text sent below, so the cut has to
    // move back to a whole character.
    under->options.recordDataLimit = 4;
    ASSERT_TRUE(under->open()) << under->error;
#ifndef _WIN32
    struct stat info { };
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The record holds the data of requests, so its owner alone may read and write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

    Endpoint client = connectedClient(*under);
    ASSERT_TRUE(client);
    Result echo = request(*client, "Echo", "\xc3\xa9t\xc3\xa9!");
    Result unknown = request(*client, "Nope", "");
    client->Stop();

    std::ifstream in(file);
    std::vector<Json::Value> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(parseJson(line));
    // Two requests with a reply each make four lines; the handshake and the client's Stop add
    // none.
    ASSERT_EQ(lines.size(), 4u);
    const char* directions[] = { "request", "reply", "request", "reply" };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i]["direction"].asString(), directions[i]);
        EXPECT_EQ(lines[i]["session"].asInt(), 1);
        EXPECT_EQ(
            lines[i]["clientProcessId"].asInt(), static_cast<int>(halvex::platform::CurrentProcessId()));
        EXPECT_EQ(lines[i]["time"].asString().size(), 24u) << lines[i]["time"].asString();
    }
    EXPECT_EQ(lines[0]["guid"].asString(), echo.message.guid);
    EXPECT_EQ(lines[0]["command"].asString(), "Echo");
    // Cut at a character's boundary: "ét" is 3 bytes, "été" 5.
    EXPECT_EQ(lines[0]["data"].asString(), "\xc3\xa9t");
    // The size before the cut: 2 + 1 + 2 + 1 = 6 bytes. A reader can tell from it that the data is
    // incomplete.
    EXPECT_EQ(lines[0]["dataSize"].asInt(), 6);
    EXPECT_TRUE(lines[1]["isSuccess"].asBool());
    EXPECT_EQ(lines[1]["answeredBy"].asString(), "broker");
    EXPECT_TRUE(lines[1]["elapsedMs"].isDouble() || lines[1]["elapsedMs"].isIntegral());
    // The reply to the unknown command carries the same guid as its request, which is how a reader
    // can pair the two lines.
    EXPECT_EQ(lines[3]["guid"].asString(), unknown.message.guid);
    EXPECT_FALSE(lines[3]["isSuccess"].asBool());
    EXPECT_EQ(lines[3]["errorCode"].asInt(), 404);
    EXPECT_EQ(lines[3]["errorSource"].asString(), "qel-broker");
    in.close();
    under.reset();
    std::filesystem::remove(file);
}

// Builds a record by hand, reads it into exchanges and compares recorded replies with new ones.
TEST(ReplayTest, replies_pair_with_their_requests_and_cut_data_compares_as_far_as_it_goes)
{
    // Writes a line with its data whole and then changes the recorded size, which imitates a cut
    // without needing the long text: data "abc" with size 10 reads like a 10-byte text of which 3
    // bytes were kept.
    auto line = [](int session, const char* direction, const char* guid, const std::string& data,
                    std::size_t size, bool success) {
        Result r;
        r.isSuccess = success;
        r.message.guid = guid;
        r.message.response.command = "C";
        r.message.response.data = data;
        std::string text = qelbroker::TrafficRecord::Line("t", session, 9, direction, r, data.size());
        const std::string sizeKey = "\"dataSize\":" + std::to_string(data.size());
        text.replace(text.find(sizeKey), sizeKey.size(), "\"dataSize\":" + std::to_string(size));
        return text + "\n";
    };
    // Two sessions with the same guid, replies out of order, a reply
    // without its request, a request without its reply.
    std::istringstream in(line(1, "request", "g", "a", 1, false) + line(2, "request", "g", "b", 1, false)
        + line(3, "reply", "x", "", 0, true) + line(2, "reply", "g", "B", 1, true)
        + line(1, "reply", "g", "abc", 10, true) + line(1, "request", "h", "cut", 9, false));
    std::vector<qelclient::RecordedExchange> exchanges;
    std::string error;
    ASSERT_TRUE(qelclient::ReadRecord(in, "r", exchanges, error)) << error;
    // One exchange for each request, in the order of the requests. The reply in session 3 has no
    // request and is dropped.
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].request.data, "a");
    // Session 2's reply with the same guid comes first in the record, so pairing by guid alone
    // would put "B" here.
    EXPECT_EQ(exchanges[0].reply.data, "abc");
    EXPECT_EQ(exchanges[1].reply.data, "B");
    EXPECT_FALSE(exchanges[2].replied);
    // "cut" has 3 bytes but a recorded size of 9.
    EXPECT_TRUE(exchanges[2].request.cut());

    // The recorded reply kept 3 of its 10 bytes.
    const struct {
        const char* now;
        bool same;
    } cases[] = { { "abcdefghij", true }, { "abcdefghi", false }, { "abXdefghij", false }, { "abc", false } };
    // The new data has to begin with the kept bytes and have the recorded length. "abcdefghi" has
    // 9 bytes instead of 10, "abXdefghij" differs in the third byte, and "abc" equals the kept
    // part but is too short.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        Result now;
        now.isSuccess = true;
        now.message.response.data = c.now;
        EXPECT_EQ(qelclient::ReplyDifferences(exchanges[0].reply, now).empty(), c.same);
    }
    // The data is the recorded "B", so just the success flag and the error code differ, and they
    // are reported in that order.
    Result failed;
    failed.message.response.data = "B";
    failed.message.errorCode.errorCode = 3;
    const auto differences = qelclient::ReplyDifferences(exchanges[1].reply, failed);
    ASSERT_EQ(differences.size(), 2u);
    EXPECT_EQ(differences[0], "isSuccess: recorded true, now false");
    EXPECT_EQ(differences[1], "errorCode: recorded 0, now 3");
}
