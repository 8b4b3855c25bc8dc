// The shipped time limits, at their real values. Labelled slow: about a
// minute of wall-clock time, the cases running side by side.

#include <thread>
#include <vector>

#include "support/endpoint_support.h"

using namespace qeltest;

namespace {

// Serves one request, then measures a SendAndWait that nobody answers.
std::int64_t unansweredSendAndWaitMs(const std::string& command)
{
    Endpoint server = makeEndpoint("Server");
    const std::string port = startOnFreePort(*server);
    RawPeer peer;
    peer.connectTcp(port);
    peer.send("{}");
    (void)server->WaitForMessage(5000);
    halvex::Notification n;
    n.command = command;
    const auto start = std::chrono::steady_clock::now();
    halvex::Result r = server->SendAndWait(n);
    const auto took = elapsedMs(start);
    EXPECT_EQ(r.message.guid, "");
    server->Stop();
    return took;
}

} // namespace

TEST(TimingSlowTest, shipped_limits)
{
    std::int64_t zeroLimit = 0, stopWithoutWait = 0, handshake = 0, request = 0;
    std::vector<std::thread> cases;
    cases.emplace_back([&] {
        Endpoint server = makeEndpoint("Server");
        ASSERT_FALSE(startOnFreePort(*server).empty());
        const auto start = std::chrono::steady_clock::now();
        (void)server->WaitForMessage(0);
        zeroLimit = elapsedMs(start);
    });
    cases.emplace_back([&] {
        Endpoint server = makeEndpoint("Server");
        const auto start = std::chrono::steady_clock::now();
        server->Stop();
        stopWithoutWait = elapsedMs(start);
    });
    cases.emplace_back([&] { handshake = unansweredSendAndWaitMs("ConnectTo-Qel"); });
    cases.emplace_back([&] { request = unansweredSendAndWaitMs("ConnectTo-QEL"); });
    for (auto& t : cases)
        t.join();

    EXPECT_GE(zeroLimit, 1000);
    EXPECT_LT(zeroLimit, 1500);
    // No wait is running, so Stop does not wait out its 1000 ms for one.
    EXPECT_LT(stopWithoutWait, 500);
    EXPECT_GE(handshake, 10000);
    EXPECT_LE(handshake, 11000);
    EXPECT_GE(request, 60000);
    EXPECT_LE(request, 61000);
}

// WaitForMessage looks at its limit only after an empty slice of the shipped
// 1000 ms: it returns at the end of the first slice that ends past the limit,
// never earlier and not a slice later.
TEST(TimingSlowTest, wait_limits_end_after_whole_shipped_slices)
{
    struct Case {
        int limitMs;
        std::int64_t expectedMs;
        std::int64_t tookMs = 0;
    };
    Case cases[] = { { 0, 1000 }, { 1, 1000 }, { -5, 1000 }, { 1500, 2000 }, { 2500, 3000 } };
    std::vector<std::thread> waits;
    for (Case& c : cases) {
        waits.emplace_back([&c] {
            Endpoint server = makeEndpoint("Server");
            ASSERT_FALSE(startOnFreePort(*server).empty());
            const auto start = std::chrono::steady_clock::now();
            const halvex::Result r = server->WaitForMessage(c.limitMs);
            c.tookMs = elapsedMs(start);
            EXPECT_EQ(r.message.guid, "");
        });
    }
    for (auto& t : waits)
        t.join();
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limitMs));
        EXPECT_GE(c.tookMs, c.expectedMs);
        EXPECT_LT(c.tookMs, c.expectedMs + 500);
    }
}
