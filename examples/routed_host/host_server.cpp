// host_server: a host's server endpoint with two commands, reached through
// qel-broker --route (README, "Developing a host"):
//
//   Greet   data NAME          answers "hello, NAME"
//   Sum     data "1 2 3"       answers the sum of the whole numbers, "6"
//
//   host_server tcp PORT       listens on 127.0.0.1:PORT ("*": a free port)
//   host_server ipc PATH       listens at PATH, a full path
//
// When ready it prints "host_server: listening on ADDRESS", the ADDRESS to
// give qel-broker --route COMMAND=ADDRESS. SIGINT or SIGTERM ends it.

#include <csignal>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <torvel/qel/halvex.h>

using namespace Torvel::Qel::Halvex;

namespace {

volatile std::sig_atomic_t stopping = 0;

extern "C" void onSignal(int)
{
    stopping = 1;
}

// The reply to one request: its guid and command, and the answer or why
// there is none.
Result answer(const Result& request)
{
    Result reply;
    reply.message.guid = request.message.guid;
    reply.message.response.command = request.message.response.command;
    const std::string& command = request.message.response.command;
    const std::string& data = request.message.response.data;
    auto refuse = [&reply](int code, const std::string& why) {
        reply.isSuccess = false;
        reply.message.errorCode.errorCode = code;
        reply.message.errorCode.errorSource = "host_server";
        reply.message.errorCode.errorMessage = why;
        return reply;
    };
    if (command == "Greet") {
        if (data.empty())
            return refuse(400, "Greet needs a name");
        reply.isSuccess = true;
        reply.message.response.data = "hello, " + data;
        return reply;
    }
    if (command == "Sum") {
        std::istringstream numbers(data);
        long long sum = 0;
        long long value = 0;
        while (numbers >> value)
            sum += value;
        if (!numbers.eof())
            return refuse(400, "Sum takes whole numbers separated by blanks");
        reply.isSuccess = true;
        reply.message.response.data = std::to_string(sum);
        return reply;
    }
    return refuse(404, "host_server has no command '" + command + "'");
}

} // namespace

int main(int argc, char** argv)
{
    const std::string transport = argc == 3 ? argv[1] : "";
    if (transport != "tcp" && transport != "ipc") {
        std::cerr << "usage: host_server tcp PORT | host_server ipc PATH" << std::endl;
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    NotificationFactory factory;
    std::unique_ptr<INotificationBase> server(factory.GetInstance("Server"));
    ConnectionDetails place;
    place.method = transport == "tcp" ? kMethodTcp : kMethodIpc;
    place.name = argv[2];
    if (server->Start(place) != 0) {
        std::cerr << "host_server: cannot listen: " << LastErrorMessage() << std::endl;
        return 1;
    }
    // The address as bound: over TCP with the port the system chose.
    std::cout << "host_server: listening on " << server->GetSocket().get(zmq::sockopt::last_endpoint)
              << std::endl;

    while (stopping == 0) {
        // Short waits, so that a signal is seen soon.
        Result request = server->WaitForMessage(500);
        if (LastErrorReason() == FailureReason::TimedOut)
            continue;
        // Every other result is answered, an unreadable request included:
        // the reply socket goes in lock step.
        Result reply = answer(request);
        server->SendResult(reply);
    }
    server->Stop();
    return 0;
}
