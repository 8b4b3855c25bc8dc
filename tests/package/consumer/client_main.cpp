// A host outside the tree: the installed package's client talks to a broker
// given on the command line.
//   client_app ipc         the elevated broker published in the store
//   client_app tcp PORT    the broker at tcp://localhost:PORT
// Exits 0 when the handshake and every exchange went as expected.

#include <iostream>
#include <memory>
#include <string>

#include <torvel/qel/halvex.h>

using namespace Torvel::Qel::Halvex;

namespace {

bool expect(bool condition, const std::string& what)
{
    std::cout << (condition ? "ok: " : "FAIL: ") << what << std::endl;
    return condition;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string transport = argc > 1 ? argv[1] : "";
    if (!((transport == "ipc" && argc == 2) || (transport == "tcp" && argc == 3))) {
        std::cerr << "usage: client_app ipc | client_app tcp PORT" << std::endl;
        return 2;
    }

    NotificationFactory factory;
    std::unique_ptr<INotificationBase> client(factory.GetInstance("Client"));
    ConnectionDetails details;
    details.method = transport == "ipc" ? 1 : 0;
    details.elevated = 1;
    details.name = transport == "ipc" ? "" : argv[2];
    details.extensionName = "package consumer";
    if (!expect(client->Start(details) == 0, transport + ": handshake"))
        return 1;

    bool good = true;
    for (int i = 0; i < 3; ++i) {
        Notification n;
        n.command = "Echo";
        n.data = transport + " message " + std::to_string(i) + " \xc3\xa4";
        Result reply = client->SendAndWait(n);
        good
            &= expect(reply.isSuccess && reply.message.response.data == n.data && !reply.message.guid.empty(),
                transport + ": echo " + std::to_string(i) + " (guid " + reply.message.guid + ")");
    }

    // The broker saw this process's record, with the socket name read from
    // the store (ipc) or the port (tcp).
    Notification ask;
    ask.command = "Handshake";
    ConnectionDetails seen = ConnectionDetails::Deserialize(client->SendAndWait(ask).message.response.data);
    ConnectionDetails own = ConnectionDetails::Deserialize(ConnectionDetails::Serialize(details));
    good &= expect(seen.GetClientProcessId() == own.GetClientProcessId() && seen.name == details.name
            && seen.extensionName == "package consumer",
        transport + ": the broker got the handshake record (name '" + seen.name + "')");

    Notification unknown;
    unknown.command = "NoSuchCommand";
    Result refused = client->SendAndWait(unknown);
    good &= expect(!refused.isSuccess && refused.message.errorCode.errorCode != 0,
        transport + ": an unknown command is refused (" + refused.message.errorCode.errorMessage + ")");

    client->Stop();
    return good ? 0 : 1;
}
