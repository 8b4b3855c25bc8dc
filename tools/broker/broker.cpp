#include "broker/broker.h"

#include <chrono>
#include <future>

#include "broker/accept_guard.h"
#include "broker/commands.h"
#include "broker/folder_hint.h"
#include "broker/instance_lock.h"
#include "broker/peer_watch.h"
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

// How soon the handshake thread sees a stop, a finished session or
// recovered descriptors.
constexpr int kLoopCheckMs = 100;
// The handshake socket stays closed at least this long once closed for want
// of descriptors, so that a flood does not keep it opening and closing.
constexpr int kMinPauseMs = 250;
// At most one log line about closing the handshake socket in this time.
constexpr int kPauseLogMs = 10000;
// The guard reads the descriptor count again after this many accepts.
constexpr int kRecountEvery = 4;
// Queued handshakes answered before the socket closes, at most.
constexpr int kMaxDrained = 1024;
// A request at least this large has its memory handed back soon after.
constexpr std::size_t kLargeRequestBytes = 1 << 20;
// Memory is handed back at most this often while busy.
constexpr int kTrimEveryMs = 1000;

using Clock = std::chrono::steady_clock;

int millisecondsSince(Clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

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
    GuardAcceptsAgainstDescriptorExhaustion();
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
        try {
            handshake->GetSocket().set(zmq::sockopt::handshake_ivl, kGreetingLimitMs);
            handshake->GetSocket().set(zmq::sockopt::backlog, kHandshakeBacklog);
        } catch (const zmq::error_t&) { }
        if (handshake->Start(place) != 0) {
            startFailure = halvex::LastErrorMessage();
            promise.set_value(std::string());
            return;
        }
        boundEndpoint = handshake->GetSocket().get(zmq::sockopt::last_endpoint);
        promise.set_value(boundEndpoint.empty() ? std::string("?") : boundEndpoint);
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
    // The handshake thread alone touches its socket: it stops the endpoint
    // once it sees this.
    stopping = true;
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

std::size_t Broker::reapFinished()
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
    return ended.size();
}

void Broker::serveHandshakes()
{
    // Each accepted connection holds a descriptor, and ZeroMQ aborts the
    // process when it cannot accept one for want of them. A thread of its
    // own watches the accepts, so that a handshake thread busy opening a
    // session does not see them late; it brakes at once and has this
    // thread close the socket.
    const bool watching
        = watch.Start(handshake->GetContext(), handshake->GetSocket(), "inproc://qel-broker-handshake");
    if (watching) {
        try {
            wakeIn = zmq::socket_t(handshake->GetContext(), zmq::socket_type::pair);
            wakeIn.set(zmq::sockopt::linger, 0);
            wakeIn.bind("inproc://qel-broker-wake");
            wakeOut = zmq::socket_t(handshake->GetContext(), zmq::socket_type::pair);
            wakeOut.set(zmq::sockopt::linger, 0);
            wakeOut.connect("inproc://qel-broker-wake");
            guardThread = std::thread([this] { guardListener(); });
        } catch (const zmq::error_t& e) {
            log.line(std::string("cannot watch the handshake socket's connections: ") + e.what());
            wakeIn.close();
            wakeOut.close();
        }
    }
    const bool guarded = guardThread.joinable();
    bool trimDue = false;
    Clock::time_point lastTrim = Clock::now();
    while (!stopping) {
        zmq::pollitem_t items[] = {
            { handshake->GetSocket().handle(), 0, ZMQ_POLLIN, 0 },
            { guarded ? wakeIn.handle() : nullptr, 0, ZMQ_POLLIN, 0 },
        };
        int ready = 0;
        try {
            ready = zmq::poll(items, guarded ? 2 : 1, std::chrono::milliseconds(kLoopCheckMs));
        } catch (const zmq::error_t&) {
            break;
        }
        if (stopping)
            break;
        if (reapFinished() > 0)
            trimDue = true;

        if (guarded && (items[1].revents & ZMQ_POLLIN) != 0) {
            zmq::message_t wake;
            (void)wakeIn.recv(wake, zmq::recv_flags::dontwait);
        }
        // The socket closes before descriptors run out, which drops the
        // connections it holds.
        // The guard's call is followed whatever the count is now: it may
        // have made the socket file unreachable.
        if (!paused) {
            const bool wanted = pauseWanted.exchange(false);
            const long free = wanted || !guarded ? FreeDescriptors() : -1;
            if (wanted || (free >= 0 && free < ListenFloor()))
                pauseListening(free);
        }
        if (paused && millisecondsSince(pausedAt) >= kMinPauseMs) {
            const long free = FreeDescriptors();
            if (free < 0 || free >= ListenFloor() + kDescriptorReserve)
                resumeListening(free);
        }

        if (!paused && (items[0].revents & ZMQ_POLLIN) != 0) {
            Result request = handshake->WaitForMessage(0);
            if (stopping)
                break;
            if (request.message.response.data.size() >= kLargeRequestBytes)
                trimDue = true;
            Result reply = answerFrame(request);
            handshake->SendResult(reply);
        }
        if (trimDue && (ready == 0 || millisecondsSince(lastTrim) >= kTrimEveryMs)) {
            ReturnFreedMemory();
            trimDue = false;
            lastTrim = Clock::now();
        }
    }
    // The guard sees `stopping` within its poll; its sockets are this
    // thread's again once it has ended.
    stopping = true;
    if (guardThread.joinable())
        guardThread.join();
    watch.Stop();
    wakeIn.close();
    wakeOut.close();
    {
        std::lock_guard<std::mutex> lock(brakeMutex);
        if (braked)
            RemoveSocketFile(heldPath());
        braked = false;
    }
    handshake->Stop();
}

void Broker::guardListener()
{
    const long floor = ListenFloor();
    while (!stopping) {
        zmq::pollitem_t item { watch.Events().handle(), 0, ZMQ_POLLIN, 0 };
        try {
            if (zmq::poll(&item, 1, std::chrono::milliseconds(kLoopCheckMs)) <= 0)
                continue;
        } catch (const zmq::error_t&) {
            break;
        }
        if (floor == 0) {
            (void)watch.Take();
            continue;
        }
        // The events lag behind the accepts when they come fast, so the
        // count is read again every few events rather than kept up by them.
        bool braking = false;
        int sinceCount = kRecountEvery;
        long free = 0;
        for (int event = watch.TakeOne(); event != PeerWatch::kNoEvent && !braking; event = watch.TakeOne()) {
            if (++sinceCount < kRecountEvery && free - sinceCount >= floor)
                continue;
            free = FreeDescriptors();
            sinceCount = 0;
            braking = free >= 0 && free < floor;
        }
        if (braking) {
            brake();
            wakeHandshakeThread();
            (void)watch.Take();
        }
    }
}

void Broker::wakeHandshakeThread()
{
    if (pauseWanted.exchange(true))
        return;
    try {
        (void)wakeOut.send(zmq::str_buffer("w"), zmq::send_flags::dontwait);
    } catch (const zmq::error_t&) { }
}

std::string Broker::heldPath() const
{
    return socketPath + ".held";
}

void Broker::brake()
{
    // Over TCP a failed accept is ignored: the handshake thread's unbind
    // is enough there.
    if (options.method != halvex::kMethodIpc)
        return;
    std::lock_guard<std::mutex> lock(brakeMutex);
    if (braked || paused)
        return;
    // No one else may connect to it, and no one finds it: a genuine client
    // retries until the socket is back.
    if (!RestrictSocketFile(socketPath, heldPath()))
        return;
    braked = true;
}

Result Broker::answerFrame(const Result& request)
{
    const int dropped = DropRemainingFrames(handshake->GetSocket());
    if (dropped > 0) {
        log.line("handshake refused: a message of " + std::to_string(dropped + 1) + " frames");
        return Failure(request, kMalformedRequest, SeveralFramesRefusal(dropped + 1));
    }
    return answerHandshake(request);
}

void Broker::pauseListening(long free)
{
    const std::string shortfall = "the descriptor limit (RLIMIT_NOFILE " + std::to_string(DescriptorLimit())
        + ") is nearly reached: " + std::to_string(free) + " free; try again in a moment";
    // What has arrived is answered, so that those clients learn why.
    for (int i = 0; i < kMaxDrained; ++i) {
        zmq::pollitem_t item { handshake->GetSocket().handle(), 0, ZMQ_POLLIN, 0 };
        try {
            if (zmq::poll(&item, 1, std::chrono::milliseconds(0)) <= 0)
                break;
        } catch (const zmq::error_t&) {
            break;
        }
        Result request = handshake->WaitForMessage(0);
        (void)DropRemainingFrames(handshake->GetSocket());
        Result reply = Failure(request, kSessionUnavailable, shortfall);
        handshake->SendResult(reply);
    }
    std::lock_guard<std::mutex> lock(brakeMutex);
    try {
        handshake->GetSocket().unbind(boundEndpoint);
    } catch (const zmq::error_t& e) {
        log.line(
            "cannot close the handshake socket " + boundEndpoint + " for want of descriptors: " + e.what());
        return;
    }
    paused = true;
    pausedAt = Clock::now();
    ++pauses;
    pauseLogged = pauses == 1 || millisecondsSince(lastPauseLog) >= kPauseLogMs;
    if (pauseLogged) {
        log.line("handshake socket closed: " + std::to_string(free) + " descriptors free of "
            + std::to_string(DescriptorLimit()) + ", the connections it held dropped"
            + (pauses > 1 ? " (" + std::to_string(pauses) + " times so far)" : std::string()));
        lastPauseLog = Clock::now();
    }
}

void Broker::resumeListening(long free)
{
    std::lock_guard<std::mutex> lock(brakeMutex);
    try {
        handshake->GetSocket().bind(boundEndpoint);
    } catch (const zmq::error_t& e) {
        // Tried again at the next check.
        if (millisecondsSince(lastPauseLog) >= kPauseLogMs) {
            log.line("cannot listen again on " + boundEndpoint + ": " + e.what());
            lastPauseLog = Clock::now();
        }
        return;
    }
    std::string error;
    if (options.method == halvex::kMethodIpc && !halvex::SetBrokerSocketAccess(Role(), socketPath, error))
        log.line(error);
    if (braked)
        RemoveSocketFile(heldPath());
    braked = false;
    paused = false;
    if (pauseLogged)
        log.line("handshake socket open again: " + std::to_string(free) + " descriptors free");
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
        else if (!DescriptorHeadroom(
                     static_cast<int>(ListenFloor()) + kDescriptorsPerSession + kDescriptorReserve,
                     shortfall))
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

    log.line("handshake from process " + std::to_string(clientProcess) + " ('"
        + LogField(client.extensionName) + "' " + LogField(client.extensionVersion) + ", method "
        + std::to_string(client.method) + "): session " + std::to_string(number) + " at "
        + bindAddress(options.method, callback));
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
