// echo_server: a server that answers the "ConnectTo-Qel" handshake as a
// broker would, so that qel-client or any client of the library completes
// it, and then echoes every request. The callback address it names is its
// own, so one reply socket serves both the handshake and the requests.
//
//   echo_server tcp PORT     listens on 127.0.0.1:PORT ("*": a free port)
//   echo_server ipc PATH     listens at PATH, a full path
//
// It prints "echo_server: listening on <port or path>" when ready. A request
// with the command "Quit" is answered, then the server ends.

#include <iostream>
#include <memory>
#include <string>

#include <torvel/qel/halvex.h>

using namespace Torvel::Qel::Halvex;

namespace {

// The answer to one result of WaitForMessage. Every result gets one, also an
// empty one: the reply socket takes requests in lock step.
Result answerFor(
    const Result& request, FailureReason why, const std::string& whyText, const std::string& callback)
{
    Result answer;
    // A reply carries its request's guid; that is how the client knows it.
    // For an unreadable request it is the guid read before the reader
    // stopped, empty when it read none.
    answer.message.guid = request.message.guid;
    answer.message.response.command = request.message.response.command;

    if (why != FailureReason::None) {
        answer.message.errorCode.errorCode = 400;
        answer.message.errorCode.errorSource = "echo_server";
        answer.message.errorCode.errorMessage = whyText;
        return answer;
    }
    if (request.message.response.command == "ConnectTo-Qel") {
        ConnectionDetails client = ConnectionDetails::Deserialize(request.message.response.data);
        std::cerr << "echo_server: handshake from process " << client.GetClientProcessId() << " ("
                  << client.extensionName << ")" << std::endl;
        // A TCP client connects to "tcp://localhost:" + callbackConnection,
        // an ipc client to "ipc://" + callbackConnection: a port, or the
        // whole path.
        ConnectToQelCommandResponse response;
        response.callbackConnection = callback;
        response.response = "welcome";
        response.serverVersion = "echo_server 1.0";
        answer.isSuccess = true;
        answer.message.response.data = ConnectToQelCommandResponse::Serialize(response);
        return answer;
    }
    answer.isSuccess = true;
    answer.message.response.data = request.message.response.data;
    return answer;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string transport = argc == 3 ? argv[1] : "";
    if (transport != "tcp" && transport != "ipc") {
        std::cerr << "usage: echo_server tcp PORT | echo_server ipc PATH" << std::endl;
        return 2;
    }

    NotificationFactory factory;
    std::unique_ptr<INotificationBase> server(factory.GetInstance("Server"));
    ConnectionDetails details;
    details.method = transport == "tcp" ? 0 : 1;
    details.name = argv[2];
    if (server->Start(details) != 0) {
        std::cerr << "echo_server: cannot listen: " << LastErrorMessage() << std::endl;
        return 1;
    }
    std::string callback = details.name;
    if (transport == "tcp") {
        const std::string bound = server->GetSocket().get(zmq::sockopt::last_endpoint);
        callback = bound.substr(bound.rfind(':') + 1);
    }
    std::cout << "echo_server: listening on " << callback << std::endl;

    for (;;) {
        const Result request = server->WaitForMessage(-1);
        const FailureReason why = LastErrorReason();
        const std::string whyText = LastErrorMessage();
        if (why == FailureReason::Stopped)
            break;
        if (why != FailureReason::None)
            std::cerr << "echo_server: " << whyText << std::endl;
        Result answer = answerFor(request, why, whyText, callback);
        server->SendResult(answer);
        if (why == FailureReason::None && request.message.response.command == "Quit")
            break;
    }
    server->Stop();
    return 0;
}
