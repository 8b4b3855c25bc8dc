#include "torvel/qel/halvex/connection_details.h"

#include <exception>

#include "messages/json_codec.h"
#include "messages/take.h"
#include "platform/process.h"

namespace Torvel::Qel::Halvex {

using detail::take;

ConnectionDetails::ConnectionDetails() : clientProcessId(0), method(1), type(0), elevated(1) { }

ConnectionDetails::ConnectionDetails(const ConnectionDetails& other) = default;

ConnectionDetails::ConnectionDetails(ConnectionDetails&& other) noexcept
    : clientProcessId(other.clientProcessId),
      method(other.method),
      type(other.type),
      elevated(other.elevated),
      extensionId(take(other.extensionId)),
      extensionName(take(other.extensionName)),
      extensionVersion(take(other.extensionVersion)),
      sdkVersion(take(other.sdkVersion)),
      sdkLanguage(take(other.sdkLanguage)),
      name(take(other.name))
{ }

ConnectionDetails::~ConnectionDetails() = default;

ConnectionDetails& ConnectionDetails::operator=(const ConnectionDetails& other) = default;

ConnectionDetails& ConnectionDetails::operator=(ConnectionDetails&& other) noexcept
{
    if (this != &other) {
        clientProcessId = other.clientProcessId;
        method = other.method;
        type = other.type;
        elevated = other.elevated;
        extensionId = take(other.extensionId);
        extensionName = take(other.extensionName);
        extensionVersion = take(other.extensionVersion);
        sdkVersion = take(other.sdkVersion);
        sdkLanguage = take(other.sdkLanguage);
        name = take(other.name);
    }
    return *this;
}

std::string ConnectionDetails::Serialize(ConnectionDetails& details)
{
    Json::Value root;
    root["method"] = details.method;
    root["type"] = details.type;
    root["extensionId"] = details.extensionId;
    root["extensionName"] = details.extensionName;
    root["extensionVersion"] = details.extensionVersion;
    root["sdkVersion"] = details.sdkVersion;
    root["sdkLanguage"] = details.sdkLanguage;
    root["name"] = details.name;
    // The writer's own process, whatever the record holds.
    root["clientProcessId"] = static_cast<int>(platform::CurrentProcessId());
    return json::Write(root);
}

ConnectionDetails ConnectionDetails::Deserialize(std::string text)
{
    ConnectionDetails details;
    try {
        Json::Value root;
        if (!json::Parse(text.data(), text.data() + text.size(), root))
            return details;
        // Each field is assigned as soon as it is read, so a failure keeps
        // what came before it. "elevated" is never read.
        details.method = root["method"].asInt();
        details.type = root["type"].asInt();
        details.extensionId = root["extensionId"].asString();
        details.extensionName = root["extensionName"].asString();
        details.extensionVersion = root["extensionVersion"].asString();
        details.sdkVersion = root["sdkVersion"].asString();
        details.sdkLanguage = root["sdkLanguage"].asString();
        details.name = root["name"].asString();
        details.clientProcessId = root["clientProcessId"].asInt();
    } catch (const std::exception&) { }
    return details;
}

int ConnectionDetails::GetClientProcessId()
{
    return clientProcessId;
}

} // namespace Torvel::Qel::Halvex
