/*
 * Takes a server endpoint through construction, Start, waiting, Stop and deletion, and checks the
 * state that carries it: a stop event, a wait-done event, the recorded communication thread, and
 * the socket with its context. Stop closes the socket and context for good, while the stop event
 * decides whether the endpoint reads as stopping, so the two are checked apart. The events can be
 * shared with copies of the interface part, so those tests count live events before, during and
 * after each holder's life.
 */
#include <thread>

#include "platform/event.h"
#include "support/endpoint_support.h"

using namespace qeltest;

TEST(ServerLifecycleTest, new_endpoint_is_neither_started_nor_stopping)
{
    Endpoint server = makeEndpoint("Server");
    EXPECT_FALSE(Inspector::isCommunicationThread(*server));
    EXPECT_FALSE(Inspector::isStopping(*server));
    // 0 stands for no thread recorded yet; Start is what records its caller.
    EXPECT_EQ(Inspector::communicationThread(*server), 0u);
    EXPECT_NE(server->GetSocket().handle(), nullptr);
    EXPECT_EQ(server->GetContext().handle(), server->GetContext().handle());
}

TEST(ServerLifecycleTest, stop_closes_the_pair_for_good)
{
    ShortTiming timing;
    Endpoint server = makeEndpoint("Server");
    const std::string port = startOnFreePort(*server);
    ASSERT_FALSE(port.empty());
    // The addresses of the wrapper objects are kept, not their handles: Stop closes the pair in
    // place, so references obtained earlier still point at the same objects.
    zmq::socket_t* socketBefore = &server->GetSocket();
    zmq::context_t* contextBefore = &server->GetContext();

    server->Stop();
    EXPECT_TRUE(Inspector::isStopping(*server));
    EXPECT_EQ(&server->GetSocket(), socketBefore);
    EXPECT_EQ(&server->GetContext(), contextBefore);
    EXPECT_TRUE(pairClosed(*server));

    // A second Stop raises nothing and leaves the endpoint stopped.
    EXPECT_NO_THROW(server->Stop());
    EXPECT_TRUE(Inspector::isStopping(*server));

    // Start after Stop: -1, no bind, but the caller is recorded.
    auto details = tcpDetails(port);
    // Start runs on another thread so that the recorded caller can be told apart from the thread
    // that made the first Start. The join comes before the main thread touches the server again.
    std::thread([&] {
        EXPECT_EQ(server->Start(details), -1);
        EXPECT_TRUE(Inspector::isCommunicationThread(*server));
    }).join();
    // Still the wildcard of the first start, although `details` named a definite port: the refused
    // Start did not record a new address.
    EXPECT_EQ(Inspector::endpoint(*server), "tcp://127.0.0.1:*");

    // Exchange calls now give the stopping results.
    details.method = 0;
    // Refused again, but it makes the main thread the recorded caller before the exchange calls
    // below.
    EXPECT_EQ(server->Start(details), -1);
    // 2 is the code a stopping endpoint gives. Send has no result to carry a code, so it returns
    // an empty string instead.
    EXPECT_EQ(server->WaitForMessage(0).message.errorCode.errorCode, 2);
    halvex::Notification n;
    EXPECT_EQ(server->Send(n), "");
    EXPECT_EQ(server->SendAndWait(n).message.errorCode.errorCode, 2);
}

TEST(ServerLifecycleTest, stop_before_start_closes_the_pair)
{
    ShortTiming timing;
    Endpoint server = makeEndpoint("Server");
    server->Stop();
    EXPECT_TRUE(pairClosed(*server));
    auto details = tcpDetails(freePort());
    EXPECT_EQ(server->Start(details), -1);
    // No address was recorded before the Stop, and the refused Start adds none.
    EXPECT_EQ(Inspector::endpoint(*server), "");
}

TEST(ServerLifecycleTest, rearming_stop_clears_the_signal)
{
    ShortTiming timing;
    Endpoint server = makeEndpoint("Server");
    // The second argument asks for the stop signal to be cleared again afterwards. The pair is
    // closed all the same, so "not stopping" does not mean that the endpoint can still exchange
    // messages.
    Inspector::stop(*server, true);
    EXPECT_FALSE(Inspector::isStopping(*server));
    EXPECT_TRUE(pairClosed(*server));
}

TEST(ServerLifecycleTest, final_stop_stays_final_after_a_rearming_stop)
{
    ShortTiming timing;
    Endpoint server = makeEndpoint("Server");
    server->Stop();
    // The order is the point: once a final Stop has run, a rearming one must not clear its signal.
    Inspector::stop(*server, true);
    EXPECT_TRUE(Inspector::isStopping(*server));
}

// Stop waits for a WaitForMessage only while one runs: nothing else would
// ever set the wait-done event. The limit is long, so a Stop that waited for
// it fails the bound.
TEST(ServerLifecycleTest, stop_waits_only_for_a_wait_in_progress)
{
    // The second value is the limit on Stop's wait, 5000 ms. The bound of 2500 ms below is half of
    // it: a needless wait overshoots it clearly, while a slow machine still has room.
    ShortTiming timing(50, 5000);
    const struct {
        const char* what;
        const char* name;
        bool start;
        bool wait;
    } cases[] = {
        { "never started", "", false, false },
        { "start refused", "not-a-port", true, false },
        { "started, no wait", "*", true, false },
        { "after a wait", "*", true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Endpoint server = makeEndpoint("Server");
        if (c.start) {
            auto details = tcpDetails(c.name);
            // The std::string makes this compare the text; two plain char pointers would be
            // compared by address.
            EXPECT_EQ(server->Start(details), c.name == std::string("*") ? 0 : -1);
        }
        // A zero limit makes the wait return before Stop is called, so the last case covers a wait
        // that has finished, not one in progress.
        if (c.wait)
            (void)server->WaitForMessage(0);
        const auto start = std::chrono::steady_clock::now();
        server->Stop();
        EXPECT_LT(elapsedMs(start), 2500);
    }
}

TEST(ServerLifecycleTest, copies_share_the_events_and_close_them_once)
{
    // The count covers the whole process, so the checks are made relative to its value at the
    // start.
    const int before = halvex::platform::LiveEventCount();
    {
        Endpoint server = makeEndpoint("Server");
        EXPECT_EQ(halvex::platform::LiveEventCount(), before + 2);
        // Copying through this reference takes the interface part with its events but not the
        // server's own socket and context, which is why Copy reaches those through `source`.
        auto& base = static_cast<halvex::INotificationServer&>(*server);
        // A host-side class copied from the server's interface part.
        struct Copy : halvex::INotificationServer {
            explicit Copy(halvex::INotificationServer& other) : INotificationServer(other), source(other) { }
            int Start(halvex::ConnectionDetails&) override { return -1; }
            zmq::socket_t& GetSocket() override { return source.GetSocket(); }
            zmq::context_t& GetContext() override { return source.GetContext(); }
            int Bind(halvex::ConnectionDetails&) override { return -1; }
            halvex::INotificationServer& source;
        };
        {
            Copy copy(base);
            EXPECT_EQ(halvex::platform::LiveEventCount(), before + 2);
            EXPECT_EQ(Inspector::stopEvent(copy), Inspector::stopEvent(*server));
            // Set through the copy and read through the server: both hold the same event, not two
            // with equal state.
            halvex::platform::SetEvent(Inspector::stopEvent(copy));
            EXPECT_TRUE(Inspector::isStopping(*server));
        }
        // The copy's end must not close the events, as the server still holds them.
        EXPECT_EQ(halvex::platform::LiveEventCount(), before + 2);
    }
    EXPECT_EQ(halvex::platform::LiveEventCount(), before);
}

// Copy and move assignment of the interface part: the target takes the
// source's two events and lets go of its own; every event is closed once,
// when its last holder goes.
TEST(ServerLifecycleTest, assignment_shares_the_events_and_closes_each_once)
{
    struct Copy : halvex::INotificationServer {
        Copy() = default;
        int Start(halvex::ConnectionDetails&) override { return -1; }
        zmq::socket_t& GetSocket() override { return socket; }
        zmq::context_t& GetContext() override { return context; }
        int Bind(halvex::ConnectionDetails&) override { return -1; }
        // These two only give the getters something to return. The socket is default-built and is
        // never opened on the context.
        zmq::context_t context;
        zmq::socket_t socket;
    };
    for (const bool move : { false, true }) {
        SCOPED_TRACE(move ? "move assignment" : "copy assignment");
        const int before = halvex::platform::LiveEventCount();
        {
            Endpoint server = makeEndpoint("Server");
            auto& source = static_cast<halvex::INotificationServer&>(*server);
            {
                Copy target;
                // Two events from the server and two from the target, which made its own when it
                // was built.
                EXPECT_EQ(halvex::platform::LiveEventCount(), before + 4);
                // The casts select the assignment of the interface part alone, so the target's own
                // socket and context are left out of it.
                if (move)
                    static_cast<halvex::INotificationServer&>(target) = std::move(source);
                else
                    static_cast<halvex::INotificationServer&>(target) = source;
                // The target's own events are closed; the source keeps its own.
                EXPECT_EQ(halvex::platform::LiveEventCount(), before + 2);
                EXPECT_EQ(Inspector::stopEvent(target), Inspector::stopEvent(*server));
                // Checked after a move as well: moving shares the events just as copying does, and
                // the source must not be left without them.
                EXPECT_EQ(Inspector::waitDoneEvent(target), Inspector::waitDoneEvent(*server));
                halvex::platform::SetEvent(Inspector::stopEvent(target));
                EXPECT_TRUE(Inspector::isStopping(*server));
            }
            // The target has gone but the server still holds both events, and the signal set
            // through the target remains.
            EXPECT_EQ(halvex::platform::LiveEventCount(), before + 2);
            EXPECT_TRUE(Inspector::isStopping(*server));
        }
        EXPECT_EQ(halvex::platform::LiveEventCount(), before);
    }
}

TEST(ServerLifecycleTest, null_events_read_as_not_signalled)
{
    ShortTiming timing;
    Endpoint server = makeEndpoint("Server");
    // Empties the server's own handles, so the Start, Stop and wait that follow must cope with
    // having no events.
    Inspector::stopEvent(*server).reset();
    Inspector::waitDoneEvent(*server).reset();
    ASSERT_FALSE(startOnFreePort(*server).empty());
    server->Stop();
    // Without a stop event the endpoint never reads as stopping, but its pair
    // is closed all the same.
    EXPECT_FALSE(Inspector::isStopping(*server));
    EXPECT_TRUE(pairClosed(*server));
    // The pair is closed, yet the code is 0 and not the 2 of a stopping endpoint, because that
    // result depends on the stop event.
    EXPECT_EQ(server->WaitForMessage(0).message.errorCode.errorCode, 0);
}
