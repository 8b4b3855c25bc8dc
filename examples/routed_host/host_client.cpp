// host_client: a host's client that calls host_server's two commands
// through qel-broker, which routes them (README, "Developing a host").
//
//   host_client tcp PORT                    the broker at tcp://localhost:PORT
//   host_client ipc elevated|shared-user    the broker published in the store
//
// It prints one line per reply, "Greet: hello, host developer". Exit status:
// 0 both replies successful, 1 one unsuccessful, 3 the handshake failed,
// 4 a request got no reply.

#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <torvel/qel/halvex.h>

using namespace Torvel::Qel::Halvex;

int main(int argc, char** argv)
{
    const std::string transport = argc == 3 ? argv[1] : "";
    const std::string where = argc == 3 ? argv[2] : "";
    if (!(transport == "tcp" || (transport == "ipc" && (where == "elevated" || where == "shared-user")))) {
        std::cerr << "usage: host_client tcp PORT | host_client ipc elevated|shared-user" << std::endl;
        return 2;
    }

    NotificationFactory factory;
    std::unique_ptr<INotificationBase> client(factory.GetInstance("Client"));
    ConnectionDetails details;
    details.method = transport == "tcp" ? kMethodTcp : kMethodIpc;
    details.elevated = where == "elevated" ? 1 : 0;
    details.name = transport == "tcp" ? where : std::string();
    details.extensionName = "host_client example";
    if (client->Start(details) != 0) {
        std::cerr << "host_client: handshake failed: " << LastErrorMessage() << std::endl;
        client->Stop();
        return 3;
    }

    int status = 0;
    const std::pair<const char*, const char*> calls[]
        = { { "Greet", "host developer" }, { "Sum", "1 2 3 4" } };
    for (const auto& [command, data] : calls) {
        Notification request;
        request.command = command;
        request.data = data;
        const Result reply = client->SendAndWait(request);
        if (reply.message.guid.empty()) {
            std::cerr << "host_client: " << command << ": no reply: " << LastErrorMessage() << std::endl;
            status = 4;
            break;
        }
        if (reply.isSuccess) {
            std::cout << command << ": " << reply.message.response.data << std::endl;
        } else {
            std::cout << command << ": failed, " << reply.message.errorCode.errorCode << " from "
                      << reply.message.errorCode.errorSource << ": " << reply.message.errorCode.errorMessage
                      << std::endl;
            status = 1;
        }
    }
    client->Stop();
    return status;
}
