/*
 * Checks how NotificationFactory turns role texts into endpoints and who owns the result.
 * GetInstance creates for "Client" and "Server"; for other texts it returns the pointer it created
 * last, or null if there is none, so several tests pass an unknown role just to read that pointer.
 * The caller holds what was created in an Endpoint, which may outlive the factory. The last test
 * swaps entries in the shared messagingOps table, so the defaults have to be back before other
 * code creates endpoints.
 */
#include <cerrno>

#include "endpoints/messaging.h"
#include "platform/event.h"
#include "support/endpoint_support.h"

using namespace qeltest;
using halvex::NotificationFactory;

TEST(FactoryTest, only_the_exact_role_texts_create)
{
    for (const char* role : { "server", "SERVER", "Server ", "Serve", "", "client", "Client\n" }) {
        SCOPED_TRACE(role);
        // A new factory for each text: one that had already created an endpoint would answer an
        // unknown role with that pointer instead of null.
        NotificationFactory factory;
        EXPECT_EQ(factory.GetInstance(role), nullptr);
    }
}

TEST(FactoryTest, each_role_makes_its_own_kind)
{
    NotificationFactory factory;
    Endpoint client(factory.GetInstance("Client"));
    Endpoint server(factory.GetInstance("Server"));
    EXPECT_NE(dynamic_cast<halvex::INotificationClient*>(client.get()), nullptr);
    EXPECT_NE(dynamic_cast<halvex::INotificationServer*>(server.get()), nullptr);
    // The client is still alive and usable after the server replaced it.
    EXPECT_EQ(factory.GetInstance("other"), server.get());
    EXPECT_NE(client->GetSocket().handle(), nullptr);
}

TEST(FactoryTest, unrecognised_roles_return_the_latest_endpoint)
{
    NotificationFactory factory;
    Endpoint first(factory.GetInstance("Server"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(factory.GetInstance("anything"), first.get());
    EXPECT_EQ(factory.GetInstance("anything"), first.get());

    Endpoint second(factory.GetInstance("Server"));
    EXPECT_NE(second.get(), first.get());
    EXPECT_NE(&second->GetContext(), &first->GetContext());
    EXPECT_EQ(factory.GetInstance("?"), second.get());
}

TEST(FactoryTest, two_servers_are_independent)
{
    NotificationFactory factory;
    Endpoint first(factory.GetInstance("Server"));
    Endpoint second(factory.GetInstance("Server"));
    const std::string port = freePort();
    auto details = tcpDetails(port);
    ASSERT_EQ(first->Start(details), 0);
    EXPECT_EQ(second->Start(details), -1);
}

TEST(FactoryTest, copies_share_only_the_pointer)
{
    NotificationFactory original;
    Endpoint server(original.GetInstance("Server"));
    NotificationFactory copy;
    copy = original;
    EXPECT_EQ(copy.GetInstance(""), server.get());
    // Creating through the copy moves only the copy's pointer on; the original still answers with
    // the first server.
    Endpoint another(copy.GetInstance("Server"));
    EXPECT_EQ(original.GetInstance(""), server.get());
    EXPECT_EQ(copy.GetInstance(""), another.get());
}

TEST(FactoryTest, destroying_the_factory_leaves_the_endpoint_working)
{
    // Declared outside the block so that it outlives the factory made inside.
    Endpoint server;
    {
        NotificationFactory factory;
        server.reset(factory.GetInstance("Server"));
    }
    const std::string port = startOnFreePort(*server);
    ASSERT_FALSE(port.empty());
    RawPeer peer;
    peer.connectTcp(port);
    peer.send(R"({"message.guid":"alive"})");
    EXPECT_EQ(server->WaitForMessage(5000).message.guid, "alive");
}

namespace {

// Replaces one construction step with a failure carrying `errnum`.
class FailingStep {
public:
    enum Step { context, socket, linger };
    // The replacement lambdas capture nothing and read the static `error`, so it is set before a
    // step can run. zmq::error_t takes its number from errno when it is constructed, which is why
    // errno is assigned just before each throw.
    FailingStep(Step step, int errnum)
    {
        auto& ops = halvex::detail::messagingOps();
        error = errnum;
        switch (step) {
        case context:
            ops.makeContext = [] {
                errno = error;
                throw zmq::error_t();
                // Not reached; it gives the lambda its return type, which would otherwise be
                // deduced as void.
                return zmq::context_t();
            };
            break;
        case socket:
            ops.makeSocket = [](zmq::context_t&, zmq::socket_type) {
                errno = error;
                throw zmq::error_t();
                return zmq::socket_t();
            };
            break;
        case linger:
            ops.setLinger = [](zmq::socket_t&) {
                errno = error;
                throw zmq::error_t();
            };
            break;
        }
    }
    // Puts back the whole table, whichever step was replaced.
    ~FailingStep() { halvex::detail::messagingOps() = halvex::detail::defaultMessagingOps(); }

private:
    static inline int error = 0;
};

} // namespace

TEST(FactoryTest, failed_creation_raises_and_leaves_nothing_behind)
{
    for (auto step : { FailingStep::context, FailingStep::socket, FailingStep::linger }) {
        SCOPED_TRACE(step);
        NotificationFactory factory;
        Endpoint earlier(factory.GetInstance("Server"));
        // Counted while `earlier` is alive, so the later comparison sees only what the failed
        // creation left over.
        const int events = halvex::platform::LiveEventCount();
        {
            FailingStep failing(step, EMFILE);
            try {
                (void)factory.GetInstance("Server");
                ADD_FAILURE() << "no exception";
            } catch (const zmq::error_t& e) {
                EXPECT_EQ(e.num(), EMFILE);
            }
        }
        EXPECT_EQ(halvex::platform::LiveEventCount(), events);
        EXPECT_EQ(factory.GetInstance("unknown"), earlier.get());
    }
}
