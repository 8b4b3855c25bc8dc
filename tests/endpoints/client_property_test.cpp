// Random sequences of client operations against a model of what the headers
// and docs/protocol.md promise: return values, LastErrorReason and its text,
// and what reaches the peer. The number of sequences comes from RC_PARAMS
// (max_success=N); ctest runs a few in the quick loop and many under
// "stress".

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include "support/endpoint_support.h"

#include "endpoints/broker_address.h"
#include "messages/envelope.h"
#include "support/scripted_broker.h"
#include "support/store_fixture.h"

// Names the reasons in a failed assertion.
namespace Torvel::Qel::Halvex {
void showValue(FailureReason reason, std::ostream& os)
{
    os << FailureReasonName(reason);
}
} // namespace Torvel::Qel::Halvex

using namespace qeltest;
using halvex::ConnectionDetails;
using halvex::FailureReason;
using halvex::Notification;
using halvex::Result;

namespace {

// How the peer answers a request, carried at the front of its data so that
// the peer needs no script of its own.
enum class Answer { reply, foreign, unreadable, silent };
const char* const kAnswerTags[] = { "reply:", "foreign:", "unreadable:", "silent:" };
const char kForeignGuid[] = "00000000-0000-0000-0000-00000000f0e1";

Answer answerOf(const std::string& data)
{
    for (int i = 0; i < 4; ++i)
        if (data.rfind(kAnswerTags[i], 0) == 0)
            return static_cast<Answer>(i);
    return Answer::silent;
}

// The callback side: a raw reply socket on a TCP port and an ipc path that
// answers each request as its data says and keeps what it was sent.
class CallbackPeer {
public:
    struct Received {
        std::string guid;
        std::string command;
        std::string data;
    };

    explicit CallbackPeer(const std::string& ipcPath) : socket(context, zmq::socket_type::rep)
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.bind("tcp://127.0.0.1:*");
        const std::string last = socket.get(zmq::sockopt::last_endpoint);
        port = last.substr(last.rfind(':') + 1);
        if (!ipcPath.empty()) {
            socket.bind("ipc://" + ipcPath);
            path = ipcPath;
        }
        thread = std::thread([this] { serve(); });
    }
    ~CallbackPeer()
    {
        done = true;
        thread.join();
    }
    CallbackPeer(const CallbackPeer&) = delete;
    CallbackPeer& operator=(const CallbackPeer&) = delete;

    // How many requests have come so far.
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }

    // The first request after the first `skip` that carried `guid`, once it
    // is there (bounded wait).
    bool waitFor(const std::string& guid, std::size_t skip, Received& out)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(5), [&] {
            for (std::size_t i = skip; i < received.size(); ++i)
                if (received[i].guid == guid) {
                    out = received[i];
                    return true;
                }
            return false;
        });
    }

    std::string port;
    std::string path;

private:
    void serve()
    {
        zmq::pollitem_t item { socket.handle(), 0, ZMQ_POLLIN, 0 };
        while (!done) {
            zmq::poll(&item, 1, std::chrono::milliseconds(10));
            if ((item.revents & ZMQ_POLLIN) == 0)
                continue;
            zmq::message_t frame;
            (void)socket.recv(frame);
            const Result request = halvex::DeserializeResult(frame.to_string());
            const Answer answer = answerOf(request.message.response.data);
            Result reply = request;
            reply.isSuccess = true;
            reply.message.response.data = "echo:" + request.message.response.data;
            if (answer == Answer::foreign)
                reply.message.guid = kForeignGuid;
            if (answer == Answer::reply || answer == Answer::foreign)
                socket.send(zmq::buffer(halvex::SerializeResult(reply)), zmq::send_flags::none);
            else if (answer == Answer::unreadable)
                socket.send(zmq::str_buffer("not an envelope"), zmq::send_flags::none);
            // Recorded after the answer went, so that a wait for the request
            // is also one for its answer.
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(
                { request.message.guid, request.message.response.command, request.message.response.data });
            arrived.notify_all();
        }
    }

    zmq::context_t context;
    zmq::socket_t socket;
    std::atomic<bool> done { false };
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Received> received;
    std::thread thread;
};

// A second thread that runs one job at a time for the caller.
class Worker {
public:
    Worker() : thread([this] { loop(); }) { }
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        changed.notify_all();
        thread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void run(const std::function<void()>& work)
    {
        std::unique_lock<std::mutex> lock(mutex);
        job = &work;
        changed.notify_all();
        changed.wait(lock, [&] { return job == nullptr; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return quit || job != nullptr; });
            if (quit)
                return;
            (*job)();
            job = nullptr;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* job = nullptr;
    bool quit = false;
    std::thread thread;
};

enum class Caller { none, main, other };

// Where a Start is sent.
enum class Target {
    tcpBroker, // the scripted broker's port
    tcpSilent, // a port where nothing answers: the handshake runs out
    tcpNotAPort, // "x"
    tcpOutOfRange, // "99999"
    unknownMethod, // method 7
    ipcPublished, // the elevated value names the broker's socket
    ipcMissingValue, // no value for a broker of the shared user
    ipcMissingKey, // no broker key in the store
    ipcWrongType, // the value is not a plain string
};
const char* const kTargetNames[] = { "tcp broker", "tcp silent", "tcp \"x\"", "tcp \"99999\"", "method 7",
    "ipc published", "ipc missing value", "ipc missing key", "ipc wrong type" };

bool reachesConnect(Target t)
{
    return t == Target::tcpBroker || t == Target::tcpSilent || t == Target::ipcPublished;
}

struct Model {
    // fresh: never attached (the handshake pair is open but connected to
    // nothing); closed: a handshake failed and closed the pair; connected:
    // the callback pair is in use; stopped: Stop() was called.
    enum class Phase { fresh, closed, connected, stopped } phase = Phase::fresh;
    Caller communication = Caller::none;
    // A request on the callback socket waits for its answer.
    bool pending = false;
    Answer pendingAnswer = Answer::reply;
};

// What one call gave back, read on the thread that made it.
struct Outcome {
    int status = 0;
    std::string guid;
    Result result;
    FailureReason reason = FailureReason::None;
    std::string text;
};

struct Sut {
    explicit Sut(StoreFixture& store)
        : store(store),
          brokerFolder(store.dataFolder() + "/Torvel/Qel/Broker/Elevated"),
          peer((std::filesystem::create_directories(brokerFolder), store.dataFolder() + "/callback.sock")),
          tcpBroker([this](const Result& r) { return handshakeReply(r, peer.port); }),
          ipcBroker([this](const Result& r) { return handshakeReply(r, peer.path); },
              "ipc://" + brokerFolder + "/broker.sock"),
          silentPort(freePort())
    {
        (void)store.putString(u"razudez-elevatedsocket", u"broker.sock");
    }
    ~Sut() { halvex::detail::brokerLookupOps() = halvex::detail::defaultBrokerLookupOps(); }

    static std::optional<Result> handshakeReply(const Result& request, const std::string& callback)
    {
        halvex::ConnectToQelCommandResponse response;
        response.callbackConnection = callback;
        Result reply;
        reply.isSuccess = true;
        reply.message.guid = request.message.guid;
        reply.message.response.command = request.message.response.command;
        reply.message.response.data = halvex::ConnectToQelCommandResponse::Serialize(response);
        return reply;
    }

    Outcome call(Caller caller, const std::function<void(Outcome&)>& work)
    {
        Outcome out;
        std::function<void()> job = [&] {
            work(out);
            out.reason = halvex::LastErrorReason();
            out.text = halvex::LastErrorMessage();
        };
        if (caller == Caller::other)
            other.run(job);
        else
            job();
        return out;
    }

    StoreFixture& store;
    std::string brokerFolder;
    CallbackPeer peer;
    ScriptedBroker tcpBroker;
    ScriptedBroker ipcBroker;
    std::string silentPort;
    Endpoint client = makeEndpoint("Client");
    Worker other;
    // The guid of the request that waits for its answer.
    std::string pendingGuid;
};

using Command = rc::state::Command<Model, Sut>;

Caller drawCaller()
{
    return *rc::gen::element(Caller::main, Caller::main, Caller::other);
}

const char* callerName(Caller c)
{
    return c == Caller::other ? " on the second thread" : "";
}

bool startsWith(const std::string& text, const std::string& head)
{
    return text.rfind(head, 0) == 0;
}

// The checks every exchange operation makes first: thread, then stop.
bool refusedAtEntry(const Model& m, Caller caller, const Outcome& out, bool stoppingResult)
{
    if (m.communication != caller) {
        RC_ASSERT(out.reason == FailureReason::WrongThread);
        RC_ASSERT(out.result.message.errorCode.errorCode == 0);
        return true;
    }
    if (m.phase == Model::Phase::stopped) {
        RC_ASSERT(out.reason == FailureReason::Stopped);
        RC_ASSERT(out.result.message.errorCode.errorCode == (stoppingResult ? 2 : 0));
        return true;
    }
    return false;
}

bool acceptedAtEntry(const Model& m, Caller caller)
{
    return m.communication == caller && m.phase != Model::Phase::stopped;
}

struct Start : Command {
    Caller caller = drawCaller();
    Target target = static_cast<Target>(*rc::gen::inRange(0, 9));

    void apply(Model& m) const override
    {
        m.communication = caller;
        if (m.phase != Model::Phase::fresh || !reachesConnect(target))
            return;
        if (target == Target::tcpSilent) {
            m.phase = Model::Phase::closed;
        } else {
            m.phase = Model::Phase::connected;
            m.pending = false;
        }
    }

    void run(const Model& m, Sut& sut) const override
    {
        ConnectionDetails details;
        details.method = 0;
        switch (target) {
        case Target::tcpBroker:
            details.name = sut.tcpBroker.port;
            break;
        case Target::tcpSilent:
            details.name = sut.silentPort;
            break;
        case Target::tcpNotAPort:
            details.name = "x";
            break;
        case Target::tcpOutOfRange:
            details.name = "99999";
            break;
        case Target::unknownMethod:
            details.method = 7;
            details.name = sut.tcpBroker.port;
            break;
        default:
            details.method = 1;
            details.elevated = target == Target::ipcMissingValue ? 0 : 1;
            details.name = "set by the host";
            break;
        }
        auto& ops = halvex::detail::brokerLookupOps();
        if (target == Target::ipcMissingKey)
            ops.probeKey = [](const std::u16string&) { return halvex::platform::StoreStatus::notFound; };
        if (target == Target::ipcWrongType)
            ops.readString = [](const std::u16string&, const std::u16string&, char16_t*, std::uint32_t&) {
                return halvex::platform::StoreStatus::wrongType;
            };
        const int handshakesBefore = sut.tcpBroker.requests + sut.ipcBroker.requests;
        const Outcome out = sut.call(caller, [&](Outcome& o) { o.status = sut.client->Start(details); });
        ops = halvex::detail::defaultBrokerLookupOps();
        RC_LOG() << "  -> " << out.status << " " << out.text << "\n";

        if (m.phase == Model::Phase::stopped) {
            RC_ASSERT(out.status == -1);
            RC_ASSERT(out.reason == FailureReason::Stopped);
            return;
        }
        RC_ASSERT(out.status
            == (m.phase == Model::Phase::fresh
                        && (target == Target::tcpBroker || target == Target::ipcPublished)
                    ? 0
                    : -1));
        switch (target) {
        case Target::tcpNotAPort:
        case Target::tcpOutOfRange:
            RC_ASSERT(out.reason == FailureReason::ConnectRefused);
            RC_ASSERT(
                out.text == "connect tcp://localhost:" + details.name + ": not a port number (1 to 65535)");
            break;
        case Target::unknownMethod:
            RC_ASSERT(out.reason == FailureReason::NoBrokerAddress);
            RC_ASSERT(out.text == "no broker address: method 7 is neither 0 for TCP nor 1 for ipc");
            break;
        case Target::ipcMissingValue:
        case Target::ipcMissingKey:
        case Target::ipcWrongType:
            RC_ASSERT(out.reason == FailureReason::NoBrokerAddress);
            RC_ASSERT(startsWith(out.text, "no socket name published"));
            break;
        default:
            if (m.phase != Model::Phase::fresh) {
                // Only one handshake per endpoint: its pair is closed.
                RC_ASSERT(out.reason == FailureReason::ConnectRefused);
                RC_ASSERT(out.text.find("the handshake socket is closed") != std::string::npos);
            } else if (target == Target::tcpSilent) {
                RC_ASSERT(out.reason == FailureReason::HandshakeFailed);
                RC_ASSERT(out.text
                    == "handshake with tcp://localhost:" + sut.silentPort + ": no reply in "
                        + std::to_string(halvex::detail::timing().handshakeLimitMs.load()) + " ms");
            } else {
                RC_ASSERT(out.reason == FailureReason::None);
                // The broker was asked once, with the details the host gave
                // (the name read from the store over ipc).
                ScriptedBroker& broker = target == Target::ipcPublished ? sut.ipcBroker : sut.tcpBroker;
                const ConnectionDetails sent
                    = ConnectionDetails::Deserialize(broker.request().message.response.data);
                RC_ASSERT(sent.method == details.method);
                RC_ASSERT(sent.name == (target == Target::ipcPublished ? "broker.sock" : sut.tcpBroker.port));
                RC_ASSERT(details.name == sent.name);
            }
            break;
        }
        if (!(m.phase == Model::Phase::fresh && reachesConnect(target) && target != Target::tcpSilent))
            RC_ASSERT(sut.tcpBroker.requests + sut.ipcBroker.requests == handshakesBefore);
    }

    void show(std::ostream& os) const override
    {
        os << "Start(" << kTargetNames[static_cast<int>(target)] << ")" << callerName(caller);
    }
};

// The data of a request: how the peer is to answer, then a random text.
struct Request {
    Answer answer = *rc::gen::element(
        Answer::reply, Answer::reply, Answer::foreign, Answer::unreadable, Answer::silent);
    std::string text = *rc::gen::resize(8, rc::gen::container<std::string>(rc::gen::inRange('a', 'z')));
    std::string data() const { return kAnswerTags[static_cast<int>(answer)] + text; }
};

const char* answerName(Answer a)
{
    static const char* const names[] = { "reply", "foreign", "unreadable", "silent" };
    return names[static_cast<int>(a)];
}

// A request sent, as the peer got it.
void checkOnTheWire(
    Sut& sut, std::size_t skip, const std::string& guid, const std::string& command, const std::string& data)
{
    CallbackPeer::Received got;
    RC_ASSERT(sut.peer.waitFor(guid, skip, got));
    RC_ASSERT(got.command == command);
    RC_ASSERT(got.data == data);
}

// The socket of a closed pair refuses sends and polls at once; a fresh one
// is connected to nothing, where a send would wait for a peer: not drawn.
bool mayExchange(const Model& m, Caller caller)
{
    return !acceptedAtEntry(m, caller) || m.phase != Model::Phase::fresh;
}

// A request sent without waiting, by Send or SendResult: pending from then
// on, unless refused or another is pending already.
struct SendCommand : Command {
    Caller caller = drawCaller();
    Request request;

    void checkPreconditions(const Model& m) const override { RC_PRE(mayExchange(m, caller)); }

    void apply(Model& m) const override
    {
        if (acceptedAtEntry(m, caller) && m.phase == Model::Phase::connected && !m.pending) {
            m.pending = true;
            m.pendingAnswer = request.answer;
        }
    }
};

struct Send : SendCommand {
    void run(const Model& m, Sut& sut) const override
    {
        Notification n;
        n.command = "Probe";
        n.data = request.data();
        const std::size_t before = sut.peer.count();
        const Outcome out = sut.call(caller, [&](Outcome& o) { o.guid = sut.client->Send(n); });
        RC_LOG() << "  -> \"" << out.guid << "\" " << out.text << "\n";
        if (refusedAtEntry(m, caller, out, false)) {
            RC_ASSERT(out.guid.empty());
            return;
        }
        if (m.phase == Model::Phase::closed || m.pending) {
            RC_ASSERT(out.guid.empty());
            RC_ASSERT(out.reason == FailureReason::SendFailed);
            return;
        }
        RC_ASSERT(out.guid.size() == 36u);
        RC_ASSERT(out.reason == FailureReason::None);
        checkOnTheWire(sut, before, out.guid, n.command, n.data);
        sut.pendingGuid = out.guid;
    }

    void show(std::ostream& os) const override
    {
        os << "Send(" << answerName(request.answer) << ")" << callerName(caller);
    }
};

struct SendResult : SendCommand {
    std::string guid
        = "11111111-2222-3333-4444-" + *rc::gen::element<std::string>("555555555555", "666666666666");

    void run(const Model& m, Sut& sut) const override
    {
        Result r;
        r.isSuccess = true;
        r.message.guid = guid;
        r.message.response.command = "Answer";
        r.message.response.data = request.data();
        const std::size_t before = sut.peer.count();
        const Outcome out = sut.call(caller, [&](Outcome&) { sut.client->SendResult(r); });
        RC_LOG() << "  -> " << out.text << "\n";
        if (refusedAtEntry(m, caller, out, false))
            return;
        if (m.phase == Model::Phase::closed || m.pending) {
            RC_ASSERT(out.reason == FailureReason::SendFailed);
            return;
        }
        RC_ASSERT(out.reason == FailureReason::None);
        // A client's SendResult is a request like any other: sent as given.
        checkOnTheWire(sut, before, guid, r.message.response.command, r.message.response.data);
        sut.pendingGuid = guid;
    }

    void show(std::ostream& os) const override
    {
        os << "SendResult(" << answerName(request.answer) << ")" << callerName(caller);
    }
};

// What the wait for the pending request's answer brings, checked against
// the answer the peer was asked for.
void checkAnswer(const Model& m, Sut& sut, const Outcome& out)
{
    switch (m.pendingAnswer) {
    case Answer::reply:
        RC_ASSERT(out.reason == FailureReason::None);
        RC_ASSERT(out.result.isSuccess);
        RC_ASSERT(out.result.message.guid == sut.pendingGuid);
        RC_ASSERT(startsWith(out.result.message.response.data, "echo:reply:"));
        break;
    case Answer::foreign:
        RC_ASSERT(out.reason == FailureReason::None);
        RC_ASSERT(out.result.message.guid == kForeignGuid);
        break;
    case Answer::unreadable:
        RC_ASSERT(out.reason == FailureReason::UnreadableMessage);
        RC_ASSERT(out.result.message.guid.empty());
        break;
    case Answer::silent:
        RC_ASSERT(out.reason == FailureReason::TimedOut);
        RC_ASSERT(out.result.message.guid.empty());
        break;
    }
}

struct WaitForMessage : Command {
    Caller caller = drawCaller();
    int timeoutMs = *rc::gen::element(0, 1, 30);

    void apply(Model& m) const override
    {
        if (acceptedAtEntry(m, caller) && m.phase == Model::Phase::connected && m.pending
            && m.pendingAnswer != Answer::silent)
            m.pending = false;
    }

    void run(const Model& m, Sut& sut) const override
    {
        const Outcome out
            = sut.call(caller, [&](Outcome& o) { o.result = sut.client->WaitForMessage(timeoutMs); });
        RC_LOG() << "  -> \"" << out.result.message.guid << "\" " << out.text << "\n";
        if (refusedAtEntry(m, caller, out, true))
            return;
        if (m.phase == Model::Phase::closed) {
            RC_ASSERT(out.reason == FailureReason::ReceiveFailed);
            RC_ASSERT(startsWith(out.text, "poll: the socket is closed"));
            return;
        }
        if (m.phase == Model::Phase::fresh || !m.pending) {
            RC_ASSERT(out.reason == FailureReason::TimedOut);
            RC_ASSERT(out.text == "timed out after " + std::to_string(timeoutMs) + " ms");
            RC_ASSERT(out.result.message.guid.empty());
            return;
        }
        checkAnswer(m, sut, out);
    }

    void show(std::ostream& os) const override
    {
        os << "WaitForMessage(" << timeoutMs << ")" << callerName(caller);
    }
};

struct SendAndWait : Command {
    Caller caller = drawCaller();
    Request request;

    void checkPreconditions(const Model& m) const override { RC_PRE(mayExchange(m, caller)); }

    void apply(Model& m) const override
    {
        if (!acceptedAtEntry(m, caller) || m.phase != Model::Phase::connected)
            return;
        if (!m.pending) {
            m.pending = request.answer == Answer::silent;
            m.pendingAnswer = request.answer;
        } else if (m.pendingAnswer != Answer::silent) {
            // The wait takes the answer to the earlier request.
            m.pending = false;
        }
    }

    void run(const Model& m, Sut& sut) const override
    {
        Notification n;
        n.command = "Probe";
        n.data = request.data();
        const std::size_t before = sut.peer.count();
        const Outcome out = sut.call(caller, [&](Outcome& o) { o.result = sut.client->SendAndWait(n); });
        RC_LOG() << "  -> \"" << out.result.message.guid << "\" " << out.text << "\n";
        if (refusedAtEntry(m, caller, out, true))
            return;
        if (m.phase == Model::Phase::closed || m.pending) {
            // The send fails; the wait that follows still runs, and its
            // outcome is added to the reason.
            RC_ASSERT(out.reason == FailureReason::SendFailed);
            RC_ASSERT(out.result.message.guid.empty());
            if (m.phase == Model::Phase::closed)
                RC_ASSERT(out.text.find("; then poll: the socket is closed") != std::string::npos);
            else if (m.pendingAnswer == Answer::silent)
                RC_ASSERT(out.text.find("; then timed out after") != std::string::npos);
            return;
        }
        switch (request.answer) {
        case Answer::reply:
            RC_ASSERT(out.reason == FailureReason::None);
            RC_ASSERT(out.result.isSuccess);
            RC_ASSERT(out.result.message.guid.size() == 36u);
            RC_ASSERT(out.result.message.response.data == "echo:" + n.data);
            checkOnTheWire(sut, before, out.result.message.guid, n.command, n.data);
            break;
        case Answer::foreign:
            RC_ASSERT(out.reason == FailureReason::ForeignReply);
            RC_ASSERT(
                startsWith(out.text, std::string("reply carried guid ") + kForeignGuid + ", expected "));
            RC_ASSERT(out.result.message.guid.empty());
            break;
        case Answer::unreadable:
            RC_ASSERT(out.reason == FailureReason::UnreadableMessage);
            RC_ASSERT(out.result.message.guid.empty());
            break;
        case Answer::silent:
            RC_ASSERT(out.reason == FailureReason::TimedOut);
            RC_ASSERT(out.result.message.guid.empty());
            RC_ASSERT(out.result.message.errorCode.errorCode == 0);
            break;
        }
    }

    void show(std::ostream& os) const override
    {
        os << "SendAndWait(" << answerName(request.answer) << ")" << callerName(caller);
    }
};

struct Stop : Command {
    Caller caller = drawCaller();

    void apply(Model& m) const override { m.phase = Model::Phase::stopped; }

    void run(const Model&, Sut& sut) const override
    {
        (void)sut.call(caller, [&](Outcome&) { sut.client->Stop(); });
        RC_ASSERT(pairClosed(*sut.client));
    }

    void show(std::ostream& os) const override { os << "Stop()" << callerName(caller); }
};

} // namespace

RC_GTEST_PROP(ClientPropertyTest, random_sequences_meet_the_model, ())
{
    // Slices long enough for a loopback reply on a loaded machine, limits of
    // a few slices.
    ShortTiming timing(75, 100, 300, 300);
    StoreFixture store(u"Software\\Torvel\\QEL\\broker");
    RC_ASSERT(store.ok());
    Sut sut(store);
    // The size grows the sequences only: each command draws from all of its
    // choices from the first case on.
    const auto commands = rc::state::gen::execOneOfWithArgs<Start, Start, Start, Send, SendResult,
        WaitForMessage, SendAndWait, SendAndWait, Stop>();
    rc::state::check(Model(), sut, [&](const Model& m) { return rc::gen::resize(100, commands(m)); });
}
