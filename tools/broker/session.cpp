#include "broker/session.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "broker/commands.h"
#include "broker/peer_watch.h"
#include "broker/resources.h"

namespace qelbroker {

namespace halvex = Torvel::Qel::Halvex;
using Clock = std::chrono::steady_clock;

// How soon a session's thread sees a stop asked for from another thread.
constexpr int kStopCheckMs = 100;

namespace {

int millisecondsSince(Clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

} // namespace

Session::Session(int number, ConnectionDetails client, int method, halvex::BrokerRole role,
    std::string bindName, int idleMs, Log& log, Dispatcher& dispatcher)
    : number(number),
      clientProcessId(client.clientProcessId),
      client(std::make_unique<ConnectionDetails>(std::move(client))),
      method(method),
      role(role),
      bindName(std::move(bindName)),
      idleMs(idleMs),
      log(log),
      dispatcher(dispatcher)
{ }

Session::~Session()
{
    Stop();
    Join();
}

std::string Session::Open(std::string& error)
{
    try {
        halvex::NotificationFactory factory;
        endpoint.reset(factory.GetInstance("Server"));
        endpoint->GetSocket().set(zmq::sockopt::handshake_ivl, kGreetingLimitMs);
        endpoint->GetSocket().set(zmq::sockopt::backlog, kSessionBacklog);
    } catch (const zmq::error_t& e) {
        client.reset();
        finished = true;
        error = std::string("cannot make the session's endpoint: ") + e.what();
        return std::string();
    }
    // The promise goes with the thread, which sets it once and lives on.
    std::promise<std::string> bound;
    std::future<std::string> callback = bound.get_future();
    thread = std::thread([this, promise = std::move(bound)]() mutable { serve(promise); });
    std::string connection = callback.get();
    if (connection.empty()) {
        Join();
        error = openError;
    }
    return connection;
}

void Session::Stop()
{
    // The session's thread alone touches its sockets; it looks at this
    // between polls.
    stopRequested = true;
}

void Session::Join()
{
    if (thread.joinable())
        thread.join();
}

void Session::serve(std::promise<std::string>& bound)
{
    // The thread that starts the endpoint is the only one whose exchange
    // calls act on it.
    ConnectionDetails place;
    place.method = method;
    place.name = bindName;
    const bool started = endpoint->Start(place) == 0;
    const bool ipc = method == halvex::kMethodIpc;
    if (!started || (ipc && !halvex::SetBrokerSocketAccess(role, bindName, openError))) {
        if (started) {
            endpoint->Stop();
        } else {
            const std::string known = halvex::TransportBindAddress(method, bindName);
            const std::string address = known.empty() ? bindName : known;
            openError = "cannot bind the session's callback socket at " + address + ": "
                + halvex::LastErrorMessage();
        }
        if (ipc)
            RemoveSocketFile(bindName);
        client.reset();
        finished = true;
        bound.set_value(std::string());
        return;
    }
    // Watched before the client learns the address, so that no connection
    // comes and goes unseen. Without a monitor the session still ends on its
    // idle limit.
    PeerWatch watch;
    const bool watching = watch.Start(endpoint->GetContext(), endpoint->GetSocket(),
        "inproc://qel-broker-session-" + std::to_string(number));
    const std::string last = endpoint->GetSocket().get(zmq::sockopt::last_endpoint);
    if (method == halvex::kMethodIpc)
        bound.set_value(bindName);
    else
        bound.set_value(last.substr(last.rfind(':') + 1));

    // Requests are taken from the socket as frames, so that a routed one
    // goes on byte for byte.
    RouteLinks links(endpoint->GetContext(), dispatcher.routeTimeoutMs());
    int requests = 0;
    std::string ending = "by the broker's stop";
    const Clock::time_point opened = Clock::now();
    const int connectLimitMs = kConnectLimitMs;
    Clock::time_point lastRequest = opened;
    while (!stopRequested) {
        const int remaining = idleMs - millisecondsSince(lastRequest);
        if (remaining <= 0) {
            ending = "after " + std::to_string(idleMs) + " ms idle";
            break;
        }
        // Until a client has connected, the handshake time limit counts.
        const int toConnect = connectLimitMs - millisecondsSince(opened);
        if (watching && !watch.Seen() && toConnect <= 0) {
            ending = "as no client connected within " + std::to_string(connectLimitMs) + " ms";
            break;
        }
        int wait = std::min(remaining, kStopCheckMs);
        if (watching && !watch.Seen())
            wait = std::max(1, std::min(wait, toConnect));
        zmq::pollitem_t items[] = {
            { endpoint->GetSocket().handle(), 0, ZMQ_POLLIN, 0 },
            { watching ? watch.Events().handle() : nullptr, 0, ZMQ_POLLIN, 0 },
        };
        try {
            (void)zmq::poll(items, watching ? 2 : 1, std::chrono::milliseconds(wait));
        } catch (const zmq::error_t&) {
            break;
        }
        if (watching && (items[1].revents & ZMQ_POLLIN) != 0) {
            const int accepted = watch.Take();
            if (watch.AllGone()) {
                ending = "as its client went away";
                break;
            }
            // Peers beyond the one client, while the process runs short of
            // descriptors: the session's socket is being flooded. Ending it
            // gives back every descriptor it holds.
            if (accepted > 0 && watch.Peers() > 1) {
                const long free = FreeDescriptors();
                if (free >= 0 && free < SessionDescriptorFloor()) {
                    ending = "as " + std::to_string(watch.Peers()) + " peers held its socket with "
                        + std::to_string(free) + " descriptors left";
                    // At once: the stop below may take a while, and the
                    // socket would go on accepting meanwhile.
                    try {
                        endpoint->GetSocket().unbind(last);
                    } catch (const zmq::error_t&) { }
                    break;
                }
            }
        }
        if ((items[0].revents & ZMQ_POLLIN) == 0)
            continue;
        try {
            // A message is waiting: every frame of it is there.
            zmq::message_t part;
            if (!endpoint->GetSocket().recv(part, zmq::recv_flags::dontwait))
                continue;
            const std::string frame(static_cast<const char*>(part.data()), part.size());
            const int frames = part.more() ? 1 + DropRemainingFrames(endpoint->GetSocket()) : 1;
            const std::string reply = dispatcher.answer(frame, frames, number, *client, links, stopRequested);
            if (stopRequested)
                break;
            (void)endpoint->GetSocket().send(zmq::buffer(reply), zmq::send_flags::none);
        } catch (const zmq::error_t&) {
            break;
        }
        ++requests;
        lastRequest = Clock::now();
    }

    // The monitor's and the routes' sockets first: terminating the context
    // waits for them.
    links.close();
    watch.Stop();
    endpoint->Stop();
    if (method == halvex::kMethodIpc)
        RemoveSocketFile(bindName);
    client.reset();
    log.line("session " + std::to_string(number) + " (process " + std::to_string(clientProcessId) + ") ended "
        + ending + ", " + std::to_string(requests) + " request" + (requests == 1 ? "" : "s"));
    finished = true;
}

void RemoveSocketFile(const std::string& path)
{
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_socket(std::filesystem::symlink_status(path, ec)))
        std::filesystem::remove(path, ec);
}

bool RestrictSocketFile(const std::string& path, const std::string& to)
{
    std::error_code ec;
    if (!std::filesystem::is_socket(std::filesystem::symlink_status(path, ec)))
        return false;
    std::filesystem::permissions(path,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ec);
    if (ec)
        return false;
    std::filesystem::rename(path, to, ec);
    return !ec;
}

int DropRemainingFrames(zmq::socket_t& socket)
{
    int dropped = 0;
    try {
        while (socket.get(zmq::sockopt::rcvmore)) {
            zmq::message_t frame;
            // The parts of a message arrive together: this does not block.
            if (!socket.recv(frame, zmq::recv_flags::dontwait))
                break;
            ++dropped;
        }
    } catch (const zmq::error_t&) { }
    return dropped;
}

} // namespace qelbroker
