/*
 * Loads a live broker over tcp and over ipc, first with many requests on one client and then with
 * many clients in turn. The request test sends numbered data, ties each reply to its request by
 * content and by guid, and prints and records the mean round trip. The client test connects,
 * echoes once and stops, 200 times over, then waits for the live session count to reach zero.
 */
#include <chrono>
#include <iostream>
#include <unordered_set>

#include "support/broker_support.h"

using namespace qeltest;
using halvex::Result;

namespace {

struct BrokerStressTest : ::testing::TestWithParam<int> {
    void SetUp() override
    {
        if (GetParam() == kMethodIpc) {
            QEL_SKIP_WITHOUT_IPC();
        }
    }
    BrokerUnderTest under { GetParam() };
};

INSTANTIATE_TEST_SUITE_P(
    Transports, BrokerStressTest, ::testing::Values(kMethodTcp, kMethodIpc), transportName);

} // namespace

TEST_P(BrokerStressTest, ten_thousand_requests_through_the_factory_client)
{
    constexpr int kRequests = 10000;
    ASSERT_TRUE(under.open()) << under.error;
    Endpoint client = connectedClient(under);
    ASSERT_TRUE(client);

    std::unordered_set<std::string> guids;
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    // Ten failures end the loop early, so that a broken broker does not print ten thousand
    // messages.
    for (int i = 0; i < kRequests && failures < 10; ++i) {
        const std::string data = "request " + std::to_string(i) + " of " + std::to_string(kRequests);
        Result reply = request(*client, "Echo", data);
        // SendAndWait hands back only the reply with the request's guid; a
        // guid seen before would be a reply to another request.
        const bool ok = reply.isSuccess && reply.message.response.data == data && !reply.message.guid.empty()
            && guids.insert(reply.message.guid).second;
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "request " << i << ": isSuccess " << reply.isSuccess << ", guid '"
                          << reply.message.guid << "', data '" << reply.message.response.data << "'";
        }
    }
    const auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start);
    // Must stay ahead of the timing: a loop cut short by failures would otherwise be divided by
    // the full kRequests.
    ASSERT_EQ(failures, 0);
    EXPECT_EQ(guids.size(), static_cast<std::size_t>(kRequests));

    // elapsed is in microseconds, so 2,500,000 over 10000 requests gives 250 us each and prints as
    // 2500 ms.
    const double roundTripUs = elapsed.count() / kRequests;
    std::cout << "[ round trip ] " << (GetParam() == kMethodIpc ? "ipc" : "tcp") << ": " << kRequests
              << " requests in " << static_cast<long>(elapsed.count() / 1000) << " ms, " << roundTripUs
              << " us per request" << std::endl;
    RecordProperty("round_trip_us", std::to_string(roundTripUs));
    client->Stop();
}

TEST_P(BrokerStressTest, two_hundred_clients_one_after_another)
{
    ShortTiming timing { 10, 100, 10000, 10000 };
    under.options.sessionIdleMs = 2000;
    ASSERT_TRUE(under.open()) << under.error;
    for (int i = 0; i < 200; ++i) {
        Endpoint client = connectedClient(under);
        ASSERT_TRUE(client) << "client " << i;
        // The number differs for each client, so an answer meant for an earlier one cannot pass.
        const std::string data = "client " + std::to_string(i);
        ASSERT_EQ(request(*client, "Echo", data).message.response.data, data);
        client->Stop();
    }
    // Stopping a client is not taken to end its session at once, so the count is polled while the
    // 2000 ms idle limit runs out.
    EXPECT_TRUE(eventually([&] { return under.broker->LiveSessions() == 0; }));
}
