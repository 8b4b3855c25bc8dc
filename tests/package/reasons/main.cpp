// A host built only against the installed package provokes each failure
// reason of the library and checks the reason and message it is given. It
// prints one line per reason:
//   ok: <number> <name>: <message>
// Usage: reasons <empty folder for the store and the data folder>
// (the ipc cases read the store there; the caller points
// QELHALVEX_STORE_ROOT and QELHALVEX_DATA_DIR at it).

#include <torvel/qel/halvex.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace Torvel::Qel::Halvex;

namespace {

using Endpoint = std::unique_ptr<INotificationBase>;

// The factory ends with this call, while the endpoint lives on and belongs to the caller.
Endpoint make(const char* role)
{
    NotificationFactory factory;
    return Endpoint(factory.GetInstance(role));
}

// The port is text because it travels in name: "*" asks for any free port, and one case passes a
// word that is no port at all.
ConnectionDetails tcp(const std::string& port)
{
    ConnectionDetails details;
    details.method = 0;
    details.name = port;
    return details;
}

std::string portOf(INotificationBase& endpoint)
{
    const std::string last = endpoint.GetSocket().get(zmq::sockopt::last_endpoint);
    return last.substr(last.rfind(':') + 1);
}

// A raw reply socket on a free loopback port that answers every request
// with what `answer` makes of its text.
class RawBroker {
public:
    using Answer = std::function<std::string(const std::string&)>;
    // Binds and stores the port before the thread starts, so port can be read as soon as the
    // constructor returns. From then on only the thread uses the socket, as ZeroMQ sockets must
    // not be shared between threads.
    explicit RawBroker(Answer answer) : socket(context, zmq::socket_type::rep), answer(std::move(answer))
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.bind("tcp://127.0.0.1:*");
        const std::string last = socket.get(zmq::sockopt::last_endpoint);
        port = last.substr(last.rfind(':') + 1);
        thread = std::thread([this] {
            zmq::pollitem_t item { socket.handle(), 0, ZMQ_POLLIN, 0 };
            while (!done) {
                // The 20 ms limit lets the loop look at done again. A blocking receive would keep
                // the destructor waiting if no further request came.
                zmq::poll(&item, 1, std::chrono::milliseconds(20));
                if ((item.revents & ZMQ_POLLIN) == 0)
                    continue;
                zmq::message_t frame;
                (void)socket.recv(frame);
                // A reply socket must answer each request before it can receive the next. The
                // this-> is needed because the constructor's parameter is also called answer.
                const std::string reply = this->answer(frame.to_string());
                socket.send(zmq::buffer(reply), zmq::send_flags::none);
            }
        });
    }
    ~RawBroker()
    {
        // The thread uses the socket and the answer function, so it has to end before the members
        // are destroyed.
        done = true;
        thread.join();
    }

    std::string port;

private:
    // Declared before the socket and so destroyed after it: ending a ZeroMQ context waits until
    // its sockets are closed.
    zmq::context_t context;
    zmq::socket_t socket;
    Answer answer;
    std::atomic<bool> done { false };
    std::thread thread;
};

// The envelope text of a reply to `request` with `guid` and `data`.
std::string reply(const std::string& guid, const std::string& data)
{
    // The envelope's text is internal to the library; a host builds it by
    // hand, as any peer does.
    std::string escaped;
    // The data may be JSON itself and goes inside a JSON string, so quotes and backslashes are
    // escaped: {} stays as it is, {"a":1} becomes {\"a\":1}.
    for (char c : data) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return "{\"isSuccess\":true,\"message.errorCode.errorCode\":0,\"message.errorCode.errorMessage\":\"\","
           "\"message.errorCode.errorSource\":\"\",\"message.guid\":\""
        + guid + "\",\"message.response.command\":\"\",\"message.response.data\":\"" + escaped + "\"}";
}

// Searches the text instead of parsing it: the guid runs from the end of the key to the next
// quote, so "message.guid":"abc" gives abc. The key must appear without spaces around the colon.
// Gives an empty string when it is missing.
std::string guidOf(const std::string& envelope)
{
    const std::string key = "\"message.guid\":\"";
    const std::size_t at = envelope.find(key);
    if (at == std::string::npos)
        return std::string();
    const std::size_t start = at + key.size();
    return envelope.substr(start, envelope.find('"', start) - start);
}

// Answers a handshake under the request's own guid and names callback as the port for the client's
// later requests. The response record travels as serialized text in the envelope's data.
std::string handshakeAnswer(const std::string& request, const std::string& callback)
{
    ConnectToQelCommandResponse response;
    response.callbackConnection = callback;
    return reply(guidOf(request), ConnectToQelCommandResponse::Serialize(response));
}

// One failure and what the library must report for it. The expected text comes from provoke and
// not from a constant because some messages contain a port known only at run time.
struct Case {
    FailureReason reason;
    // Provokes the failure; the message it must give, or a prefix of it
    // when `prefix` is set.
    std::function<std::string()> provoke;
    bool prefix;
};

bool check(const Case& c)
{
    // Must run before the reason is read, since it causes the failure. The endpoints made in it
    // are gone when it returns, so stopping and destroying them must leave the last reason in
    // place.
    const std::string expected = c.provoke();
    const FailureReason got = LastErrorReason();
    const std::string message = LastErrorMessage();
    // Searching backwards from position 0 can only match at the start, which makes this a test for
    // a prefix.
    const bool matches = c.prefix ? message.rfind(expected, 0) == 0 : message == expected;
    if (got != c.reason || !matches) {
        std::printf("FAIL: %d %s: wanted %d \"%s\", got %d %s: \"%s\"\n", static_cast<int>(c.reason),
            FailureReasonName(c.reason), static_cast<int>(c.reason), expected.c_str(), static_cast<int>(got),
            FailureReasonName(got), message.c_str());
        return false;
    }
    std::printf("ok: %d %s: %s\n", static_cast<int>(got), FailureReasonName(got), message.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: reasons <store folder>\n");
        return 2;
    }
    // Used only to build the message expected when no broker address is published.
    const std::string store = argv[1];

    const Case cases[] = {
        { FailureReason::WrongThread,
            [] {
                // Started on another thread, which becomes the communication
                // thread; this thread's wait is turned away.
                Endpoint server = make("Server");
                // Joined at once, so Start has finished before this thread makes its call.
                std::thread([&] {
                    ConnectionDetails any = tcp("*");
                    (void)server->Start(any);
                }).join();
                (void)server->WaitForMessage(0);
                server->Stop();
                return std::string("called on a thread that is not the communication thread");
            },
            false },
        { FailureReason::Stopped,
            [] {
                Endpoint server = make("Server");
                // The endpoint was never started; stopping it is enough for the later Start to be
                // refused.
                server->Stop();
                ConnectionDetails any = tcp("*");
                (void)server->Start(any);
                return std::string("stopped");
            },
            false },
        { FailureReason::BindRefused,
            [] {
                // Has to stay alive until the second server has tried the same port.
                Endpoint first = make("Server");
                ConnectionDetails any = tcp("*");
                (void)first->Start(any);
                const std::string port = portOf(*first);
                Endpoint second = make("Server");
                ConnectionDetails same = tcp(port);
                (void)second->Start(same);
                return "bind tcp://127.0.0.1:" + port + ": Address already in use";
            },
            false },
        { FailureReason::NoBrokerAddress,
            [store] {
                // No name is set, so the client has to look for a published one, and the store is
                // empty.
                Endpoint client = make("Client");
                ConnectionDetails details;
                details.method = 1;
                details.elevated = 1;
                (void)client->Start(details);
                return "no socket name published at " + store
                    + "/Software/Torvel/QEL/broker/razudez-elevatedsocket.sz";
            },
            false },
        { FailureReason::ConnectRefused,
            [] {
                Endpoint client = make("Client");
                // A service name is not taken in place of a port number.
                ConnectionDetails details = tcp("http");
                (void)client->Start(details);
                return std::string("connect tcp://localhost:http: not a port number (1 to 65535)");
            },
            false },
        { FailureReason::HandshakeFailed,
            [] {
                // The reply carries the right guid and readable JSON, so the missing
                // callbackConnection is what fails the handshake.
                RawBroker broker([](const std::string& request) { return reply(guidOf(request), "{}"); });
                Endpoint client = make("Client");
                ConnectionDetails details = tcp(broker.port);
                (void)client->Start(details);
                return "handshake with tcp://localhost:" + broker.port
                    + ": the answer names no callbackConnection";
            },
            false },
        { FailureReason::SendFailed,
            [] {
                Endpoint server = make("Server");
                ConnectionDetails any = tcp("*");
                (void)server->Start(any);
                // This wait ends without a request and sets TimedOut itself; SendResult must then
                // replace that reason with SendFailed.
                Result nothing = server->WaitForMessage(0);
                server->SendResult(nothing);
                server->Stop();
                return std::string("nothing to answer: no request has been received since the last answer");
            },
            false },
        { FailureReason::ReceiveFailed,
            [] {
                // The failed handshake leaves the client with a closed socket, and the wait that
                // follows must replace HandshakeFailed with ReceiveFailed.
                RawBroker broker([](const std::string& request) { return reply(guidOf(request), "{}"); });
                Endpoint client = make("Client");
                ConnectionDetails details = tcp(broker.port);
                (void)client->Start(details);
                (void)client->WaitForMessage(0);
                return std::string("poll: the socket is closed");
            },
            true },
        { FailureReason::TimedOut,
            [] {
                Endpoint server = make("Server");
                ConnectionDetails any = tcp("*");
                (void)server->Start(any);
                (void)server->WaitForMessage(0);
                // Stopping after the timeout must not turn the reason into Stopped.
                server->Stop();
                return std::string("timed out after 0 ms");
            },
            false },
        { FailureReason::ForeignReply,
            [] {
                // Two brokers are needed: one completes the handshake and sends the client on to
                // this one, which answers under a guid the client never used. This one comes first
                // because its port goes into the other's answer.
                RawBroker callback([](const std::string&) { return reply("someone-else", "late"); });
                const std::string callbackPort = callback.port;
                RawBroker broker([callbackPort](const std::string& request) {
                    return handshakeAnswer(request, callbackPort);
                });
                Endpoint client = make("Client");
                ConnectionDetails details = tcp(broker.port);
                // The text returned here matches no message of the library, so check fails the
                // case and prints it.
                if (client->Start(details) != 0)
                    return std::string("(the handshake failed)");
                Notification n;
                n.command = "Echo";
                (void)client->SendAndWait(n);
                // The client's own guid follows in the message and is not known here, so the
                // comparison stops before it.
                return std::string("reply carried guid someone-else, expected ");
            },
            true },
        { FailureReason::UnreadableMessage,
            [] {
                Endpoint server = make("Server");
                ConnectionDetails any = tcp("*");
                (void)server->Start(any);
                zmq::context_t context;
                zmq::socket_t peer(context, zmq::socket_type::req);
                // The peer never reads an answer; with no linger its context can end without
                // waiting for unsent data.
                peer.set(zmq::sockopt::linger, 0);
                peer.connect("tcp://127.0.0.1:" + portOf(*server));
                // The object is never closed, so the JSON reader rejects it. Sending only queues
                // the text, hence the wait of up to 5 seconds for it to arrive.
                peer.send(zmq::str_buffer("{\"message.guid\":7"), zmq::send_flags::none);
                (void)server->WaitForMessage(5000);
                // A server would answer it now (see the README); this one
                // only stops.
                server->Stop();
                return std::string("unreadable message: * Line 1, Column ");
            },
            true },
    };

    bool ok = true;
    // In the loop check stands before ok, so a failed case does not keep the later ones from
    // running.
    for (const Case& c : cases)
        ok = check(c) && ok;

    // The reason outlives everything else a thread or the process has: it
    // can be read at thread exit and at process exit.
    struct AtThreadExit {
        ~AtThreadExit() { std::printf("at thread exit: \"%s\"\n", LastErrorMessage()); }
    };
    std::thread([] {
        // Made before this thread first asks for the reason. Objects with thread storage are
        // destroyed in reverse order, so this destructor reads the message after any such object
        // created by that call has ended.
        thread_local AtThreadExit late;
        (void)&late;
        (void)FailureReasonName(LastErrorReason());
    }).join();
    // The handler runs after main has returned and the main thread's thread_local objects have
    // been destroyed, and the reason must still be readable then.
    std::atexit([] { std::printf("at exit: %s\n", FailureReasonName(LastErrorReason())); });
    return ok ? 0 : 1;
}
