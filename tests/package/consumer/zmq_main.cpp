// A host that calls ZeroMQ itself on the endpoint's socket: it must compile
// and link with only what the package says (CMake target or pkg-config).

#include <iostream>
#include <memory>

#include <zmq.h>

#include <torvel/qel/halvex.h>

int main()
{
    Torvel::Qel::Halvex::NotificationFactory factory;
    std::unique_ptr<Torvel::Qel::Halvex::INotificationBase> server(factory.GetInstance("Server"));
    if (zmq_bind(server->GetSocket().handle(), "tcp://127.0.0.1:*") != 0) {
        std::cout << "zmq_bind failed: " << zmq_strerror(zmq_errno()) << '\n';
        return 1;
    }
    std::cout << "bound " << server->GetSocket().get(zmq::sockopt::last_endpoint) << '\n';
    server->Stop();
    return 0;
}
