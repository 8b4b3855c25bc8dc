#include "messages/envelope.h"

#include <exception>

#include "messages/json_codec.h"

namespace Torvel::Qel::Halvex {

namespace {

constexpr const char* kIsSuccess = "isSuccess";
constexpr const char* kErrorCode = "message.errorCode.errorCode";
constexpr const char* kErrorMessage = "message.errorCode.errorMessage";
constexpr const char* kErrorSource = "message.errorCode.errorSource";
constexpr const char* kGuid = "message.guid";
constexpr const char* kCommand = "message.response.command";
constexpr const char* kData = "message.response.data";

// The length of the seven keys with their quotes, colons, commas and braces,
// and room for the longest values of the flag and the number.
constexpr std::size_t kEnvelopeOverhead = 200;

// The member `key` of `root`, added as null when missing. A key given as a
// static string is neither copied into the value nor allocated for a lookup.
Json::Value& member(Json::Value& root, const char* key)
{
    return root[Json::StaticString(key)];
}

// The members are set in the order of the keys, each string referred to
// rather than copied; the texts outlive the value.
std::string writeEnvelope(
    bool isSuccess, const ResultError& error, const std::string& guid, const Notification& response)
{
    Json::Value root;
    member(root, kIsSuccess) = isSuccess;
    member(root, kErrorCode) = error.errorCode;
    member(root, kErrorMessage) = json::TextRef(error.errorMessage);
    member(root, kErrorSource) = json::TextRef(error.errorSource);
    member(root, kGuid) = json::TextRef(guid);
    member(root, kCommand) = json::TextRef(response.command);
    member(root, kData) = json::TextRef(response.data);
    const std::size_t expected = kEnvelopeOverhead + error.errorMessage.size() + error.errorSource.size()
        + guid.size() + response.command.size() + response.data.size();
    return json::Write(root, expected);
}

} // namespace

std::string SerializeResult(const Result& result)
{
    return writeEnvelope(
        result.isSuccess, result.message.errorCode, result.message.guid, result.message.response);
}

std::string SerializeRequest(const std::string& guid, const Notification& notification)
{
    return writeEnvelope(false, ResultError(), guid, notification);
}

Result DeserializeResult(std::string text)
{
    return DeserializeResult(std::string_view(text));
}

Result DeserializeResult(std::string_view text)
{
    Result result;
    try {
        Json::Value root;
        if (!json::Parse(text.data(), text.data() + text.size(), root))
            return result;
        // Each field is assigned as soon as it is read, so a failure keeps
        // what came before it.
        result.isSuccess = member(root, kIsSuccess).asBool();
        result.message.errorCode.errorCode = member(root, kErrorCode).asInt();
        result.message.errorCode.errorMessage = member(root, kErrorMessage).asString();
        result.message.errorCode.errorSource = member(root, kErrorSource).asString();
        result.message.guid = member(root, kGuid).asString();
        result.message.response.command = member(root, kCommand).asString();
        result.message.response.data = member(root, kData).asString();
    } catch (const std::exception&) {
        result.isSuccess = false;
        result.message.response.data = "InvalidJson";
    }
    return result;
}

} // namespace Torvel::Qel::Halvex
