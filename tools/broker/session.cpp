#include "broker/session.h"

#include <chrono>
#include <filesystem>

#include "broker/commands.h"

namespace qelbroker {

namespace halvex = Torvel::Qel::Halvex;
using Clock = std::chrono::steady_clock;

namespace {

int millisecondsSince(Clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// What WaitForMessage gives back when nothing arrived.
bool isEmpty(const Result& r)
{
    return !r.isSuccess && r.message.guid.empty() && r.message.response.command.empty()
        && r.message.response.data.empty() && r.message.errorCode.errorCode == 0
        && r.message.errorCode.errorSource.empty() && r.message.errorCode.errorMessage.empty();
}

} // namespace

Session::Session(int number, ConnectionDetails client, int method, halvex::BrokerRole role,
    std::string bindName, int idleMs, Log& log)
    : number(number),
      client(std::move(client)),
      method(method),
      role(role),
      bindName(std::move(bindName)),
      idleMs(idleMs),
      log(log)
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
    } catch (const zmq::error_t& e) {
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
    stopRequested = true;
    // A finished thread has stopped its endpoint already, or never started
    // it.
    if (endpoint && !finished)
        endpoint->Stop();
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
    const bool ipc = halvex::detail::IsIpc(method);
    if (!started || (ipc && !halvex::SetBrokerSocketAccess(role, bindName, openError))) {
        if (started) {
            endpoint->Stop();
        } else {
            const halvex::detail::Transport* transport = halvex::detail::FindTransport(method);
            const std::string address
                = transport != nullptr ? halvex::detail::BindAddress(*transport, bindName) : bindName;
            openError = "cannot bind the session's callback socket at " + address + ": "
                + halvex::LastErrorMessage();
        }
        if (ipc)
            RemoveSocketFile(bindName);
        finished = true;
        bound.set_value(std::string());
        return;
    }
    if (halvex::detail::IsIpc(method)) {
        bound.set_value(bindName);
    } else {
        const std::string last = endpoint->GetSocket().get(zmq::sockopt::last_endpoint);
        bound.set_value(last.substr(last.rfind(':') + 1));
    }

    int requests = 0;
    bool idle = false;
    Clock::time_point lastRequest = Clock::now();
    while (!stopRequested) {
        const int remaining = idleMs - millisecondsSince(lastRequest);
        if (remaining <= 0) {
            idle = true;
            break;
        }
        const Clock::time_point waitStart = Clock::now();
        Result request = endpoint->WaitForMessage(remaining);
        if (stopRequested)
            break;
        // An empty result within the limit is a frame that holds nothing
        // readable, which a reply socket must still answer.
        if (isEmpty(request) && millisecondsSince(waitStart) >= remaining) {
            idle = true;
            break;
        }
        Result reply = AnswerSessionRequest(request, client);
        endpoint->SendResult(reply);
        ++requests;
        lastRequest = Clock::now();
    }

    endpoint->Stop();
    if (halvex::detail::IsIpc(method))
        RemoveSocketFile(bindName);
    log.line("session " + std::to_string(number) + " (process " + std::to_string(client.clientProcessId)
        + ") ended "
        + (idle ? "after " + std::to_string(idleMs) + " ms idle" : std::string("by the broker's stop")) + ", "
        + std::to_string(requests) + " request" + (requests == 1 ? "" : "s"));
    finished = true;
}

void RemoveSocketFile(const std::string& path)
{
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_socket(std::filesystem::symlink_status(path, ec)))
        std::filesystem::remove(path, ec);
}

} // namespace qelbroker
