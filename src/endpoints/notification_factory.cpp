#include "torvel/qel/halvex/endpoints.h"

#include "endpoints/notification_client.h"
#include "endpoints/notification_server.h"

namespace Torvel::Qel::Halvex {

NotificationFactory& NotificationFactory::operator=(const NotificationFactory& other) = default;

NotificationFactory::~NotificationFactory() = default;

INotificationBase* NotificationFactory::GetInstance(std::string role)
{
    // Exact, case-sensitive roles; "Server" first. `instance` changes only
    // once the new endpoint is fully made.
    if (role == "Server")
        instance = new NotificationServer();
    else if (role == "Client")
        instance = new NotificationClient();
    return instance;
}

} // namespace Torvel::Qel::Halvex
