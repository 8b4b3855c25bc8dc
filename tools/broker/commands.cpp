/*
 * Builds the broker's own replies as Result values, without any input or output.
 * AnswerSessionRequest first turns away what IsMalformed catches, then answers Echo with the
 * request's data and WhoAmI with the text from DescribeClient, and leaves other commands to
 * Failure. Successful and failed replies alike carry the request's guid and command.
 */
#include "broker/commands.h"

#include <json/json.h>

namespace qelbroker {

const char kErrorSource[] = "qel-broker";

bool IsMalformed(const Result& request)
{
    return request.message.guid.empty()
        || (!request.isSuccess && request.message.response.data == "InvalidJson");
}

Result Failure(const Result& request, int code, const std::string& message)
{
    Result reply;
    reply.isSuccess = false;
    // Copied as it is, so the refusal of a request without a guid has an empty guid too.
    reply.message.guid = request.message.guid;
    reply.message.response.command = request.message.response.command;
    reply.message.errorCode.errorCode = code;
    reply.message.errorCode.errorSource = kErrorSource;
    reply.message.errorCode.errorMessage = message;
    return reply;
}

Result AnswerSessionRequest(const Result& request, const ConnectionDetails& client)
{
    // Tested before the command is looked at: an Echo without a guid gets 400, not its data back.
    if (IsMalformed(request))
        return Failure(request, kMalformedRequest, "malformed request");

    const std::string& command = request.message.response.command;
    Result reply;
    reply.isSuccess = true;
    reply.message.guid = request.message.guid;
    reply.message.response.command = command;
    // The comparison is exact, so "echo" ends in the 404 branch.
    if (command == "Echo")
        reply.message.response.data = request.message.response.data;
    else if (command == "WhoAmI")
        reply.message.response.data = DescribeClient(client);
    else
        return Failure(request, kUnknownCommand, "unknown command '" + command + "'");
    return reply;
}

std::string DescribeClient(ConnectionDetails client)
{
    // The record as read from the handshake; ConnectionDetails::Serialize
    // would put the broker's own process id in.
    Json::Value root(Json::objectValue);
    root["clientProcessId"] = client.GetClientProcessId();
    root["extensionId"] = client.extensionId;
    root["extensionName"] = client.extensionName;
    root["extensionVersion"] = client.extensionVersion;
    root["sdkVersion"] = client.sdkVersion;
    root["sdkLanguage"] = client.sdkLanguage;
    root["type"] = client.type;
    root["method"] = client.method;
    root["name"] = client.name;
    Json::StreamWriterBuilder writer;
    // An empty indentation makes jsoncpp write the object without line breaks; its default would
    // spread it over several lines.
    writer["indentation"] = "";
    return Json::writeString(writer, root);
}

std::string SeveralFramesRefusal(int frames)
{
    return "a request is one frame; this message had " + std::to_string(frames);
}

} // namespace qelbroker
