// event_loop: a client host that waits for its replies in its own poll()
// loop instead of inside WaitForMessage, so that the thread can go on with
// other work (here: a tick every 100 ms) while a request is out.
//
//   event_loop tcp PORT [COUNT]     COUNT Echo requests to the broker at
//                                   tcp://localhost:PORT (default 5)
//
// The pattern, on the communication thread only:
//   1. After Start, take the socket's descriptor: GetSocket().get(zmq::sockopt::fd).
//   2. Before every poll(), ask GetSocket().get(zmq::sockopt::events) whether
//      a message is already there (ZMQ_POLLIN). The descriptor only says
//      "something changed": it may stay quiet for a message that arrived
//      before the last send or receive, so poll() alone can miss it.
//   3. When ZMQ_POLLIN is set, WaitForMessage(0) returns that message at
//      once.
// Its limits are in examples/README.md.

#include <poll.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include <torvel/qel/halvex.h>

using namespace Torvel::Qel::Halvex;

namespace {

bool messageWaiting(INotificationBase& endpoint)
{
    return (endpoint.GetSocket().get(zmq::sockopt::events) & ZMQ_POLLIN) != 0;
}

// Waits up to `limitMs` for a message, ticking meanwhile. True when one is
// there to take.
bool waitInOwnLoop(INotificationBase& endpoint, int limitMs, int& ticks)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = endpoint.GetSocket().get(zmq::sockopt::fd);
    while (!messageWaiting(endpoint)) {
        const auto elapsed
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count();
        if (elapsed >= limitMs)
            return false;
        pollfd watched { fd, POLLIN, 0 };
        // Other descriptors of the host would go into the same poll().
        if (::poll(&watched, 1, 100) == 0)
            ++ticks; // the host's own work
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4 || std::string(argv[1]) != "tcp") {
        std::cerr << "usage: event_loop tcp PORT [COUNT]" << std::endl;
        return 2;
    }
    const int count = argc == 4 ? std::stoi(argv[3]) : 5;

    NotificationFactory factory;
    std::unique_ptr<INotificationBase> client(factory.GetInstance("Client"));
    ConnectionDetails details;
    details.method = 0;
    details.name = argv[2];
    details.extensionName = "event_loop example";
    // The handshake blocks; the socket to watch is the one in use after it.
    if (client->Start(details) != 0) {
        std::cerr << "event_loop: handshake failed: " << LastErrorMessage() << std::endl;
        client->Stop();
        return 3;
    }

    int ticks = 0;
    int status = 0;
    for (int i = 0; i < count; ++i) {
        Notification request;
        request.command = "Echo";
        request.data = "request " + std::to_string(i);
        const std::string guid = client->Send(request);
        if (guid.empty()) {
            std::cerr << "event_loop: " << LastErrorMessage() << std::endl;
            status = 4;
            break;
        }
        if (!waitInOwnLoop(*client, 5000, ticks)) {
            std::cerr << "event_loop: no reply to " << request.data << " within 5000 ms" << std::endl;
            status = 4;
            break;
        }
        const Result reply = client->WaitForMessage(0);
        if (reply.message.guid != guid) {
            std::cerr << "event_loop: " << LastErrorMessage() << std::endl;
            status = 4;
            break;
        }
        std::cout << "reply " << i << ": " << reply.message.response.data << std::endl;
    }
    std::cout << "ticks while waiting: " << ticks << std::endl;
    // Stop closes the socket and so its descriptor: the loop is done with it.
    client->Stop();
    return status;
}
