// Stop from another thread racing every exchange operation. Run under
// ThreadSanitizer in CI; here it must neither crash, hang nor report.

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "endpoint_support.h"

using namespace qeltest;
using halvex::Notification;
using halvex::Result;

namespace {

constexpr int kIterations = 1000;

struct Operation {
    const char* name;
    bool needsRequest; // the REP socket must have received before it can send
    std::function<void(halvex::INotificationBase&)> run;
};

void raceStop(const Operation& op, std::mt19937& random)
{
    Endpoint server = makeEndpoint("Server");
    RawPeer peer;
    std::atomic<bool> ready { false };
    std::thread communication([&] {
        auto details = tcpDetails("*");
        ASSERT_EQ(server->Start(details), 0);
        if (op.needsRequest) {
            peer.connectTcp(boundPort(*server));
            peer.send(R"({"message.guid":"r"})");
            (void)server->WaitForMessage(5000);
        }
        ready = true;
        op.run(*server);
    });
    while (!ready.load())
        std::this_thread::yield();
    // Land the stop before, during or after the operation.
    const int spins = std::uniform_int_distribution<int>(0, 2000)(random);
    for (int i = 0; i < spins; ++i)
        std::this_thread::yield();
    server->Stop();
    communication.join();
    EXPECT_EQ(server->GetSocket().handle(), nullptr);
    EXPECT_EQ(server->GetContext().handle(), nullptr);
}

} // namespace

TEST(stop_race_test, stop_races_every_exchange_operation)
{
    ShortTiming timing(20, 2);
    const Operation operations[] = {
        { "WaitForMessage(-1)", false,
            [](halvex::INotificationBase& e) {
                Result r = e.WaitForMessage(-1);
                EXPECT_EQ(r.message.guid, "");
            } },
        { "WaitForMessage(30)", false, [](halvex::INotificationBase& e) { (void)e.WaitForMessage(30); } },
        { "Send", true,
            [](halvex::INotificationBase& e) {
                Notification n;
                n.command = "c";
                n.data.assign(4096, 'd');
                (void)e.Send(n);
            } },
        { "SendResult", true,
            [](halvex::INotificationBase& e) {
                Result r;
                r.message.guid = "r";
                e.SendResult(r);
            } },
        { "SendAndWait", true,
            [](halvex::INotificationBase& e) {
                Notification n;
                n.command = "c";
                Result r = e.SendAndWait(n);
                EXPECT_EQ(r.message.guid, "");
            } },
    };
    std::mt19937 random(12345);
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        for (int i = 0; i < kIterations && !HasFailure(); ++i)
            raceStop(op, random);
    }
}

TEST(stop_race_test, two_stops_race_each_other)
{
    ShortTiming timing(20, 2);
    for (int i = 0; i < kIterations && !HasFailure(); ++i) {
        Endpoint server = makeEndpoint("Server");
        ASSERT_FALSE(startOnFreePort(*server).empty());
        std::thread other([&] { server->Stop(); });
        server->Stop();
        other.join();
        EXPECT_EQ(server->GetSocket().handle(), nullptr);
    }
}
