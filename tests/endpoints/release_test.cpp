// What Stop and delete give back: the listening port, the descriptors and the
// threads the endpoint made. Counted in /proc, so Linux only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/echo_server.h"
#include "support/endpoint_support.h"
#include "support/scripted_broker.h"

using namespace qeltest;
using halvex::Result;

namespace {

std::size_t entries(const char* folder)
{
    std::error_code ec;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

struct Counts {
    std::size_t descriptors = entries("/proc/self/fd");
    std::size_t threads = entries("/proc/self/task");
    bool operator==(const Counts& other) const
    {
        return descriptors == other.descriptors && threads == other.threads;
    }
};

// The counts once they are back to `before`, or after two seconds. The peers
// in this process (broker, callback server) close their side of a connection
// on their own I/O threads a moment after the endpoint has gone; a leak stays.
Counts settledCounts(const Counts& before)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    Counts now;
    while (!(now == before) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = Counts();
    }
    return now;
}

// True when a fresh socket can bind 127.0.0.1:port.
bool portFree(const std::string& port)
{
    zmq::context_t context;
    zmq::socket_t probe(context, zmq::socket_type::rep);
    probe.set(zmq::sockopt::linger, 0);
    try {
        probe.bind("tcp://127.0.0.1:" + port);
        return true;
    } catch (const zmq::error_t&) {
        return false;
    }
}

Result handshakeTo(const Result& request, const std::string& callback)
{
    halvex::ConnectToQelCommandResponse response;
    response.callbackConnection = callback;
    Result reply;
    reply.message.guid = request.message.guid;
    reply.message.response.data = halvex::ConnectToQelCommandResponse::Serialize(response);
    return reply;
}

struct ReleaseTest : ::testing::Test {
    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << "counts come from Linux's /proc";
#else
        if (entries("/proc/self/task") == 0)
            GTEST_SKIP() << "no /proc/self here";
#endif
    }
    ShortTiming timing;
};

// Runs `use` on an endpoint of `role`, then ends it with Stop and delete, or
// with delete alone, and checks that the counts are back.
void expectEverythingBack(
    const char* role, const std::function<void(halvex::INotificationBase&)>& use,
    const std::function<void()>& afterwards = [] {})
{
    for (const bool stopFirst : { true, false }) {
        SCOPED_TRACE(stopFirst ? "Stop, then delete" : "delete alone");
        const Counts before;
        {
            Endpoint endpoint = makeEndpoint(role);
            use(*endpoint);
            if (stopFirst)
                endpoint->Stop();
        }
        const Counts after = settledCounts(before);
        EXPECT_EQ(after.descriptors, before.descriptors);
        EXPECT_EQ(after.threads, before.threads);
        afterwards();
    }
}

} // namespace

TEST_F(ReleaseTest, a_server_gives_back_its_port_descriptors_and_threads)
{
    std::string port;
    expectEverythingBack(
        "Server",
        [&](halvex::INotificationBase& server) {
            port = startOnFreePort(server);
            ASSERT_FALSE(port.empty());
            RawPeer peer;
            peer.connectTcp(port);
            peer.send(R"({"message.guid":"g"})");
            Result request = server.WaitForMessage(5000);
            EXPECT_EQ(request.message.guid, "g");
            server.SendResult(request);
            EXPECT_TRUE(peer.receive().has_value());
        },
        [&] { EXPECT_TRUE(portFree(port)) << port; });
}

TEST_F(ReleaseTest, a_connected_client_gives_back_its_descriptors_and_threads)
{
    EchoServer callback;
    ScriptedBroker broker([&](const Result& r) { return handshakeTo(r, callback.address); });
    expectEverythingBack("Client", [&](halvex::INotificationBase& client) {
        auto details = tcpDetails(broker.port);
        ASSERT_EQ(client.Start(details), 0);
        halvex::Notification n;
        n.command = "Echo";
        EXPECT_TRUE(client.SendAndWait(n).isSuccess);
    });
}

TEST_F(ReleaseTest, a_client_whose_handshake_failed_gives_back_its_descriptors_and_threads)
{
    ScriptedBroker silent([](const Result&) { return std::optional<Result>(); });
    expectEverythingBack("Client", [&](halvex::INotificationBase& client) {
        auto details = tcpDetails(silent.port);
        EXPECT_EQ(client.Start(details), -1);
    });
}
