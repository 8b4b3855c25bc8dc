// The reference broker at its limits, as a separate process: a thousand
// clients one after another, each kept open for a while, against a low
// descriptor limit and against a low session limit. The broker stays up,
// refuses handshakes cleanly while full, serves again once a client has gone
// (its session ends with it), and holds no more descriptors or threads
// afterwards than before.

#include <signal.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "support/broker_process.h"
#include "support/endpoint_support.h"

using namespace qeltest;
using halvex::ConnectionDetails;
using halvex::Notification;

namespace {

constexpr int kClients = 1000;

// Polls `condition` until it holds or `limitMs` has passed.
template<typename Condition> bool eventually(Condition condition, int limitMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Usage {
    long descriptors;
    long threads;
};

Usage usageOf(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    return { entries(proc + "/fd"), entries(proc + "/task") };
}

// The usage once it has not changed for half a second: the threads of an
// ended session wind down just after its log line.
Usage steadyUsage(pid_t pid)
{
    Usage last = usageOf(pid);
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Usage now = usageOf(pid);
        if (now.descriptors == last.descriptors && now.threads == last.threads)
            break;
        last = now;
    }
    return last;
}

struct LimitCase {
    const char* what;
    // 0: the limit the test runs under.
    int descriptorLimit;
    int maxSessions;
    // What the log's refusals name.
    const char* refusal;
};

const LimitCase kCases[] = {
    { "descriptors", 256, 64, "refused: the descriptor limit (RLIMIT_NOFILE 256)" },
    { "sessions", 0, 24, "refused: the session limit (--max-sessions 24)" },
};

struct BrokerLimitsTest : ::testing::TestWithParam<LimitCase> {
    Sandbox sandbox;
};

const char* caseName(const ::testing::TestParamInfo<LimitCase>& info)
{
    return info.param.what;
}

INSTANTIATE_TEST_SUITE_P(limits, BrokerLimitsTest, ::testing::ValuesIn(kCases), caseName);

// A client that has shaken hands and had one echo; null when refused.
Endpoint servedClient(const std::string& port, int i)
{
    Endpoint client = makeEndpoint("Client");
    ConnectionDetails details = tcpDetails(port);
    details.extensionName = "limits";
    if (client->Start(details) != 0)
        return nullptr;
    Notification n;
    n.command = "Echo";
    n.data = std::to_string(i);
    EXPECT_EQ(client->SendAndWait(n).message.response.data, n.data) << "client " << i;
    return client;
}

} // namespace

TEST_P(BrokerLimitsTest, a_thousand_clients_one_after_another_the_broker_refuses_while_full_and_leaks_nothing)
{
    const LimitCase& c = GetParam();
    const std::string port = freePort();
    const std::string log = sandbox.root + "/broker.log";
    // The limit is set in the broker's own process, before it starts.
    std::string script = "exec \"$0\" \"$@\" 2>'" + log + "'";
    if (c.descriptorLimit > 0)
        script = "ulimit -n " + std::to_string(c.descriptorLimit) + " && " + script;
    BrokerProcess broker("/bin/sh",
        { "-c", script, QEL_BROKER_PROGRAM, "--tcp", port, "--session-idle-ms", "60000", "--max-sessions",
            std::to_string(c.maxSessions) });
    ASSERT_TRUE(broker.ready()) << broker.readyLine << readFile(log);

    // A first session and its end, so that what the broker makes once is
    // there before the count.
    servedClient(port, -1)->Stop();
    ASSERT_TRUE(eventually([&] { return readFile(log).find("session 1 (process") != std::string::npos; }));
    const Usage before = steadyUsage(broker.pid);
    {
        Endpoint held = servedClient(port, -2);
        const Usage one = usageOf(broker.pid);
        std::printf("[ session cost ] %ld descriptors, %ld threads (idle broker: %ld, %ld)\n",
            one.descriptors - before.descriptors, one.threads - before.threads, before.descriptors,
            before.threads);
        held->Stop();
    }

    // More clients open at once than the limit lets in: a refused one has
    // the oldest open client go, and tries again.
    constexpr std::size_t kOpenAtOnce = 40;
    std::deque<Endpoint> open;
    int refused = 0;
    int served = 0;
    for (int i = 0; i < kClients; ++i) {
        Endpoint client;
        for (int attempt = 0; attempt < 500 && !client; ++attempt) {
            client = servedClient(port, i);
            if (client)
                break;
            ++refused;
            if (!open.empty()) {
                open.front()->Stop();
                open.pop_front();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(client) << "client " << i << " was never served";
        ++served;
        open.push_back(std::move(client));
        if (open.size() > kOpenAtOnce) {
            open.front()->Stop();
            open.pop_front();
        }
        ASSERT_EQ(::kill(broker.pid, 0), 0) << "the broker is gone after client " << i;
    }
    EXPECT_EQ(served, kClients);
    EXPECT_GT(refused, 0) << "the limit was never reached";
    std::printf("[ refusals ] %d handshakes refused while full\n", refused);
    for (Endpoint& client : open)
        client->Stop();

    // Every session ends with its client; then the broker holds what it held.
    const bool settled = eventually(
        [&] {
            const Usage now = usageOf(broker.pid);
            return now.descriptors <= before.descriptors && now.threads <= before.threads;
        },
        20000);
    const Usage after = steadyUsage(broker.pid);
    EXPECT_TRUE(settled) << "before: " << before.descriptors << " descriptors, " << before.threads
                         << " threads; after: " << after.descriptors << ", " << after.threads;
    EXPECT_LE(after.descriptors, before.descriptors);
    EXPECT_LE(after.threads, before.threads);
    std::printf("[ held ] before: %ld descriptors, %ld threads; after: %ld, %ld\n", before.descriptors,
        before.threads, after.descriptors, after.threads);

    const std::string text = readFile(log);
    EXPECT_NE(text.find(c.refusal), std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(broker.stop(SIGTERM), 0);
}
