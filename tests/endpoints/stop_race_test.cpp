// Stop from another thread racing every exchange operation. Run under
// ThreadSanitizer in CI; here it must neither crash, hang nor report.

#include <atomic>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include "support/endpoint_support.h"
#include "support/scripted_broker.h"

using namespace qeltest;
using halvex::Notification;
using halvex::Result;

namespace {

// Iterations per operation; the stress run raises it through the
// environment.
int iterations()
{
    // Read again on each loop check by the callers; atoi gives 0 for text with no leading number,
    // so "abc" falls back to 1000 rounds while "50" runs 50.
    const char* text = std::getenv("QELHALVEX_STOP_RACE_ITERATIONS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 1000;
}

struct Operation {
    const char* name;
    bool needsRequest; // the REP socket must have received before it can send
    std::function<void(halvex::INotificationBase&)> run;
};

// One round: a second thread starts the server, brings it to the state the operation needs and
// runs it, while the calling thread stops the server after a random number of yields. Whichever
// side wins, both handles must be null at the end.
void raceStop(const Operation& op, std::mt19937& random)
{
    Endpoint server = makeEndpoint("Server");
    RawPeer peer;
    std::atomic<bool> ready { false };
    std::thread communication([&] {
        auto details = tcpDetails("*");
        ASSERT_EQ(server->Start(details), 0);
        if (op.needsRequest) {
            // The server was started on "*", so the port is known only once it is bound.
            peer.connectTcp(boundPort(*server));
            // The same guid "r" is put into the reply by the SendResult case.
            peer.send(R"({"message.guid":"r"})");
            (void)server->WaitForMessage(5000);
        }
        // Raised only after the start and the preparing receive, so the stop races the operation
        // alone and not the setup.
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
    // The handles are read after the join, when no other thread can still be using the endpoint.
    communication.join();
    EXPECT_EQ(server->GetSocket().handle(), nullptr);
    EXPECT_EQ(server->GetContext().handle(), nullptr);
}

} // namespace

TEST(StopRaceTest, stop_races_every_exchange_operation)
{
    ShortTiming timing(20, 2);
    const Operation operations[] = {
        { "WaitForMessage(-1)", false,
            [](halvex::INotificationBase& e) {
                // No peer connects in this case, so no message can arrive and the guid must be
                // empty wherever the stop lands.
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
                // The peer sends its one request and never answers, so there is no reply whose
                // guid could show up here.
                Result r = e.SendAndWait(n);
                EXPECT_EQ(r.message.guid, "");
            } },
    };
    // A fixed seed repeats the sequence of spin counts, though the thread scheduling still differs
    // between runs.
    std::mt19937 random(12345);
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        // The first failure ends the rounds of this operation and of those after it, since
        // HasFailure stays true for the rest of the test.
        for (int i = 0; i < iterations() && !HasFailure(); ++i)
            raceStop(op, random);
    }
}

TEST(StopRaceTest, two_stops_race_each_other)
{
    ShortTiming timing(20, 2);
    for (int i = 0; i < iterations() && !HasFailure(); ++i) {
        Endpoint server = makeEndpoint("Server");
        ASSERT_FALSE(startOnFreePort(*server).empty());
        std::thread other([&] { server->Stop(); });
        server->Stop();
        other.join();
        EXPECT_EQ(server->GetSocket().handle(), nullptr);
    }
}

TEST(StopRaceTest, stop_races_the_client_handshake)
{
    ShortTiming timing(20, 2, 200, 200);
    // A callback socket that accepts connections and never answers.
    RawPeer callback(zmq::socket_type::rep);
    callback.socket.bind("tcp://127.0.0.1:*");
    const std::string last = callback.socket.get(zmq::sockopt::last_endpoint);
    const std::string callbackPort = last.substr(last.rfind(':') + 1);
    ScriptedBroker broker([&](const halvex::Result& request) {
        halvex::ConnectToQelCommandResponse response;
        response.callbackConnection = callbackPort;
        halvex::Result reply;
        reply.message.guid = request.message.guid;
        reply.message.response.data = halvex::ConnectToQelCommandResponse::Serialize(response);
        return std::optional<halvex::Result>(reply);
    });

    std::mt19937 random(54321);
    for (int i = 0; i < iterations() && !HasFailure(); ++i) {
        Endpoint client = makeEndpoint("Client");
        auto details = tcpDetails(broker.port);
        // -2 stands for a Start that has not returned; after the join, any other value passes, as
        // the stop may hit the handshake at any stage.
        std::atomic<int> started { -2 };
        std::thread communication([&] { started = client->Start(details); });
        // There is no ready flag here because Start itself is raced: with few spins the stop can
        // even come before Start is entered.
        const int spins = std::uniform_int_distribution<int>(0, 20000)(random);
        for (int s = 0; s < spins; ++s)
            std::this_thread::yield();
        client->Stop();
        communication.join();
        // Whenever the stop landed, it was final and closed the pair in use.
        EXPECT_NE(started.load(), -2);
        // This also covers a Stop that ran first: the Start after it must not clear the stopping
        // state.
        EXPECT_TRUE(Inspector::isStopping(*client));
        EXPECT_EQ(client->GetSocket().handle(), nullptr);
        EXPECT_EQ(client->GetContext().handle(), nullptr);
    }
}
