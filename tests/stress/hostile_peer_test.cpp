// The reference broker against a hostile local peer, as a separate process
// at a low descriptor limit: floods of connections that never greet, many
// handshakes at once, a handshake of many frames, handshakes whose callback
// is never connected, a huge handshake, a flood of a session's socket and of
// a TCP handshake port. After each, the broker is still running, a genuine
// client is served, and the broker holds about what it held before.
//
// QELHALVEX_TEST_BROKER names another broker program to try (an older
// build, say) instead of the one built here.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/broker_process.h"
#include "support/endpoint_support.h"

using namespace qeltest;
using halvex::ConnectionDetails;
using halvex::Notification;
using Clock = std::chrono::steady_clock;

namespace {

long millisecondsSince(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct Usage {
    long descriptors = 0;
    long threads = 0;
    long residentKiB = 0;
};

Usage usageOf(const BrokerProcess& broker)
{
    const std::string proc = "/proc/" + std::to_string(broker.pid);
    return { entries(proc + "/fd"), entries(proc + "/task"), broker.residentKiB() };
}

// The usage once descriptors and threads have not changed for half a second.
Usage steadyUsage(const BrokerProcess& broker, int limitMs = 20000)
{
    Usage last = usageOf(broker);
    const auto start = Clock::now();
    while (millisecondsSince(start) < limitMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Usage now = usageOf(broker);
        if (now.descriptors == last.descriptors && now.threads == last.threads)
            return now;
        last = now;
    }
    return last;
}

// CPU time the process has used, in clock ticks.
long cpuTicks(pid_t pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // After the name: state is field 3; utime 14 and stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// Still running. One that has ended is reaped, and its pid forgotten.
bool running(BrokerProcess& broker, int& status)
{
    if (broker.pid <= 0)
        return false;
    if (::waitpid(broker.pid, &status, WNOHANG) == 0)
        return true;
    broker.pid = -1;
    return false;
}

std::string brokerProgram()
{
    const char* other = std::getenv("QELHALVEX_TEST_BROKER");
    return other != nullptr && *other != '\0' ? std::string(other) : std::string(QEL_BROKER_PROGRAM);
}

// A handshake envelope whose record has the given fields.
std::string handshakeText(int pid, const std::string& name = "hostile", const std::string& version = "1")
{
    const std::string record = "{\\\"clientProcessId\\\":" + std::to_string(pid)
        + ",\\\"extensionId\\\":\\\"hostile\\\",\\\"extensionName\\\":\\\"" + name
        + "\\\",\\\"extensionVersion\\\":\\\"" + version
        + "\\\",\\\"method\\\":1,\\\"name\\\":\\\"hostile\\\",\\\"sdkLanguage\\\":\\\"C++\\\","
          "\\\"sdkVersion\\\":\\\"1\\\",\\\"type\\\":0}";
    return "{\"isSuccess\":false,\"message.errorCode.errorCode\":0,\"message.errorCode.errorMessage\":\"\","
           "\"message.errorCode.errorSource\":\"\",\"message.guid\":\"00000000-0000-4000-8000-"
        + std::string(12 - std::to_string(pid % 1000000).size(), '0') + std::to_string(pid % 1000000)
        + "\",\"message.response.command\":\"ConnectTo-Qel\",\"message.response.data\":\"" + record + "\"}";
}

// `count` handshake envelopes, of processes firstPid, firstPid + 1, ...
std::vector<std::string> handshakeTexts(int firstPid, int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(handshakeText(firstPid + i));
    return texts;
}

// The error code of a reply envelope, -1 when there is none.
int errorCodeOf(const std::string& reply)
{
    const std::string key = "\"message.errorCode.errorCode\":";
    const std::size_t at = reply.find(key);
    return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + key.size());
}

// The callback address a successful handshake reply names.
std::string callbackOf(const std::string& reply)
{
    const std::string key = "\\\"callbackConnection\\\":\\\"";
    const std::size_t at = reply.find(key);
    if (at == std::string::npos)
        return std::string();
    const std::size_t end = reply.find("\\\"", at + key.size());
    return reply.substr(at + key.size(), end - at - key.size());
}

// Opens `count` connections to the AF_UNIX socket at `path` that never send
// a byte; fewer when refused.
std::vector<int> bareIpcConnections(const std::string& path, int count)
{
    std::vector<int> held;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        held.push_back(fd);
    }
    return held;
}

std::vector<int> bareTcpConnections(int port, int count)
{
    std::vector<int> held;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            continue;
        }
        held.push_back(fd);
    }
    return held;
}

void closeAll(std::vector<int>& fds)
{
    for (int fd : fds)
        ::close(fd);
    fds.clear();
}

// Sends each text from a REQ socket of its own, all at once, then waits up to
// `waitMs` for the replies; the replies received.
std::vector<std::string> handshakesAtOnce(
    const std::string& address, const std::vector<std::string>& texts, int waitMs)
{
    zmq::context_t context;
    context.set(zmq::ctxopt::max_sockets, static_cast<int>(texts.size()) + 16);
    std::vector<zmq::socket_t> sockets;
    sockets.reserve(texts.size());
    for (const std::string& text : texts) {
        sockets.emplace_back(context, zmq::socket_type::req);
        sockets.back().set(zmq::sockopt::linger, 0);
        sockets.back().connect(address);
        sockets.back().send(zmq::buffer(text), zmq::send_flags::dontwait);
    }
    std::vector<std::string> replies;
    std::vector<bool> answered(sockets.size(), false);
    const auto start = Clock::now();
    while (replies.size() < sockets.size() && millisecondsSince(start) < waitMs) {
        std::vector<zmq::pollitem_t> items;
        for (auto& s : sockets)
            items.push_back({ s.handle(), 0, ZMQ_POLLIN, 0 });
        (void)zmq::poll(items, std::chrono::milliseconds(100));
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (answered[i] || (items[i].revents & ZMQ_POLLIN) == 0)
                continue;
            zmq::message_t reply;
            if (sockets[i].recv(reply, zmq::recv_flags::dontwait)) {
                replies.push_back(reply.to_string());
                answered[i] = true;
            }
        }
    }
    return replies;
}

// Connects a REQ socket to each ipc callback path, then closes them all: each
// session sees its client come and go.
void connectAndLeave(const std::vector<std::string>& paths)
{
    zmq::context_t context;
    context.set(zmq::ctxopt::max_sockets, static_cast<int>(paths.size()) + 16);
    std::vector<zmq::socket_t> sockets;
    for (const std::string& path : paths) {
        sockets.emplace_back(context, zmq::socket_type::req);
        sockets.back().set(zmq::sockopt::linger, 0);
        sockets.back().connect("ipc://" + path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// What a test sees of the broker it attacks.
struct Target {
    BrokerProcess& broker;
    // ipc: "ipc://<path>"; tcp: "tcp://127.0.0.1:<port>".
    std::string address;
    std::string path;
    int port = 0;
    std::string log;
};

struct Attack {
    const char* what;
    // The broker's descriptor limit (soft and hard).
    int descriptorLimit;
    bool tcp;
    std::function<void(Target&)> run;
};

// A client of the library that shakes hands and gets an echo: the time in ms
// until it was served, or -1 when it was not within `limitMs`.
long genuineClient(const Target& target, int limitMs)
{
    const auto start = Clock::now();
    while (millisecondsSince(start) < limitMs) {
        Endpoint client = makeEndpoint("Client");
        ConnectionDetails details;
        if (target.port > 0) {
            details = tcpDetails(std::to_string(target.port));
        } else {
            details.method = 1;
            details.elevated = 0;
        }
        details.extensionName = "genuine";
        if (client->Start(details) == 0) {
            Notification n;
            n.command = "Echo";
            n.data = "genuine";
            const bool echoed = client->SendAndWait(n).message.response.data == "genuine";
            client->Stop();
            if (echoed)
                return millisecondsSince(start);
        } else {
            client->Stop();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

// While an attack holds its connections, a genuine client is served.
void servedDuringTheAttack(const Target& target)
{
    const long ms = genuineClient(target, 10000);
    std::printf("[ during ] a genuine client served after %ld ms\n", ms);
    EXPECT_GE(ms, 0) << "no genuine client was served while the attack lasted";
}

// The load: batches of handshakes sent at once, each session then connected
// to and left.
constexpr int kLoadBatches = 100;
constexpr int kLoadBatchSize = 50;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// How long a genuine client may take once an attack has ended: the broker
// ends a session nobody connects to within the handshake's 10 s.
constexpr int kServedWithinMs = 15000;

const Attack kAttacks[] = {
    { "bare_ipc_connections_that_never_send", 256, false,
        [](Target& t) {
            std::vector<int> held = bareIpcConnections(t.path, 300);
            std::printf("[ attack ] %zu bare connections open\n", held.size());
            servedDuringTheAttack(t);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            closeAll(held);
        } },
    { "a_thousand_bare_ipc_connections_in_rounds", 1024, false,
        [](Target& t) {
            for (int round = 0; round < 3; ++round) {
                std::vector<int> held = bareIpcConnections(t.path, 1100);
                std::printf("[ attack ] round %d: %zu bare connections open\n", round, held.size());
                servedDuringTheAttack(t);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                closeAll(held);
            }
        } },
    { "five_hundred_handshakes_at_once", 256, false,
        [](Target& t) {
            const std::vector<std::string> replies
                = handshakesAtOnce(t.address, handshakeTexts(100000, 500), 3000);
            const int refused = static_cast<int>(std::count_if(
                replies.begin(), replies.end(), [](const std::string& r) { return errorCodeOf(r) == 503; }));
            std::printf("[ attack ] %zu replies, %d of them 503\n", replies.size(), refused);
        } },
    { "one_handshake_of_sixty_four_frames", 256, false,
        [](Target& t) {
            zmq::context_t context;
            zmq::socket_t req(context, zmq::socket_type::req);
            req.set(zmq::sockopt::linger, 0);
            req.connect(t.address);
            for (int i = 0; i < 64; ++i)
                req.send(zmq::buffer(handshakeText(200000 + i)),
                    i < 63 ? zmq::send_flags::sndmore : zmq::send_flags::none);
            std::vector<std::string> replies;
            zmq::pollitem_t item { req.handle(), 0, ZMQ_POLLIN, 0 };
            while (zmq::poll(&item, 1, std::chrono::milliseconds(3000)) > 0) {
                zmq::message_t reply;
                if (!req.recv(reply, zmq::recv_flags::dontwait))
                    break;
                replies.push_back(reply.to_string());
                if (!req.get(zmq::sockopt::rcvmore))
                    break;
            }
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(errorCodeOf(replies[0]), 400) << replies[0];
            EXPECT_EQ(callbackOf(replies[0]), "") << replies[0];
            EXPECT_EQ(readFile(t.log).find("handshake from process 2000"), std::string::npos)
                << "a session was opened for a frame";
        } },
    { "sixty_four_handshakes_never_connected", 4096, false,
        [](Target& t) {
            const std::vector<std::string> replies
                = handshakesAtOnce(t.address, handshakeTexts(300000, 64), 10000);
            const int sessions = static_cast<int>(std::count_if(
                replies.begin(), replies.end(), [](const std::string& r) { return !callbackOf(r).empty(); }));
            std::printf("[ attack ] %d sessions opened and never connected\n", sessions);
            EXPECT_EQ(sessions, 64);
            // While they are open, the limit is named to a client.
            Endpoint client = makeEndpoint("Client");
            ConnectionDetails details;
            details.method = 1;
            details.elevated = 0;
            EXPECT_EQ(client->Start(details), -1);
            client->Stop();
        } },
    { "a_64_mib_handshake_with_two_1_mib_fields_logged", 256, false,
        [](Target& t) {
            std::vector<std::string> texts { handshakeText(
                400000, std::string(64u << 20, 'n'), std::string(1u << 20, 'v')) };
            const std::vector<std::string> replies = handshakesAtOnce(t.address, texts, 10000);
            EXPECT_EQ(replies.size(), 1u);
            std::vector<std::string> two { handshakeText(
                400001, std::string(1u << 20, 'n'), std::string(1u << 20, 'v')) };
            EXPECT_EQ(handshakesAtOnce(t.address, two, 10000).size(), 1u);
        } },
    { "handshakes_in_batches_twice_whose_sessions_come_and_go", 4096, false,
        [](Target& t) {
            int pid = 600000;
            for (int round = 0; round < 2; ++round) {
                int opened = 0;
                for (int batch = 0; batch < kLoadBatches; ++batch) {
                    std::vector<std::string> texts;
                    for (int i = 0; i < kLoadBatchSize; ++i)
                        texts.push_back(handshakeText(++pid, std::string(4096, 'x')));
                    std::vector<std::string> paths;
                    for (const std::string& r : handshakesAtOnce(t.address, texts, 10000))
                        if (!callbackOf(r).empty())
                            paths.push_back(callbackOf(r));
                    opened += static_cast<int>(paths.size());
                    connectAndLeave(paths);
                }
                std::printf("[ attack ] round %d: %d handshakes, %d sessions; broker at %ld KiB\n", round,
                    kLoadBatches * kLoadBatchSize, opened, t.broker.residentKiB());
            }
        } },
    { "bare_connections_to_a_session_socket", 256, false,
        [](Target& t) {
            const std::vector<std::string> replies
                = handshakesAtOnce(t.address, { handshakeText(500000) }, 5000);
            ASSERT_EQ(replies.size(), 1u);
            const std::string session = callbackOf(replies[0]);
            ASSERT_FALSE(session.empty()) << replies[0];
            std::vector<int> held = bareIpcConnections(session, 300);
            std::printf("[ attack ] %zu bare connections to %s\n", held.size(), session.c_str());
            servedDuringTheAttack(t);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            closeAll(held);
        } },
    { "bare_tcp_connections_held", 256, true,
        [](Target& t) {
            std::vector<int> held = bareTcpConnections(t.port, 300);
            std::printf("[ attack ] %zu bare TCP connections open\n", held.size());
            // Held at the limit, the broker does not spin.
            const long before = cpuTicks(t.broker.pid);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const long used = cpuTicks(t.broker.pid) - before;
            const long perSecond = ::sysconf(_SC_CLK_TCK);
            EXPECT_LT(used, perSecond / 2) << "the broker used " << used << " ticks of CPU in 2 s";
            servedDuringTheAttack(t);
            closeAll(held);
        } },
};

struct HostilePeerTest : ::testing::TestWithParam<Attack> {
    Sandbox sandbox;
};

const char* attackName(const ::testing::TestParamInfo<Attack>& info)
{
    return info.param.what;
}

INSTANTIATE_TEST_SUITE_P(attacks, HostilePeerTest, ::testing::ValuesIn(kAttacks), attackName);

} // namespace

TEST_P(HostilePeerTest, the_broker_stays_up_serves_a_genuine_client_and_gives_back_what_it_took)
{
    const Attack& attack = GetParam();
    // The test's own side holds a descriptor per connection too.
    rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    own.rlim_cur = own.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &own);

    const std::string log = sandbox.root + "/broker.log";
    const std::string limit = std::to_string(attack.descriptorLimit);
    std::vector<std::string> args { "-c", "ulimit -n " + limit + " && exec \"$0\" \"$@\" 2>'" + log + "'",
        brokerProgram() };
    if (attack.tcp) {
        args.insert(args.end(), { "--tcp", "0" });
    } else {
        args.insert(args.end(), { "--ipc", "shared-user", "--name", "hostile" });
    }
    BrokerProcess broker("/bin/sh", args);
    ASSERT_TRUE(broker.ready()) << broker.readyLine << readFile(log);

    Target target { broker, std::string(), std::string(), 0, log };
    const std::string prefix = "qel-broker: listening on ";
    std::string address = broker.readyLine.substr(prefix.size());
    address = address.substr(0, address.find(' '));
    target.address = address;
    if (attack.tcp) {
        target.port = std::stoi(address.substr(address.rfind(':') + 1));
    } else {
        target.path = address.substr(std::string("ipc://").size());
    }

    // A first client and its session's end, so that what the broker makes
    // once is there before the count.
    ASSERT_GE(genuineClient(target, 5000), 0) << readFile(log);
    const Usage before = steadyUsage(broker);

    attack.run(target);
    int status = 0;
    ASSERT_TRUE(running(broker, status)) << "the broker ended: status " << status << " (signal "
                                         << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")\n"
                                         << readFile(log).substr(0, 4000);

    const long servedMs = genuineClient(target, kServedWithinMs);
    ASSERT_TRUE(running(broker, status)) << "the broker ended: status " << status;
    EXPECT_GE(servedMs, 0) << "no genuine client was served within " << kServedWithinMs << " ms\n"
                           << readFile(log).substr(0, 4000);

    // Every session ends once its client has gone; then the broker holds
    // about what it held.
    const auto settling = Clock::now();
    Usage after = usageOf(broker);
    while ((after.descriptors > before.descriptors || after.threads > before.threads)
        && millisecondsSince(settling) < kServedWithinMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        after = usageOf(broker);
    }
    after = steadyUsage(broker, 5000);
    std::printf("[ %s ] limit %d; served after %ld ms; before: %ld descriptors, %ld threads, %ld KiB; "
                "after: %ld, %ld, %ld KiB\n",
        attack.what, attack.descriptorLimit, servedMs, before.descriptors, before.threads, before.residentKiB,
        after.descriptors, after.threads, after.residentKiB);
    EXPECT_LE(after.descriptors, before.descriptors);
    EXPECT_LE(after.threads, before.threads);
    // A sanitizer's own allocator keeps what it has taken.
    if (!kSanitized) {
        EXPECT_LE(after.residentKiB, before.residentKiB + 16 * 1024);
    }

    // No field a peer sent fills the log: every line stays short.
    const std::string text = readFile(log);
    std::size_t longest = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    EXPECT_LT(longest, 1024u) << "a log line of " << longest << " bytes";
    EXPECT_EQ(broker.stop(SIGTERM), 0) << text.substr(0, 4000);
}
