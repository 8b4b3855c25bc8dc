// Peak memory of one round trip of a large message on each side, counted in
// copies of the payload: the growth of the process's peak resident set
// (getrusage's ru_maxrss) over the round trip, divided by the payload size.
// The host's own data (the Notification sent, the Result answered) is made
// before the baseline is taken, so the figure is what the library adds.
//
//   server: a factory server in a child process answers one request from a
//           raw REQ peer (WaitForMessage, then SendResult of the request);
//   client: a factory client's SendAndWait, after its handshake, against
//           raw REP sockets in a child process.
//
// Usage: bench_memory [MiB]   (default 16; ASCII data, over TCP on loopback)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.hpp>

#include "messages/envelope.h"
#include "payloads.h"
#include "torvel/qel/halvex.h"

namespace {

namespace halvex = Torvel::Qel::Halvex;

long peakKiB()
{
    rusage usage {};
    (void)::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Pipe {
    int ends[2] = { -1, -1 };
    Pipe()
    {
        if (::pipe(ends) != 0)
            std::abort();
    }
    template<class T> void put(const T& value) { (void)!::write(ends[1], &value, sizeof value); }
    // In the parent: the child's death then ends a read.
    void parentSide() { ::close(ends[1]); }
    template<class T> T get()
    {
        T value {};
        (void)!::read(ends[0], &value, sizeof value);
        return value;
    }
};

struct Growth {
    long baseKiB;
    long peakKiB;
};

void report(const char* side, std::size_t size, Growth growth)
{
    const double grownBytes = static_cast<double>(growth.peakKiB - growth.baseKiB) * 1024.0;
    std::printf(
        "%-7s payload %5.1f MiB  peak RSS %7.1f MiB -> %7.1f MiB  growth %6.1f MiB = %.2f payload copies\n",
        side, static_cast<double>(size) / (1 << 20), growth.baseKiB / 1024.0, growth.peakKiB / 1024.0,
        grownBytes / (1 << 20), grownBytes / static_cast<double>(size));
    std::fflush(stdout);
}

std::string tcpPort(zmq::socket_t& socket)
{
    const std::string endpoint = socket.get(zmq::sockopt::last_endpoint);
    return endpoint.substr(endpoint.rfind(':') + 1);
}

// The library's server side, in a child process.
void measureServer(std::size_t size)
{
    Pipe toParent;
    Pipe toChild;
    const pid_t child = ::fork();
    if (child == 0) {
        halvex::NotificationFactory factory;
        std::unique_ptr<halvex::INotificationBase> server(factory.GetInstance("Server"));
        halvex::ConnectionDetails details;
        details.method = 0;
        // A free port, found by a socket of our own.
        {
            zmq::context_t probe(1);
            zmq::socket_t socket(probe, zmq::socket_type::rep);
            socket.bind("tcp://127.0.0.1:*");
            details.name = tcpPort(socket);
        }
        if (server->Start(details) != 0) {
            std::fprintf(stderr, "the server did not start: %s\n", halvex::LastErrorMessage());
            ::_exit(1);
        }
        toParent.put(std::atoi(details.name.c_str()));
        const long base = peakKiB();
        halvex::Result request = server->WaitForMessage(-1);
        request.isSuccess = true;
        server->SendResult(request);
        toParent.put(Growth { base, peakKiB() });
        // With linger 0 a stop drops an answer not yet sent: wait until the
        // peer has it.
        (void)toChild.get<int>();
        server->Stop();
        ::_exit(request.message.response.data.size() == size ? 0 : 2);
    }
    toParent.parentSide();
    const int port = toParent.get<int>();
    if (port == 0) {
        std::fprintf(stderr, "the server side failed\n");
        std::exit(1);
    }
    halvex::Result sent;
    sent.message.guid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    sent.message.response.command = "Benchmark";
    sent.message.response.data = qelbench::MakePayload(qelbench::Payload::ascii, size);
    const std::string text = halvex::SerializeResult(sent);
    zmq::context_t context(1);
    zmq::socket_t peer(context, zmq::socket_type::req);
    peer.set(zmq::sockopt::linger, 0);
    peer.connect("tcp://127.0.0.1:" + std::to_string(port));
    (void)peer.send(zmq::buffer(text), zmq::send_flags::none);
    zmq::message_t answer;
    zmq::pollitem_t item { peer.handle(), 0, ZMQ_POLLIN, 0 };
    if (zmq::poll(&item, 1, std::chrono::seconds(30)) == 1)
        (void)peer.recv(answer, zmq::recv_flags::none);
    const Growth growth = toParent.get<Growth>();
    toChild.put(1);
    int status = 0;
    (void)::waitpid(child, &status, 0);
    if (answer.size() == 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the server side failed (status %d)\n", status);
        std::exit(1);
    }
    report("server", size, growth);
}

// The library's client side, against raw REP sockets in a child process:
// one answers the handshake naming the other, which echoes the request.
void measureClient(std::size_t size)
{
    Pipe toParent;
    Pipe toChild;
    const pid_t child = ::fork();
    if (child == 0) {
        zmq::context_t context(1);
        zmq::socket_t broker(context, zmq::socket_type::rep);
        zmq::socket_t callback(context, zmq::socket_type::rep);
        broker.set(zmq::sockopt::linger, 0);
        callback.set(zmq::sockopt::linger, 0);
        broker.bind("tcp://127.0.0.1:*");
        callback.bind("tcp://127.0.0.1:*");
        toParent.put(std::atoi(tcpPort(broker).c_str()));
        zmq::message_t frame;
        (void)broker.recv(frame, zmq::recv_flags::none);
        halvex::Result handshake = halvex::DeserializeResult(frame.to_string());
        halvex::ConnectToQelCommandResponse response;
        response.callbackConnection = tcpPort(callback);
        handshake.isSuccess = true;
        handshake.message.response.data = halvex::ConnectToQelCommandResponse::Serialize(response);
        (void)broker.send(zmq::buffer(halvex::SerializeResult(handshake)), zmq::send_flags::none);
        (void)callback.recv(frame, zmq::recv_flags::none);
        halvex::Result request = halvex::DeserializeResult(
            std::string_view(static_cast<const char*>(frame.data()), frame.size()));
        request.isSuccess = true;
        (void)callback.send(zmq::buffer(halvex::SerializeResult(request)), zmq::send_flags::none);
        // Exiting drops an answer not yet sent: wait until the client has it.
        (void)toChild.get<int>();
        ::_exit(0);
    }
    toParent.parentSide();
    const int port = toParent.get<int>();
    halvex::NotificationFactory factory;
    std::unique_ptr<halvex::INotificationBase> client(factory.GetInstance("Client"));
    halvex::ConnectionDetails details;
    details.method = 0;
    details.name = std::to_string(port);
    if (client->Start(details) != 0) {
        std::fprintf(stderr, "the client's handshake failed: %s\n", halvex::LastErrorMessage());
        std::exit(1);
    }
    halvex::Notification notification;
    notification.command = "Benchmark";
    notification.data = qelbench::MakePayload(qelbench::Payload::ascii, size);
    const long base = peakKiB();
    const halvex::Result answer = client->SendAndWait(notification);
    const Growth growth { base, peakKiB() };
    toChild.put(1);
    client->Stop();
    int status = 0;
    (void)::waitpid(child, &status, 0);
    if (!answer.isSuccess || answer.message.response.data.size() != size) {
        std::fprintf(stderr, "the client side failed\n");
        std::exit(1);
    }
    report("client", size, growth);
}

} // namespace

int main(int argc, char** argv)
{
    const long mib = argc > 1 ? std::atol(argv[1]) : 16;
    const std::size_t size = static_cast<std::size_t>(mib) << 20;
    // Each side in a process of its own: the peak resident set only grows.
    for (void (*measure)(std::size_t) : { &measureServer, &measureClient }) {
        const pid_t side = ::fork();
        if (side == 0) {
            measure(size);
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        (void)::waitpid(side, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    return 0;
}
