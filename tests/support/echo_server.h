#ifndef QELHALVEX_TESTS_ECHO_SERVER_H
#define QELHALVEX_TESTS_ECHO_SERVER_H

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "support/endpoint_support.h"

namespace qeltest {

// A factory server on its own thread that answers every request until it is
// destroyed: the request comes back with `prefix` before its data, marked
// successful when it carried a guid. After a wait that timed out there is
// nothing to answer; the REP socket refuses that answer and the server
// swallows the refusal.
class EchoServer {
public:
    // `ipcPath` empty: an ephemeral TCP port, whose number `address` holds;
    // otherwise that ipc path, which `address` repeats (empty when the bind
    // failed).
    explicit EchoServer(std::string prefix = "", const std::string& ipcPath = "")
    {
        std::promise<std::string> bound;
        auto boundAddress = bound.get_future();
        thread = std::thread([this, &bound, ipcPath, prefix] {
            Endpoint server = makeEndpoint("Server");
            if (ipcPath.empty()) {
                bound.set_value(startOnFreePort(*server));
            } else {
                halvex::ConnectionDetails details;
                details.name = ipcPath;
                bound.set_value(server->Start(details) == 0 ? ipcPath : "");
            }
            while (serving) {
                halvex::Result request = server->WaitForMessage(50);
                request.isSuccess = !request.message.guid.empty();
                request.message.response.data = prefix + request.message.response.data;
                server->SendResult(request);
            }
            server->Stop();
        });
        address = boundAddress.get();
    }
    ~EchoServer()
    {
        serving = false;
        thread.join();
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::string address;

private:
    std::atomic<bool> serving { true };
    std::thread thread;
};

} // namespace qeltest

#endif
