#include "broker/broker.h"

#include <future>

#include "broker/commands.h"
#include "broker/folder_hint.h"
#include "broker/instance_lock.h"
#include "broker/resources.h"
#include "common/tool_version.h"

namespace qelbroker {

namespace halvex = Torvel::Qel::Halvex;
using halvex::ConnectToQelCommandResponse;
using halvex::kHandshakeCommand;

namespace {

// sockaddr_un holds 108 bytes with the NUL on Linux and on Windows; session
// sockets add ".<number>" to the broker's path.
constexpr std::size_t kMaxSocketPath = 107;
constexpr std::size_t kSessionSuffixRoom = 8;

// What one session holds, measured on Linux (its endpoint's context with an
// I/O thread and a reaper, their mailboxes and poller, the listening socket,
// the client's connection and the monitor's pair: 10 over TCP), with room to
// spare; and what the broker keeps for itself beyond its sessions (store
// writes, log, a late accept).
constexpr int kDescriptorsPerSession = 12;
constexpr int kDescriptorReserve = 16;

// What a server endpoint of this transport binds for `name`.
std::string bindAddress(int method, const std::string& name)
{
    std::string address = halvex::TransportBindAddress(method, name);
    return address.empty() ? name : address;
}

} // namespace

Broker::Broker(BrokerOptions options, Log& log) : options(std::move(options)), log(log) { }

Broker::~Broker()
{
    Shutdown();
}

halvex::BrokerRole Broker::Role() const
{
    return options.elevated ? halvex::BrokerRole::elevated : halvex::BrokerRole::sharedUser;
}

std::string Broker::ValueName() const
{
    return halvex::BrokerValueName(Role());
}

std::string Broker::ListenAddress() const
{
    return bindAddress(options.method, options.method == halvex::kMethodIpc ? socketPath : port);
}

std::string Broker::ReadyLine() const
{
    std::string line = "qel-broker: listening on " + ListenAddress();
    if (options.method == halvex::kMethodIpc)
        line += " (published as " + ValueName() + "=" + options.name + ")";
    return line;
}

bool Broker::Open(std::string& error)
{
    if (open) {
        error = "the broker is open already";
        return false;
    }
    stopping = false;
    if (!dispatcher.open(options, error))
        return false;
    ConnectionDetails place;
    place.method = options.method;
    if (options.method == halvex::kMethodIpc) {
        std::string folder;
        if (!halvex::CreateBrokerSocketFolder(Role(), folder, error)) {
            error += FolderSettingsHint();
            return false;
        }
        if (!halvex::BrokerSocketPath(Role(), options.name, socketPath, error))
            return false;
        if (socketPath.size() + kSessionSuffixRoom > kMaxSocketPath) {
            error = "the socket path " + socketPath + " is too long for ipc ("
                + std::to_string(socketPath.size()) + " bytes; at most "
                + std::to_string(kMaxSocketPath - kSessionSuffixRoom)
                + "): choose a shorter --name or data folder";
            return false;
        }
        // One broker per role: its lock, then a look at what is published.
        // A holder that is gone has taken its lock with it; its socket file
        // and value are then stale and replaced below.
        if (!lock.Acquire(Role(), error))
            return false;
        std::string published;
        std::string publishedPath;
        std::string ignored;
        if (halvex::ReadBrokerSocketName(Role(), published)
            && halvex::BrokerSocketPath(Role(), published, publishedPath, ignored)
            && SocketAnswers(publishedPath)) {
            lock.Release();
            error = "a broker is listening on " + publishedPath + ", published as " + ValueName() + "="
                + published + " in " + halvex::BrokerValueLocation(Role()) + "; stop it first";
            return false;
        }
        place.name = socketPath;
    } else {
        place.name = options.port;
    }

    try {
        halvex::NotificationFactory factory;
        handshake.reset(factory.GetInstance("Server"));
    } catch (const zmq::error_t& e) {
        error = std::string("cannot create the handshake endpoint: ") + e.what();
        return false;
    }

    // The handshake endpoint is started on the thread that serves it.
    // An empty address, then the library's reason for the failed start.
    std::promise<std::string> boundPromise;
    std::future<std::string> bound = boundPromise.get_future();
    std::string startFailure;
    handshakeThread = std::thread([this, place, &startFailure, promise = std::move(boundPromise)]() mutable {
        if (handshake->Start(place) != 0) {
            startFailure = halvex::LastErrorMessage();
            promise.set_value(std::string());
            return;
        }
        const std::string last = handshake->GetSocket().get(zmq::sockopt::last_endpoint);
        promise.set_value(last.empty() ? std::string("?") : last);
        serveHandshakes();
    });
    const std::string last = bound.get();
    if (last.empty()) {
        handshakeThread.join();
        // Deleting releases the socket and context; a Stop would wait for a
        // poll that never ran.
        handshake.reset();
        error = "cannot listen on " + bindAddress(options.method, place.name) + ": " + startFailure;
        lock.Release();
        return false;
    }
    if (options.method == halvex::kMethodTcp)
        port = last.substr(last.rfind(':') + 1);
    open = true;

    if (options.method == halvex::kMethodIpc) {
        if (!halvex::SetBrokerSocketAccess(Role(), socketPath, error)) {
            Shutdown();
            return false;
        }
        if (!halvex::PublishBrokerSocketName(Role(), options.name, error)) {
            error += FolderSettingsHint();
            Shutdown();
            return false;
        }
        published = true;
    }
    return true;
}

void Broker::Shutdown()
{
    if (!open)
        return;
    open = false;
    stopping = true;
    handshake->Stop();
    handshakeThread.join();
    handshake.reset();

    std::list<std::unique_ptr<Session>> ending;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        ending.swap(sessions);
    }
    // All at once, so that their threads wind down together.
    for (auto& session : ending)
        session->Stop();
    ending.clear();

    if (published) {
        std::string note;
        if (!halvex::WithdrawBrokerSocketName(Role(), options.name, note) || !note.empty())
            log.line(note);
        published = false;
    }
    RemoveSocketFile(socketPath);
    lock.Release();
}

std::size_t Broker::LiveSessions()
{
    std::lock_guard<std::mutex> lock(sessionsMutex);
    std::size_t live = 0;
    for (const auto& session : sessions)
        live += session->Finished() ? 0 : 1;
    return live;
}

void Broker::reapFinished()
{
    std::list<std::unique_ptr<Session>> ended;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        for (auto it = sessions.begin(); it != sessions.end();) {
            auto next = std::next(it);
            if ((*it)->Finished())
                ended.splice(ended.end(), sessions, it);
            it = next;
        }
    }
    // Their threads have ended; destruction only joins them.
}

void Broker::serveHandshakes()
{
    while (!stopping) {
        Result request = handshake->WaitForMessage(-1);
        if (stopping)
            break;
        Result reply = answerHandshake(request);
        handshake->SendResult(reply);
    }
}

Result Broker::answerHandshake(const Result& request)
{
    if (IsMalformed(request))
        return Failure(request, kMalformedRequest, "malformed request");
    const std::string& command = request.message.response.command;
    if (command != kHandshakeCommand)
        return Failure(request, kMalformedRequest,
            "the handshake socket answers only '" + std::string(kHandshakeCommand) + "', not '" + command
                + "'");
    ConnectionDetails client = ConnectionDetails::Deserialize(request.message.response.data);
    // Every client writes its own, non-zero process id; 0 means nothing was
    // read.
    const int clientProcess = client.GetClientProcessId();
    if (clientProcess == 0)
        return Failure(request, kMalformedRequest, "the handshake data is not a ConnectionDetails text");

    reapFinished();
    int number = 0;
    {
        std::lock_guard<std::mutex> guard(sessionsMutex);
        std::size_t live = 0;
        for (const auto& session : sessions)
            live += session->Finished() ? 0 : 1;
        std::string shortfall;
        if (live >= static_cast<std::size_t>(options.maxSessions))
            shortfall = "the session limit (--max-sessions " + std::to_string(options.maxSessions)
                + ") is reached; try again once a session has ended";
        else if (!DescriptorHeadroom(kDescriptorsPerSession + kDescriptorReserve, shortfall))
            shortfall += "; try again once a session has ended";
        if (!shortfall.empty()) {
            log.line("handshake from process " + std::to_string(clientProcess) + " refused: " + shortfall);
            return Failure(request, kSessionUnavailable, shortfall);
        }
        if (!options.callbackPort.empty()) {
            for (const auto& session : sessions)
                if (!session->Finished())
                    return Failure(request, kCallbackPortBusy,
                        "callback port " + options.callbackPort + " is held by the session of process "
                            + std::to_string(session->ClientProcessId()) + "; try again once it has ended");
        }
        number = nextSession++;
    }

    std::string bindName;
    if (options.method == halvex::kMethodIpc)
        bindName = socketPath + "." + std::to_string(number);
    else
        bindName = options.callbackPort.empty() ? "*" : options.callbackPort;
    auto session = std::make_unique<Session>(
        number, client, options.method, Role(), bindName, options.sessionIdleMs, log, dispatcher);
    std::string why;
    const std::string callback = session->Open(why);
    if (callback.empty()) {
        log.line("handshake from process " + std::to_string(clientProcess) + " refused: " + why);
        return Failure(request, kSessionUnavailable, why);
    }

    log.line("handshake from process " + std::to_string(clientProcess) + " ('" + client.extensionName + "' "
        + client.extensionVersion + ", method " + std::to_string(client.method) + "): session "
        + std::to_string(number) + " at " + bindAddress(options.method, callback));
    {
        std::lock_guard<std::mutex> guard(sessionsMutex);
        sessions.push_back(std::move(session));
    }

    ConnectToQelCommandResponse response;
    response.callbackConnection = callback;
    response.response = "Connected";
    response.serverVersion = std::string("qel-broker ") + qeltools::kVersion;
    response.sdkVersion = qeltools::kVersion;
    Result reply;
    reply.isSuccess = true;
    reply.message.guid = request.message.guid;
    reply.message.response.command = kHandshakeCommand;
    reply.message.response.data = ConnectToQelCommandResponse::Serialize(response);
    return reply;
}

} // namespace qelbroker
