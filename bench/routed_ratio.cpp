// The cost of a round trip routed through qel-broker against a direct one,
// in one run: a factory client's SendAndWait to a factory server that
// answers the handshake itself and names its own socket as the callback
// (direct), and the same client and server with the reference broker
// between them, its session forwarding every command over a route
// (routed). TCP on loopback and ipc (with a store and data folder of its
// own below /tmp), 16-byte data.
//
//   routed_ratio [ROUND_TRIPS [RUNS]]     default 2000 round trips, 5 runs
//
// Prints the median time per round trip of each and their ratio.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <torvel/qel/halvex.h>

#include "broker/broker.h"
#include "broker/log.h"
#include "broker/options.h"

namespace halvex = Torvel::Qel::Halvex;
using halvex::ConnectionDetails;
using halvex::Result;

namespace {

// A factory server on a thread of its own: answers the handshake with its
// own port or path, and every other request with its data. Over ipc it
// listens at `path`.
class Server {
public:
    Server(int method, const std::string& path)
    {
        std::promise<std::string> bound;
        std::future<std::string> port = bound.get_future();
        thread = std::thread([this, &bound, method, path] {
            halvex::NotificationFactory factory;
            endpoint.reset(factory.GetInstance("Server"));
            ConnectionDetails place;
            place.method = method;
            place.name = method == halvex::kMethodTcp ? "*" : path;
            if (endpoint->Start(place) != 0) {
                bound.set_value(std::string());
                return;
            }
            const std::string last = endpoint->GetSocket().get(zmq::sockopt::last_endpoint);
            const std::string own = method == halvex::kMethodTcp ? last.substr(last.rfind(':') + 1) : path;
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
// handshake with the TCP port `port`, or over ipc with the broker the store
// names for `elevated`; 0 when one failed.
double timeRoundTrips(int method, const std::string& port, int elevated, int count)
{
    halvex::NotificationFactory factory;
    std::unique_ptr<halvex::INotificationBase> client(factory.GetInstance("Client"));
    ConnectionDetails details;
    details.method = method;
    details.name = method == halvex::kMethodTcp ? port : std::string();
    details.elevated = elevated;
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

struct Figures {
    double direct = 0;
    double routed = 0;
};

// The medians over `runs` for `method`; false with a message printed when
// anything failed. Over ipc the direct server is published as the elevated
// broker and the reference broker serves the shared-user role.
bool measure(int method, int count, int runs, Figures& figures)
{
    std::string path;
    std::string error;
    if (method == halvex::kMethodIpc) {
        std::string folder;
        if (!halvex::CreateBrokerSocketFolder(halvex::BrokerRole::elevated, folder, error)
            || !halvex::BrokerSocketPath(halvex::BrokerRole::elevated, "direct", path, error)) {
            std::cerr << "routed_ratio: " << error << std::endl;
            return false;
        }
    }
    Server server(method, path);
    if (server.portNumber.empty()) {
        std::cerr << "routed_ratio: the server did not start" << std::endl;
        return false;
    }
    if (method == halvex::kMethodIpc
        && !halvex::PublishBrokerSocketName(halvex::BrokerRole::elevated, "direct", error)) {
        std::cerr << "routed_ratio: " << error << std::endl;
        return false;
    }
    std::ostringstream sink;
    qelbroker::Log log(sink, true);
    qelbroker::BrokerOptions options;
    options.method = method;
    if (method == halvex::kMethodTcp) {
        options.port = "*";
        options.routes.push_back({ "*", "tcp://127.0.0.1:" + server.portNumber });
    } else {
        options.elevated = false;
        options.name = "routed";
        options.routes.push_back({ "*", "ipc://" + path });
    }
    qelbroker::Broker broker(options, log);
    if (!broker.Open(error)) {
        std::cerr << "routed_ratio: " << error << std::endl;
        return false;
    }
    std::vector<double> direct;
    std::vector<double> routed;
    for (int run = 0; run < runs; ++run) {
        direct.push_back(timeRoundTrips(method, server.portNumber, 1, count));
        routed.push_back(timeRoundTrips(method, broker.Port(), 0, count));
        if (direct.back() == 0 || routed.back() == 0) {
            std::cerr << "routed_ratio: a round trip failed" << std::endl;
            return false;
        }
    }
    broker.Shutdown();
    figures.direct = median(direct);
    figures.routed = median(routed);
    return true;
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
    // A store and data folder of this run's own.
    const std::filesystem::path scratch
        = std::filesystem::temp_directory_path() / ("qelhalvex-routed-ratio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch / "data");
    setenv("QELHALVEX_STORE_ROOT", (scratch / "registry").c_str(), 1);
    setenv("QELHALVEX_DATA_DIR", (scratch / "data").c_str(), 1);

    int status = 0;
    std::cout << "round trip, 16 B, median of " << runs << " runs of " << count << ":\n";
    for (int method : { halvex::kMethodIpc, halvex::kMethodTcp }) {
        Figures figures;
        if (!measure(method, count, runs, figures)) {
            status = 1;
            continue;
        }
        std::cout << "  " << halvex::TransportName(method) << "  direct " << figures.direct / 1000.0
                  << " us  routed " << figures.routed / 1000.0 << " us  ratio "
                  << figures.routed / figures.direct << std::endl;
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return status;
}
