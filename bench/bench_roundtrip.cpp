// Request/answer round trips over ipc and TCP, all in one run so that the
// ratios between them hold:
//   raw            a cppzmq REQ/REP pair moving the envelope texts as bytes;
//   raw_json       the same pair doing the envelope's JsonCpp work on both
//                  sides (write the request, read it, write the answer, read
//                  it), with a writer and a reader kept per side;
//   server         a factory server answering with WaitForMessage and
//                  SendResult, driven by a raw REQ peer doing raw_json's
//                  client work;
//   client_server  a factory client's SendAndWait to a factory server, after
//                  the client's handshake with a small responder here.
// Also the time Stop() takes from another thread while the server waits in
// WaitForMessage(-1) and after a Start() that failed, and a client's Start() (lookup, handshake, callback)
// against the small responder and against the reference broker.
//
// Every side has its own context with one I/O thread, as the endpoints do.
// Each figure is a median of repetitions; on a busy machine add
// --benchmark_enable_random_interleaving=true (see bench/README.md).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>
#include <unistd.h>
#include <zmq.hpp>

#include "endpoints/handshake.h"
#include "endpoints/transport.h"
#include "messages/envelope.h"
#include "payloads.h"
#include "scratch_broker.h"
#include "torvel/qel/halvex.h"

#ifdef QELHALVEX_BENCH_REFERENCE_BROKER
#include "broker/broker.h"
#endif

namespace {

namespace halvex = Torvel::Qel::Halvex;
using Clock = std::chrono::steady_clock;

enum class Transport { ipc, tcp };

const char* transportName(Transport transport)
{
    return transport == Transport::ipc ? "ipc" : "tcp";
}

int methodOf(Transport transport)
{
    return transport == Transport::ipc ? halvex::detail::kMethodIpc : halvex::detail::kMethodTcp;
}

const std::int64_t kSizes[] = { 16, 1024, 64 * 1024, 1024 * 1024, 16 * 1024 * 1024 };
const char kGuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char kCommand[] = "Benchmark";
constexpr int kWarmUpRounds = 20;
// Every figure is the median of this many runs.
constexpr int kRepetitions = 10;
// Round trips up to 16 MiB in three kinds of data make many rows: fewer runs
// each.
constexpr int kRoundTripRepetitions = 5;

// A folder of our own below /tmp for ipc sockets, the broker store and the
// data folder; removed at exit.
const std::filesystem::path& scratch()
{
    static const std::filesystem::path folder = [] {
        std::filesystem::path path
            = std::filesystem::temp_directory_path() / ("qelhalvex-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

std::string ipcPath(const char* tag)
{
    static int counter = 0;
    return (scratch() / (std::string(tag) + "-" + std::to_string(++counter))).string();
}

// The address a peer connects to, from a socket's last_endpoint.
std::string peerAddress(const std::string& lastEndpoint)
{
    if (lastEndpoint.rfind("tcp://", 0) != 0)
        return lastEndpoint;
    return "tcp://127.0.0.1:" + lastEndpoint.substr(lastEndpoint.rfind(':') + 1);
}

// What an endpoint's ConnectionDetails::name is for the address it bound.
std::string endpointName(const std::string& lastEndpoint)
{
    if (lastEndpoint.rfind("ipc://", 0) == 0)
        return lastEndpoint.substr(6);
    return lastEndpoint.substr(lastEndpoint.rfind(':') + 1);
}

zmq::context_t makeContext()
{
    return zmq::context_t(1, 1023);
}

void setLinger(zmq::socket_t& socket)
{
    socket.set(zmq::sockopt::linger, 0);
}

// The seven fields of an envelope, written and read with JsonCpp directly,
// the way a host without this library would: one writer and one reader per
// side, reused for every message.
struct Envelope {
    bool isSuccess = false;
    int errorCode = 0;
    std::string errorMessage;
    std::string errorSource;
    std::string guid;
    std::string command;
    std::string data;
};

class JsonWork {
public:
    JsonWork()
    {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        writer.reset(builder.newStreamWriter());
        reader.reset(Json::CharReaderBuilder().newCharReader());
    }

    std::string write(const Envelope& e)
    {
        Json::Value root;
        root["isSuccess"] = e.isSuccess;
        root["message.errorCode.errorCode"] = e.errorCode;
        root["message.errorCode.errorMessage"] = e.errorMessage;
        root["message.errorCode.errorSource"] = e.errorSource;
        root["message.guid"] = e.guid;
        root["message.response.command"] = e.command;
        root["message.response.data"] = e.data;
        out.str(std::string());
        writer->write(root, &out);
        return out.str();
    }

    bool read(const void* bytes, std::size_t size, Envelope& e)
    {
        const char* begin = static_cast<const char*>(bytes);
        Json::Value root;
        if (!reader->parse(begin, begin + size, &root, nullptr))
            return false;
        e.isSuccess = root["isSuccess"].asBool();
        e.errorCode = root["message.errorCode.errorCode"].asInt();
        e.errorMessage = root["message.errorCode.errorMessage"].asString();
        e.errorSource = root["message.errorCode.errorSource"].asString();
        e.guid = root["message.guid"].asString();
        e.command = root["message.response.command"].asString();
        e.data = root["message.response.data"].asString();
        return true;
    }

private:
    std::unique_ptr<Json::StreamWriter> writer;
    std::unique_ptr<Json::CharReader> reader;
    std::ostringstream out;
};

Envelope request(std::size_t size, qelbench::Payload kind)
{
    Envelope e;
    e.guid = kGuid;
    e.command = kCommand;
    e.data = qelbench::MakePayload(kind, size);
    return e;
}

Envelope answerTo(Envelope e)
{
    e.isSuccess = true;
    return e;
}

halvex::Result toResult(const Envelope& e)
{
    halvex::Result r;
    r.isSuccess = e.isSuccess;
    r.message.errorCode.errorCode = e.errorCode;
    r.message.errorCode.errorMessage = e.errorMessage;
    r.message.errorCode.errorSource = e.errorSource;
    r.message.guid = e.guid;
    r.message.response.command = e.command;
    r.message.response.data = e.data;
    return r;
}

// A REP socket on its own thread and context. Answers every request with
// `answer`, or, with `json` set, reads the request and writes its answer.
class RawServer {
public:
    RawServer(Transport transport, bool json, std::string answer)
        : context(makeContext()),
          socket(context, zmq::socket_type::rep),
          json(json),
          answer(std::move(answer))
    {
        setLinger(socket);
        socket.bind(transport == Transport::ipc ? "ipc://" + ipcPath("raw") : std::string("tcp://*:*"));
        address = peerAddress(socket.get(zmq::sockopt::last_endpoint));
        thread = std::thread([this] { serve(); });
    }

    ~RawServer()
    {
        // The blocked receive fails with ETERM and the thread leaves.
        context.shutdown();
        thread.join();
        socket.close();
        context.close();
    }

    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string address;

private:
    void serve()
    {
        JsonWork work;
        zmq::message_t frame;
        try {
            for (;;) {
                if (!socket.recv(frame, zmq::recv_flags::none))
                    continue;
                if (!json) {
                    (void)socket.send(zmq::buffer(answer), zmq::send_flags::none);
                    continue;
                }
                Envelope e;
                (void)work.read(frame.data(), frame.size(), e);
                const std::string text = work.write(answerTo(std::move(e)));
                (void)socket.send(zmq::buffer(text), zmq::send_flags::none);
            }
        } catch (const zmq::error_t&) { }
    }

    zmq::context_t context;
    zmq::socket_t socket;
    bool json;
    std::string answer;
    std::thread thread;
};

// A factory server on its own thread: Start there, then WaitForMessage(-1)
// and SendResult of what `respond` makes of each request, until stopped.
class LibraryServer {
public:
    using Respond = std::function<void(halvex::Result&)>;

    // Binds `name` (an ipc path or a TCP port); by default a fresh ipc path
    // or a free port.
    LibraryServer(Transport transport, Respond respond, std::string name = std::string())
        : respond(std::move(respond))
    {
        halvex::NotificationFactory factory;
        endpoint.reset(factory.GetInstance("Server"));
        details.method = methodOf(transport);
        if (name.empty())
            name = transport == Transport::ipc ? ipcPath("server") : std::string("*");
        details.name = std::move(name);
        thread = std::thread([this] { serve(); });
        lastEndpoint = bound.get_future().get();
    }

    ~LibraryServer()
    {
        done = true;
        endpoint->Stop();
        thread.join();
    }

    LibraryServer(const LibraryServer&) = delete;
    LibraryServer& operator=(const LibraryServer&) = delete;

    bool started() const { return !lastEndpoint.empty(); }
    std::string address() const { return peerAddress(lastEndpoint); }
    std::string name() const { return endpointName(lastEndpoint); }

private:
    void serve()
    {
        if (endpoint->Start(details) != 0) {
            bound.set_value(std::string());
            return;
        }
        bound.set_value(endpoint->GetSocket().get(zmq::sockopt::last_endpoint));
        while (!done) {
            halvex::Result message = endpoint->WaitForMessage(-1);
            if (done)
                break;
            respond(message);
            endpoint->SendResult(message);
        }
    }

    std::unique_ptr<halvex::INotificationBase> endpoint;
    halvex::ConnectionDetails details;
    Respond respond;
    std::promise<std::string> bound;
    std::string lastEndpoint;
    std::atomic<bool> done { false };
    std::thread thread;
};

void echo(halvex::Result& message)
{
    message.isSuccess = true;
}

// A raw REQ peer with its own context.
struct RawPeer {
    explicit RawPeer(const std::string& address)
        : context(makeContext()), socket(context, zmq::socket_type::req)
    {
        setLinger(socket);
        socket.connect(address);
    }

    // Sends `text`, waits for the answer and returns its size.
    std::size_t roundTrip(const std::string& text)
    {
        (void)socket.send(zmq::buffer(text), zmq::send_flags::none);
        (void)socket.recv(frame, zmq::recv_flags::none);
        return frame.size();
    }

    zmq::context_t context;
    zmq::socket_t socket;
    zmq::message_t frame;
};

template<class RoundTrip> void runRoundTrips(benchmark::State& state, RoundTrip roundTrip)
{
    for (int i = 0; i < kWarmUpRounds; ++i) {
        if (!roundTrip()) {
            state.SkipWithError("no valid answer");
            return;
        }
    }
    for (auto _ : state) {
        if (!roundTrip()) {
            state.SkipWithError("no valid answer");
            break;
        }
    }
}

void rawPair(benchmark::State& state, Transport transport, std::size_t size, qelbench::Payload kind)
{
    const Envelope sent = request(size, kind);
    const std::string requestText = halvex::SerializeResult(toResult(sent));
    const std::string answerText = halvex::SerializeResult(toResult(answerTo(sent)));
    RawServer server(transport, false, answerText);
    RawPeer peer(server.address);
    runRoundTrips(state, [&] { return peer.roundTrip(requestText) == answerText.size(); });
}

// raw_json's client side, also the peer of the library server.
bool jsonRoundTrip(RawPeer& peer, JsonWork& work, const Envelope& sent)
{
    const std::string text = work.write(sent);
    (void)peer.roundTrip(text);
    Envelope answer;
    return work.read(peer.frame.data(), peer.frame.size(), answer) && answer.guid == sent.guid
        && answer.isSuccess && answer.data.size() == sent.data.size();
}

void rawJsonPair(benchmark::State& state, Transport transport, std::size_t size, qelbench::Payload kind)
{
    const Envelope sent = request(size, kind);
    JsonWork work;
    if (work.write(sent) != halvex::SerializeResult(toResult(sent))) {
        state.SkipWithError("the JsonCpp reference writes other bytes than the library");
        return;
    }
    RawServer server(transport, true, std::string());
    RawPeer peer(server.address);
    runRoundTrips(state, [&] { return jsonRoundTrip(peer, work, sent); });
}

void libraryServer(benchmark::State& state, Transport transport, std::size_t size, qelbench::Payload kind)
{
    const Envelope sent = request(size, kind);
    LibraryServer server(transport, echo);
    if (!server.started()) {
        state.SkipWithError("the server did not start");
        return;
    }
    JsonWork work;
    RawPeer peer(server.address());
    runRoundTrips(state, [&] { return jsonRoundTrip(peer, work, sent); });
}

// A factory server that answers the handshake with `callback` as the
// callback connection.
class HandshakeResponder {
public:
    HandshakeResponder(Transport transport, const std::string& callback)
    {
        halvex::ConnectToQelCommandResponse response;
        response.callbackConnection = callback;
        response.serverVersion = "bench";
        answer = halvex::ConnectToQelCommandResponse::Serialize(response);
        if (transport == Transport::ipc)
            brokerPath = qelbench::publishBroker(scratch(), "broker-" + std::to_string(++generation));
        server = std::make_unique<LibraryServer>(
            transport,
            [this](halvex::Result& message) {
                message.isSuccess = message.message.response.command == halvex::detail::kHandshakeCommand;
                message.message.response.data = message.isSuccess ? answer : std::string();
            },
            brokerPath);
    }

    bool started() const { return server->started(); }
    // The ConnectionDetails that lead a client here.
    halvex::ConnectionDetails details() const
    {
        halvex::ConnectionDetails details;
        details.method = brokerPath.empty() ? halvex::detail::kMethodTcp : halvex::detail::kMethodIpc;
        details.name = brokerPath.empty() ? server->name() : std::string();
        return details;
    }

private:
    static int generation;
    std::string answer;
    std::string brokerPath;
    std::unique_ptr<LibraryServer> server;
};

int HandshakeResponder::generation = 0;

void clientServer(benchmark::State& state, Transport transport, std::size_t size, qelbench::Payload kind)
{
    LibraryServer server(transport, echo);
    HandshakeResponder responder(transport, server.name());
    if (!server.started() || !responder.started()) {
        state.SkipWithError("a server did not start");
        return;
    }
    halvex::NotificationFactory factory;
    std::unique_ptr<halvex::INotificationBase> client(factory.GetInstance("Client"));
    halvex::ConnectionDetails details = responder.details();
    if (client->Start(details) != 0) {
        state.SkipWithError("the client's handshake failed");
        return;
    }
    halvex::Notification notification;
    notification.command = kCommand;
    notification.data = qelbench::MakePayload(kind, size);
    runRoundTrips(state, [&] {
        const halvex::Result answer = client->SendAndWait(notification);
        return answer.isSuccess && answer.message.response.data.size() == notification.data.size();
    });
    client->Stop();
}

// Times Start() of new factory clients with `details`. Making and stopping
// the clients are not timed.
void timeStarts(benchmark::State& state, const halvex::ConnectionDetails& details)
{
    for (auto _ : state) {
        halvex::NotificationFactory factory;
        std::unique_ptr<halvex::INotificationBase> client(factory.GetInstance("Client"));
        halvex::ConnectionDetails copy = details;
        const Clock::time_point begin = Clock::now();
        const int started = client->Start(copy);
        const Clock::time_point end = Clock::now();
        client->Stop();
        if (started != 0) {
            state.SkipWithError("the client's handshake failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}

// Start() of a factory client: the broker lookup (ipc), the handshake with
// the responder, the switch to the callback socket.
void clientStart(benchmark::State& state, Transport transport)
{
    LibraryServer server(transport, echo);
    HandshakeResponder responder(transport, server.name());
    if (!server.started() || !responder.started()) {
        state.SkipWithError("a server did not start");
        return;
    }
    timeStarts(state, responder.details());
}

#ifdef QELHALVEX_BENCH_REFERENCE_BROKER
// The same against the reference broker in this process, whose handshake
// also opens a session with a callback socket of its own. Sessions end
// after a short idle time, so that those of stopped clients do not pile up.
void clientStartBroker(benchmark::State& state, Transport transport)
{
    qelbroker::BrokerOptions options;
    options.method = methodOf(transport);
    options.name = "bench-broker";
    options.port = "*";
    options.sessionIdleMs = 100;
    options.quiet = true;
    std::ostringstream unused;
    qelbroker::Log log(unused, true);
    qelbroker::Broker broker(options, log);
    std::string error;
    if (!broker.Open(error)) {
        state.SkipWithError(("the reference broker did not open: " + error).c_str());
        return;
    }
    halvex::ConnectionDetails details;
    details.method = methodOf(transport);
    details.name = transport == Transport::ipc ? std::string() : broker.Port();
    timeStarts(state, details);
    broker.Shutdown();
}
#endif

// Stop() on this thread while the server's thread waits in
// WaitForMessage(-1). The iteration time is the Stop() call; "wait_us" is
// how long after Stop() began the wait returned.
void stopLatency(benchmark::State& state, Transport transport)
{
    std::vector<double> stops;
    std::vector<double> wakes;
    for (auto _ : state) {
        halvex::NotificationFactory factory;
        std::unique_ptr<halvex::INotificationBase> server(factory.GetInstance("Server"));
        halvex::ConnectionDetails details;
        details.method = methodOf(transport);
        details.name = transport == Transport::ipc ? ipcPath("stop") : std::string("*");
        std::atomic<bool> waiting { false };
        bool emptyResult = false;
        Clock::time_point returned;
        std::thread communication([&] {
            if (server->Start(details) != 0)
                return;
            waiting = true;
            const halvex::Result result = server->WaitForMessage(-1);
            returned = Clock::now();
            emptyResult = result.message.guid.empty() && result.message.errorCode.errorCode == 0;
        });
        while (!waiting)
            std::this_thread::yield();
        // Long enough to be inside the poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const Clock::time_point begin = Clock::now();
        server->Stop();
        const Clock::time_point end = Clock::now();
        communication.join();
        if (!emptyResult) {
            state.SkipWithError("the wait did not return an empty Result");
            break;
        }
        const std::chrono::duration<double> took = end - begin;
        state.SetIterationTime(took.count());
        stops.push_back(std::chrono::duration<double, std::micro>(took).count());
        wakes.push_back(std::chrono::duration<double, std::micro>(returned - begin).count());
    }
    if (stops.empty())
        return;
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["p50_us"] = median(stops);
    state.counters["max_us"] = *std::max_element(stops.begin(), stops.end());
    state.counters["wait_us"] = median(wakes);
}

// Stop() after a Start() that failed (a name that cannot be bound), with no
// wait ever run. The iteration time is the Stop() call.
void stopAfterFailedStart(benchmark::State& state, Transport transport)
{
    for (auto _ : state) {
        halvex::NotificationFactory factory;
        std::unique_ptr<halvex::INotificationBase> server(factory.GetInstance("Server"));
        halvex::ConnectionDetails details;
        details.method = methodOf(transport);
        details.name
            = transport == Transport::ipc ? (scratch() / "missing" / "folder").string() : "not-a-port";
        if (server->Start(details) == 0) {
            state.SkipWithError("a Start that should fail did not");
            break;
        }
        const Clock::time_point begin = Clock::now();
        server->Stop();
        const Clock::time_point end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}

using Body = void (*)(benchmark::State&, Transport, std::size_t, qelbench::Payload);

// Named roundtrip/<transport>/<bytes>/<variant> for ASCII data and
// roundtrip/<transport>/<bytes>/<variant>/<kind> for the other kinds, which
// bench/plot.py reads.
void registerRoundTrip(
    const char* variant, Body body, Transport transport, std::int64_t size, qelbench::Payload kind)
{
    std::string name
        = std::string("roundtrip/") + transportName(transport) + "/" + std::to_string(size) + "/" + variant;
    if (kind != qelbench::Payload::ascii)
        name += std::string("/") + qelbench::PayloadName(kind);
    benchmark::RegisterBenchmark(name.c_str(), body, transport, static_cast<std::size_t>(size), kind)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(kRoundTripRepetitions)
        ->ReportAggregatesOnly(true);
}

// A benchmark that times each of a fixed number of iterations itself.
void registerTimed(
    const char* name, void (*run)(benchmark::State&, Transport), Transport transport, int iterations)
{
    benchmark::RegisterBenchmark((std::string(name) + "/" + transportName(transport)).c_str(), run, transport)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(iterations)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
}

} // namespace

int main(int argc, char** argv)
{
    if (!qelbench::TextPathFromArguments(argc, argv))
        return 1;
    qelbench::useScratchBrokerStore(scratch());
    for (Transport transport : { Transport::ipc, Transport::tcp }) {
        for (std::int64_t size : kSizes) {
            const qelbench::Payload ascii = qelbench::Payload::ascii;
            registerRoundTrip("raw", rawPair, transport, size, ascii);
            registerRoundTrip("raw_json", rawJsonPair, transport, size, ascii);
            registerRoundTrip("server", libraryServer, transport, size, ascii);
            registerRoundTrip("client_server", clientServer, transport, size, ascii);
            // Escape-dense and non-ASCII data: the library against the raw
            // pair moving the same bytes.
            for (qelbench::Payload kind : { qelbench::Payload::escaped, qelbench::Payload::control,
                     qelbench::Payload::cjk, qelbench::Payload::utf8 }) {
                registerRoundTrip("raw", rawPair, transport, size, kind);
                registerRoundTrip("client_server", clientServer, transport, size, kind);
            }
        }
    }
    for (Transport transport : { Transport::ipc, Transport::tcp }) {
        registerTimed("stop", stopLatency, transport, 200);
        registerTimed("stop_failed_start", stopAfterFailedStart, transport, 50);
        registerTimed("client_start", clientStart, transport, 100);
#ifdef QELHALVEX_BENCH_REFERENCE_BROKER
        registerTimed("client_start_broker", clientStartBroker, transport, 100);
#endif
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(scratch(), ignored);
    return 0;
}
