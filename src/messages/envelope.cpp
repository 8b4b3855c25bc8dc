#include "messages/envelope.h"

#include <exception>

#include "messages/json_codec.h"

namespace Torvel::Qel::Halvex {

namespace {
const char* const kIsSuccess = "isSuccess";
const char* const kErrorCode = "message.errorCode.errorCode";
const char* const kErrorMessage = "message.errorCode.errorMessage";
const char* const kErrorSource = "message.errorCode.errorSource";
const char* const kGuid = "message.guid";
const char* const kCommand = "message.response.command";
const char* const kData = "message.response.data";
} // namespace

std::string SerializeResult(const Result& result)
{
    Json::Value root;
    root[kIsSuccess] = result.isSuccess;
    root[kErrorCode] = result.message.errorCode.errorCode;
    root[kErrorMessage] = result.message.errorCode.errorMessage;
    root[kErrorSource] = result.message.errorCode.errorSource;
    root[kGuid] = result.message.guid;
    root[kCommand] = result.message.response.command;
    root[kData] = result.message.response.data;
    return json::Write(root);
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
        result.isSuccess = root[kIsSuccess].asBool();
        result.message.errorCode.errorCode = root[kErrorCode].asInt();
        result.message.errorCode.errorMessage = root[kErrorMessage].asString();
        result.message.errorCode.errorSource = root[kErrorSource].asString();
        result.message.guid = root[kGuid].asString();
        result.message.response.command = root[kCommand].asString();
        result.message.response.data = root[kData].asString();
    } catch (const std::exception&) {
        result.isSuccess = false;
        result.message.response.data = "InvalidJson";
    }
    return result;
}

} // namespace Torvel::Qel::Halvex
