// The reference broker as a separate process under load and under faults:
// eight clients at once for 100,000 requests over each transport, and a
// broker killed and restarted under its clients.

#include <atomic>
#include <thread>
#include <vector>

#include "support/broker_process.h"
#include "support/endpoint_support.h"

using namespace qeltest;
using halvex::ConnectionDetails;
using halvex::Notification;
using halvex::Result;

namespace {

constexpr int kClients = 8;
constexpr int kRequests = 100000;

enum class Transport { ipc, tcp };

const char* name(const ::testing::TestParamInfo<Transport>& info)
{
    return info.param == Transport::ipc ? "ipc" : "tcp";
}

struct BrokerLoadTest : ::testing::TestWithParam<Transport> {
    void SetUp() override
    {
        if (GetParam() == Transport::ipc) {
            QEL_SKIP_WITHOUT_IPC();
        }
        port = freePort();
    }

    std::vector<std::string> brokerArgs() const
    {
        if (GetParam() == Transport::ipc)
            return { "--ipc", "elevated", "--name", "stress-broker", "--quiet" };
        return { "--tcp", port, "--quiet" };
    }

    ConnectionDetails clientDetails() const
    {
        ConnectionDetails details;
        details.method = GetParam() == Transport::ipc ? 1 : 0;
        details.name = GetParam() == Transport::ipc ? "" : port;
        details.extensionName = "stress";
        return details;
    }

    Sandbox sandbox;
    std::string port;
};

// One request; true when the echo came back whole under the request's guid.
bool echo(halvex::INotificationBase& client, const std::string& data)
{
    Notification n;
    n.command = "Echo";
    n.data = data;
    Result reply = client.SendAndWait(n);
    return reply.isSuccess && reply.message.response.data == data && !reply.message.guid.empty();
}

} // namespace

TEST_P(BrokerLoadTest, eight_clients_at_once_lose_nothing_and_the_broker_does_not_grow)
{
    BrokerProcess broker(QEL_BROKER_PROGRAM, brokerArgs());
    ASSERT_TRUE(broker.ready()) << broker.readyLine;

    std::atomic<int> failures { 0 };
    std::atomic<int> warmedUp { 0 };
    std::atomic<bool> measured { false };
    long warmKiB = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            Endpoint client = makeEndpoint("Client");
            ConnectionDetails details = clientDetails();
            if (client->Start(details) != 0) {
                failures += kRequests / kClients;
                ++warmedUp;
                return;
            }
            for (int i = 0; i < kRequests / kClients; ++i) {
                if (!echo(*client, std::to_string(c) + ":" + std::to_string(i)))
                    ++failures;
                if (i == kRequests / kClients / 10) {
                    // Everyone past warm-up: take the first reading.
                    ++warmedUp;
                    while (!measured.load())
                        std::this_thread::yield();
                }
            }
            client->Stop();
        });
    }
    while (warmedUp.load() < kClients)
        std::this_thread::yield();
    warmKiB = broker.residentKiB();
    measured = true;
    for (auto& t : clients)
        t.join();
    const long endKiB = broker.residentKiB();

    EXPECT_EQ(failures.load(), 0);
    std::printf("broker resident set: %ld KiB after warm-up, %ld KiB after %d requests\n", warmKiB, endKiB,
        kRequests);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizers keep freed memory in quarantine and shadow it, so the
    // resident set says nothing here; leaks are found at the broker's exit.
    (void)warmKiB;
#else
    EXPECT_LE(endKiB, warmKiB + 4096);
#endif
    // A clean exit, which a leak-checking build also checks for leaks.
    EXPECT_EQ(broker.stop(SIGTERM), 0);
}

TEST_P(BrokerLoadTest, a_killed_broker_gives_empty_results_and_a_restarted_one_serves_new_clients)
{
    ShortTiming timing(100, 100, 1000, 1000);
    auto broker = std::make_unique<BrokerProcess>(QEL_BROKER_PROGRAM, brokerArgs());
    ASSERT_TRUE(broker->ready()) << broker->readyLine;

    Endpoint before = makeEndpoint("Client");
    ConnectionDetails details = clientDetails();
    ASSERT_EQ(before->Start(details), 0);
    ASSERT_TRUE(echo(*before, "before the kill"));

    (void)broker->stop(SIGKILL);
    broker.reset();
    // Every request now ends empty, within its limit and one slice.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Notification n;
        n.command = "Echo";
        n.data = "into the void";
        Result reply = before->SendAndWait(n);
        EXPECT_EQ(reply.message.guid, "");
        EXPECT_FALSE(reply.isSuccess);
        EXPECT_LT(elapsedMs(start), 1000 + 100 + 1000);
    }
    // A new client cannot hand-shake while the broker is gone.
    {
        Endpoint during = makeEndpoint("Client");
        ConnectionDetails d = clientDetails();
        EXPECT_EQ(during->Start(d), -1);
    }

    broker = std::make_unique<BrokerProcess>(QEL_BROKER_PROGRAM, brokerArgs());
    ASSERT_TRUE(broker->ready()) << broker->readyLine;
    Endpoint after = makeEndpoint("Client");
    ConnectionDetails d = clientDetails();
    ASSERT_EQ(after->Start(d), 0);
    EXPECT_TRUE(echo(*after, "after the restart"));
    before->Stop();
    after->Stop();
    EXPECT_EQ(broker->stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, BrokerLoadTest, ::testing::Values(Transport::ipc, Transport::tcp), name);
