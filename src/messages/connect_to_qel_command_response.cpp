#include "torvel/qel/halvex/connect_to_qel_command_response.h"

#include <exception>

#include "messages/json_codec.h"
#include "messages/take.h"

namespace Torvel::Qel::Halvex {

using detail::take;

ConnectToQelCommandResponse::ConnectToQelCommandResponse() = default;

ConnectToQelCommandResponse::ConnectToQelCommandResponse(const ConnectToQelCommandResponse& other) = default;

ConnectToQelCommandResponse::ConnectToQelCommandResponse(ConnectToQelCommandResponse&& other) noexcept
    : callbackConnection(take(other.callbackConnection)),
      response(take(other.response)),
      serverVersion(take(other.serverVersion)),
      sdkVersion(take(other.sdkVersion))
{ }

ConnectToQelCommandResponse::~ConnectToQelCommandResponse() = default;

ConnectToQelCommandResponse& ConnectToQelCommandResponse::operator=(const ConnectToQelCommandResponse& other)
    = default;

ConnectToQelCommandResponse& ConnectToQelCommandResponse::operator=(
    ConnectToQelCommandResponse&& other) noexcept
{
    if (this != &other) {
        callbackConnection = take(other.callbackConnection);
        response = take(other.response);
        serverVersion = take(other.serverVersion);
        sdkVersion = take(other.sdkVersion);
    }
    return *this;
}

std::string ConnectToQelCommandResponse::Serialize(ConnectToQelCommandResponse& response)
{
    Json::Value root;
    root["callbackConnection"] = response.callbackConnection;
    root["response"] = response.response;
    root["sdkVersion"] = response.sdkVersion;
    root["serverVersion"] = response.serverVersion;
    return json::Write(root);
}

ConnectToQelCommandResponse ConnectToQelCommandResponse::Deserialize(std::string text)
{
    ConnectToQelCommandResponse result;
    try {
        Json::Value root;
        if (!json::Parse(text.data(), text.data() + text.size(), root))
            return result;
        result.callbackConnection = root["callbackConnection"].asString();
        result.response = root["response"].asString();
        result.serverVersion = root["serverVersion"].asString();
        result.sdkVersion = root["sdkVersion"].asString();
    } catch (const std::exception&) { }
    return result;
}

} // namespace Torvel::Qel::Halvex
