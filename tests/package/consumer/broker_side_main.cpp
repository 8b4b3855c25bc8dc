// A broker outside the tree, built on the installed package: it takes the
// role's lock, binds a server endpoint where the broker-side calls say,
// publishes its name, then checks what a client would read and withdraws
// again.
//   broker_side_app NAME   prints the socket path, exits 0 when all went well

#include <iostream>
#include <memory>
#include <string>

#include <torvel/qel/halvex.h>

using namespace Torvel::Qel::Halvex;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: broker_side_app NAME" << std::endl;
        return 2;
    }
    const std::string name = argv[1];
    std::string folder;
    std::string path;
    std::string error;
    BrokerRoleLock lock;
    if (!CreateBrokerSocketFolder(BrokerRole::sharedUser, folder, error)
        || !BrokerSocketPath(BrokerRole::sharedUser, name, path, error)
        || !lock.Acquire(BrokerRole::sharedUser, error)) {
        std::cerr << error << std::endl;
        return 1;
    }
    // A second holder is refused while this one lives.
    BrokerRoleLock second;
    if (second.Acquire(BrokerRole::sharedUser, error) || error.find("another broker") == std::string::npos) {
        std::cerr << "a second lock: " << error << std::endl;
        return 1;
    }
    NotificationFactory factory;
    std::unique_ptr<INotificationBase> server(factory.GetInstance("Server"));
    ConnectionDetails place;
    place.method = 1;
    place.name = path;
    if (server->Start(place) != 0) {
        std::cerr << "cannot bind " << BrokerIpcAddress(path) << std::endl;
        return 1;
    }
    std::string published;
    const bool ok = SetBrokerSocketAccess(BrokerRole::sharedUser, path, error)
        && PublishBrokerSocketName(BrokerRole::sharedUser, name, error)
        && ReadBrokerSocketName(BrokerRole::sharedUser, published) && published == name;
    std::cout << path << '\n' << BrokerValueLocation(BrokerRole::sharedUser) << std::endl;
    // The caller looks at the files' modes before they go.
    std::string line;
    std::getline(std::cin, line);
    const bool withdrawn = WithdrawBrokerSocketName(BrokerRole::sharedUser, name, error)
        && !ReadBrokerSocketName(BrokerRole::sharedUser, published);
    server->Stop();
    lock.Release();
    if (!ok || !withdrawn)
        std::cerr << (error.empty() ? "the published name did not read back" : error) << std::endl;
    return ok && withdrawn ? 0 : 1;
}
