#ifndef QELHALVEX_TESTS_TOOLS_BROKER_SUPPORT_H
#define QELHALVEX_TESTS_TOOLS_BROKER_SUPPORT_H

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <json/json.h>

#include "broker/broker.h"
#include "support/endpoint_support.h"
#include "support/store_fixture.h"

namespace qeltest {

using Torvel::Qel::Halvex::kMethodIpc;
using Torvel::Qel::Halvex::kMethodTcp;

inline const char* transportName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == kMethodIpc ? "ipc" : "tcp";
}

// A reference broker running inside the test's process. Over ipc it has a
// private store and data folder of its own.
class BrokerUnderTest {
public:
    explicit BrokerUnderTest(int transport)
    {
        options.method = transport;
        options.quiet = true;
        if (transport == kMethodIpc) {
            store = std::make_unique<StoreFixture>(u"Software\\Torvel\\QEL\\broker");
            options.name = "broker-test";
        } else {
            options.port = "*";
        }
    }
    ~BrokerUnderTest()
    {
        if (broker)
            broker->Shutdown();
    }

    // Opens the broker with `options` as they are now.
    bool open()
    {
        if (store && !store->ok()) {
            error = "the temporary store could not be made";
            return false;
        }
        broker = std::make_unique<qelbroker::Broker>(options, log);
        return broker->Open(error);
    }

    // What a client passes to Start to reach this broker.
    halvex::ConnectionDetails clientDetails(const std::string& extensionName = "broker-test-client") const
    {
        halvex::ConnectionDetails details;
        details.method = options.method;
        details.elevated = options.elevated ? 1 : 0;
        details.name = options.method == kMethodIpc ? "" : broker->Port();
        details.extensionName = extensionName;
        details.extensionVersion = "9.8.7";
        return details;
    }

    // The handshake address, for a raw peer.
    std::string address() const
    {
        return options.method == kMethodIpc ? "ipc://" + broker->SocketPath()
                                            : "tcp://127.0.0.1:" + broker->Port();
    }

    qelbroker::BrokerOptions options;
    std::unique_ptr<StoreFixture> store;
    std::unique_ptr<qelbroker::Broker> broker;
    std::string error;

private:
    std::ostringstream sink;
    qelbroker::Log log { sink, true };
};

// A client that has completed its handshake with `broker`.
inline Endpoint connectedClient(
    const BrokerUnderTest& broker, const std::string& extensionName = "broker-test-client")
{
    Endpoint client = makeEndpoint("Client");
    halvex::ConnectionDetails details = broker.clientDetails(extensionName);
    if (client->Start(details) != 0)
        return nullptr;
    return client;
}

inline halvex::Result request(
    halvex::INotificationBase& client, const std::string& command, const std::string& data)
{
    halvex::Notification n;
    n.command = command;
    n.data = data;
    return client.SendAndWait(n);
}

// The JSON object in `text`; null when it is none.
inline Json::Value parseJson(const std::string& text)
{
    Json::Value root;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr))
        return Json::Value();
    return root;
}

// Polls `condition` until it holds or `limitMs` has passed.
inline bool eventually(const std::function<bool()>& condition, int limitMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace qeltest

#endif
