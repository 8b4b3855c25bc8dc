// Signals that reach the communication thread while it waits: a handler
// installed without SA_RESTART makes every blocking system call under the
// wait fail with EINTR, and the wait must go on regardless.

#include <atomic>
#include <csignal>
#include <thread>

#include <pthread.h>

#include "messages/envelope.h"
#include "support/endpoint_support.h"

using namespace qeltest;
using halvex::FailureReason;
using halvex::Result;

namespace {

std::atomic<int> signalsHandled { 0 };

void countSignal(int)
{
    signalsHandled.fetch_add(1);
}

// SIGUSR1 handled without SA_RESTART while it lives.
class InterruptingHandler {
public:
    InterruptingHandler()
    {
        struct sigaction action { };
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        (void)::sigaction(SIGUSR1, &action, &before);
    }
    ~InterruptingHandler() { (void)::sigaction(SIGUSR1, &before, nullptr); }
    InterruptingHandler(const InterruptingHandler&) = delete;
    InterruptingHandler& operator=(const InterruptingHandler&) = delete;

private:
    struct sigaction before { };
};

// Signals `thread` every 10 ms until stopped.
class Signaller {
public:
    explicit Signaller(pthread_t thread)
        : sender([this, thread] {
              while (!done.load()) {
                  (void)::pthread_kill(thread, SIGUSR1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    { }
    ~Signaller()
    {
        done = true;
        sender.join();
    }
    Signaller(const Signaller&) = delete;
    Signaller& operator=(const Signaller&) = delete;

private:
    std::atomic<bool> done { false };
    std::thread sender;
};

std::string request(const std::string& guid)
{
    Result r;
    r.message.guid = guid;
    r.message.response.command = "c";
    return halvex::SerializeResult(r);
}

} // namespace

// Slices of 50 ms, a limit of 300 ms: a wait that an interruption ended
// would return after the first signal, 10 ms in.
TEST(SignalTest, an_interrupted_wait_goes_on_until_its_limit_or_its_message)
{
    ShortTiming timing;
    InterruptingHandler handler;
    const struct {
        const char* what;
        // The server first takes a request it leaves unanswered, so that its
        // reply socket can receive nothing more.
        bool owesAnswer;
        bool messageComes;
    } cases[] = {
        { "nothing comes", false, false },
        { "a message comes", false, true },
        { "an answer is owed", true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Endpoint server = makeEndpoint("Server");
        const std::string port = startOnFreePort(*server);
        ASSERT_FALSE(port.empty());
        RawPeer peer;
        peer.connectTcp(port);
        RawPeer other;
        other.connectTcp(port);
        if (c.owesAnswer) {
            peer.send(request("first"));
            ASSERT_EQ(server->WaitForMessage(5000).message.guid, "first");
        }

        const int handledBefore = signalsHandled.load();
        Result got;
        const auto start = std::chrono::steady_clock::now();
        {
            Signaller signaller(::pthread_self());
            std::thread late;
            if (c.messageComes) {
                late = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                    other.send(request("late"));
                });
            }
            got = server->WaitForMessage(c.messageComes ? 5000 : 300);
            if (late.joinable())
                late.join();
        }
        const auto took = elapsedMs(start);
        EXPECT_GT(signalsHandled.load() - handledBefore, 5);
        if (c.messageComes) {
            EXPECT_EQ(got.message.guid, "late");
            EXPECT_EQ(halvex::LastErrorReason(), FailureReason::None) << halvex::LastErrorMessage();
            EXPECT_GE(took, 390);
        } else {
            EXPECT_EQ(got.message.guid, "");
            EXPECT_EQ(halvex::LastErrorReason(), FailureReason::TimedOut) << halvex::LastErrorMessage();
            EXPECT_GE(took, 300);
        }
        server->Stop();
    }
}

// A Stop from another thread still ends a wait that signals keep
// interrupting.
TEST(SignalTest, stop_ends_an_interrupted_wait)
{
    ShortTiming timing;
    InterruptingHandler handler;
    Endpoint server = makeEndpoint("Server");
    // 1 until the communication thread has started the endpoint.
    std::atomic<int> started { 1 };
    pthread_t waiter {};
    FailureReason reason = FailureReason::None;
    std::thread communication([&] {
        waiter = ::pthread_self();
        auto details = tcpDetails("*");
        const int rc = server->Start(details);
        started = rc;
        if (rc == 0) {
            (void)server->WaitForMessage(-1);
            reason = halvex::LastErrorReason();
        }
    });
    while (started.load() == 1)
        std::this_thread::yield();
    if (started.load() != 0) {
        communication.join();
        FAIL() << "the server did not start";
    }
    {
        Signaller signaller(waiter);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server->Stop();
        communication.join();
    }
    EXPECT_EQ(reason, FailureReason::Stopped);
}
