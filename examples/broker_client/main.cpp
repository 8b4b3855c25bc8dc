// broker_client: a host that talks to qel-broker and, when anything fails,
// says why.
//
//   broker_client tcp PORT                      the broker at tcp://localhost:PORT
//   broker_client ipc elevated|shared-user      the broker published in the store
//
// It sends Echo, WhoAmI and a command the broker does not know, and prints
// each reply. Exit status: 0 every reply came, 3 the handshake failed, 4 a
// request got no reply. The reason is printed in each case.

#include <iostream>
#include <memory>
#include <string>

#include <torvel/qel/halvex.h>

using namespace Torvel::Qel::Halvex;

namespace {

// "timed out (9): timed out after 60000 ms"
std::string reason()
{
    const FailureReason why = LastErrorReason();
    return std::string(FailureReasonName(why)) + " (" + std::to_string(static_cast<int>(why))
        + "): " + LastErrorMessage();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string transport = argc == 3 ? argv[1] : "";
    const std::string where = argc == 3 ? argv[2] : "";
    if (!(transport == "tcp" || (transport == "ipc" && (where == "elevated" || where == "shared-user")))) {
        std::cerr << "usage: broker_client tcp PORT | broker_client ipc elevated|shared-user" << std::endl;
        return 2;
    }

    NotificationFactory factory;
    std::unique_ptr<INotificationBase> client(factory.GetInstance("Client"));
    ConnectionDetails details;
    details.method = transport == "tcp" ? 0 : 1;
    details.elevated = where == "elevated" ? 1 : 0;
    details.name = transport == "tcp" ? where : std::string();
    details.extensionName = "broker_client example";
    if (client->Start(details) != 0) {
        std::cerr << "broker_client: handshake failed: " << reason() << std::endl;
        client->Stop();
        return 3;
    }
    std::cout << "connected to " << client->GetSocket().get(zmq::sockopt::last_endpoint) << std::endl;

    int status = 0;
    for (const char* command : { "Echo", "WhoAmI", "NoSuchCommand" }) {
        Notification request;
        request.command = command;
        request.data = std::string("hello from ") + command;
        const Result reply = client->SendAndWait(request);
        if (reply.message.guid.empty()) {
            // Time-out, stop, a reply to another request: the reason says
            // which. After a time-out the socket still waits for the old
            // reply, so this client does not go on.
            std::cerr << "broker_client: " << command << ": no reply: " << reason() << std::endl;
            status = 4;
            break;
        }
        std::cout << command << ": isSuccess=" << (reply.isSuccess ? "true" : "false")
                  << " data=" << reply.message.response.data;
        if (!reply.isSuccess)
            std::cout << " error=" << reply.message.errorCode.errorCode << " ("
                      << reply.message.errorCode.errorMessage << ")";
        std::cout << std::endl;
    }
    client->Stop();
    return status;
}
