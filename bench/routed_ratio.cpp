// The cost of a round trip routed through qel-broker against a direct one,
// in one run: a factory client's SendAndWait to a factory server that
// answers the handshake itself and names its own socket as the callback
// (direct), and the same client and server with the reference broker
// between them, its session forwarding every command over a route
// (routed). TCP on loopback, 16-byte data.
//
//   routed_ratio [ROUND_TRIPS [RUNS]]     default 2000 round trips, 5 runs
//
// Prints the median time per round trip of each and their ratio.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <torvel/qel/halvex.h>

#include "broker/broker.h"
#include "broker/log.h"
#include "broker/options.h"

namespace halvex = Torvel::Qel::Halvex;
using halvex::ConnectionDetails;
using halvex::Result;

namespace {

// A factory server on a thread of its own: answers the handshake with its
// own port, and every other request with its data.
class Server {
public:
    Server()
    {
        std::promise<std::string> bound;
        std::future<std::string> port = bound.get_future();
        thread = std::thread([this, &bound] {
            halvex::NotificationFactory factory;
            endpoint.reset(factory.GetInstance("Server"));
            ConnectionDetails place;
            place.method = halvex::kMethodTcp;
            place.name = "*";
            if (endpoint->Start(place) != 0) {
                bound.set_value(std::string());
                return;
            }
            const std::string last = endpoint->GetSocket().get(zmq::sockopt::last_endpoint);
            const std::string own = last.substr(last.rfind(':') + 1);
            bound.set_value(own);
            while (!stop) {
                Result request = endpoint->WaitForMessage(200);
                Result reply = request;
                reply.isSuccess = true;
                if (request.message.response.command == halvex::kHandshakeCommand) {
                    halvex::ConnectToQelCommandResponse response;
                    response.callbackConnection = own;
                    response.response = "Connected";
                    reply.message.response.data = halvex::ConnectToQelCommandResponse::Serialize(response);
                }
                endpoint->SendResult(reply);
            }
            endpoint->Stop();
        });
        portNumber = port.get();
    }
    ~Server()
    {
        stop = true;
        thread.join();
    }

    std::string portNumber;

private:
    std::unique_ptr<halvex::INotificationBase> endpoint;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// Nanoseconds per round trip of `count` SendAndWait calls after a client's
// handshake with the TCP port `port`; 0 when one failed.
double timeRoundTrips(const std::string& port, int count)
{
    halvex::NotificationFactory factory;
    std::unique_ptr<halvex::INotificationBase> client(factory.GetInstance("Client"));
    ConnectionDetails details;
    details.method = halvex::kMethodTcp;
    details.name = port;
    details.extensionName = "routed_ratio";
    if (client->Start(details) != 0)
        return 0;
    halvex::Notification request;
    request.command = "Echo";
    request.data = "0123456789abcdef";
    // Connections made and warm.
    for (int i = 0; i < 50; ++i)
        (void)client->SendAndWait(request);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        if (client->SendAndWait(request).message.response.data != request.data)
            return 0;
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    client->Stop();
    return took.count() / count;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (count < 1 || runs < 1) {
        std::cerr << "usage: routed_ratio [ROUND_TRIPS [RUNS]]" << std::endl;
        return 2;
    }
    Server server;
    if (server.portNumber.empty()) {
        std::cerr << "routed_ratio: the server did not start" << std::endl;
        return 1;
    }
    std::ostringstream sink;
    qelbroker::Log log(sink, true);
    qelbroker::BrokerOptions options;
    options.method = halvex::kMethodTcp;
    options.port = "*";
    options.routes.push_back({ "*", "tcp://127.0.0.1:" + server.portNumber });
    qelbroker::Broker broker(options, log);
    std::string error;
    if (!broker.Open(error)) {
        std::cerr << "routed_ratio: " << error << std::endl;
        return 1;
    }

    std::vector<double> direct;
    std::vector<double> routed;
    for (int run = 0; run < runs; ++run) {
        direct.push_back(timeRoundTrips(server.portNumber, count));
        routed.push_back(timeRoundTrips(broker.Port(), count));
        if (direct.back() == 0 || routed.back() == 0) {
            std::cerr << "routed_ratio: a round trip failed" << std::endl;
            return 1;
        }
    }
    broker.Shutdown();
    const double d = median(direct);
    const double r = median(routed);
    std::cout << "round trip, tcp, 16 B, median of " << runs << " runs of " << count << ":\n"
              << "  direct  " << d / 1000.0 << " us\n"
              << "  routed  " << r / 1000.0 << " us\n"
              << "  ratio   " << r / d << std::endl;
    return 0;
}
