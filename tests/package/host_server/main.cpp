// A host built only against the installed package: a factory server bound
// over TCP and over ipc answers 10,000 requests from a separate REQ peer,
// echoing each request's guid; then a Stop() from another thread ends a
// WaitForMessage(-1) that is blocked in the server.

#include <torvel/qel/halvex.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Torvel::Qel::Halvex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRequests = 10000;

bool fail(const std::string& what)
{
    std::fprintf(stderr, "host_server: %s\n", what.c_str());
    return false;
}

// Serves `count` requests on the calling thread, which becomes the
// communication thread. `bound` gets the address the server bound, before
// `started` says how Start went.
void serve(INotificationBase* server, ConnectionDetails details, int count, std::string& bound,
    std::atomic<int>& started)
{
    const int result = server->Start(details);
    if (result == 0)
        bound = server->GetSocket().get(zmq::sockopt::last_endpoint);
    started = result == 0 ? 1 : -1;
    for (int i = 0; i < count; ++i) {
        Result request = server->WaitForMessage(-1);
        Result answer = request;
        answer.isSuccess = true;
        answer.message.response.data = "answer to " + request.message.response.data;
        server->SendResult(answer);
    }
}

// The address a peer connects to, from the one the server bound
// ("tcp://127.0.0.1:<port>", or "tcp://0.0.0.0:<port>" for a server bound to
// every interface).
std::string peerAddress(const std::string& bound)
{
    if (bound.rfind("tcp://", 0) != 0)
        return bound;
    return "tcp://127.0.0.1:" + bound.substr(bound.rfind(':') + 1);
}

bool exchange(const std::string& what, ConnectionDetails details)
{
    NotificationFactory factory;
    INotificationBase* server = factory.GetInstance("Server");
    std::string bound;
    std::atomic<int> started { 0 };
    std::thread serving(serve, server, details, kRequests, std::ref(bound), std::ref(started));
    while (started == 0)
        std::this_thread::yield();
    if (started < 0) {
        serving.detach();
        return fail(what + ": Start failed");
    }

    zmq::context_t context;
    zmq::socket_t peer(context, zmq::socket_type::req);
    peer.set(zmq::sockopt::linger, 0);
    peer.connect(peerAddress(bound));
    const auto begin = Clock::now();
    bool ok = true;
    for (int i = 0; i < kRequests && ok; ++i) {
        const std::string guid = "request-" + std::to_string(i);
        const std::string request
            = "{\"isSuccess\":false,\"message.errorCode.errorCode\":0,"
              "\"message.errorCode.errorMessage\":\"\",\"message.errorCode.errorSource\":\"\","
              "\"message.guid\":\""
            + guid + "\",\"message.response.command\":\"Echo\",\"message.response.data\":\""
            + std::to_string(i) + "\"}";
        peer.send(zmq::buffer(request), zmq::send_flags::none);
        zmq::message_t reply;
        if (!peer.recv(reply)) {
            ok = fail(what + ": no reply");
            break;
        }
        const std::string text = reply.to_string();
        if (text.find("\"message.guid\":\"" + guid + "\"") == std::string::npos
            || text.find("\"isSuccess\":true") == std::string::npos)
            ok = fail(what + ": reply " + std::to_string(i) + " does not echo its guid: " + text);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    serving.join();
    server->Stop();
    delete server;
    if (ok)
        std::printf("%s: %d requests answered, %.1f us per round trip\n", what.c_str(), kRequests,
            seconds * 1e6 / kRequests);
    return ok;
}

bool stopEndsABlockedWait()
{
    NotificationFactory factory;
    INotificationBase* server = factory.GetInstance("Server");
    std::atomic<bool> waiting { false };
    std::atomic<Clock::rep> returnedAt { 0 };
    Result result;
    result.message.errorCode.errorCode = -1;
    std::thread communication([&] {
        ConnectionDetails details;
        details.method = 0;
        details.name = "*";
        if (server->Start(details) != 0)
            return;
        waiting = true;
        result = server->WaitForMessage(-1);
        returnedAt = Clock::now().time_since_epoch().count();
    });
    while (!waiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stopAt = Clock::now();
    server->Stop();
    const auto stopReturned = Clock::now();
    communication.join();
    const auto waitEnded = Clock::time_point(Clock::duration(returnedAt.load()));
    const double stopMs = std::chrono::duration<double, std::milli>(stopReturned - stopAt).count();
    const double waitMs = std::chrono::duration<double, std::milli>(waitEnded - stopAt).count();
    delete server;
    std::printf("stop: Stop() returned after %.3f ms, the wait ended after %.3f ms\n", stopMs, waitMs);
    const bool empty = !result.isSuccess && result.message.guid.empty()
        && result.message.errorCode.errorCode == 0 && result.message.response.data.empty();
    if (!empty)
        return fail("the stopped wait did not return an empty Result");
    if (stopMs >= 50 || waitMs >= 50)
        return fail("Stop() took 50 ms or more");
    return true;
}

} // namespace

int main()
{
    // Any free port: the server binds tcp://127.0.0.1:*.
    ConnectionDetails tcp;
    tcp.method = 0;
    tcp.name = "*";

    ConnectionDetails ipc;
    ipc.method = 1;
    ipc.name = "/tmp/qelhalvex-host-server-" + std::to_string(::getpid());

    bool ok = exchange("tcp", tcp);
    ok = exchange("ipc", ipc) && ok;
    // The server's Stop removed the socket file it bound.
    if (::access(ipc.name.c_str(), F_OK) == 0)
        ok = fail("ipc: the socket file " + ipc.name + " is still there after Stop");
    ok = stopEndsABlockedWait() && ok;
    return ok ? 0 : 1;
}
