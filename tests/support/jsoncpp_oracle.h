/*
 * Turns three record types into JSON text and back. Writers fill a flat Json::Value and pass it to
 * the shared compact writer; readers go through the shared parser and then copy fields out one at
 * a time. Readers let no standard exception out: bad input gives a default or partly filled
 * record, so the order of the field reads decides what survives.
 */
#ifndef QELHALVEX_TESTS_SUPPORT_JSONCPP_ORACLE_H
#define QELHALVEX_TESTS_SUPPORT_JSONCPP_ORACLE_H

// The records written and read the plain JsonCpp way, with nothing kept
// between calls: a value that copies every string, a new builder and reader
// per call, member access and asBool/asInt/asString key by key. The library's
// own codec must give exactly these bytes and these fields; tests, fuzz
// targets and benchmarks compare against them.

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <json/json.h>

#include "torvel/qel/halvex/connect_to_qel_command_response.h"
#include "torvel/qel/halvex/connection_details.h"
#include "torvel/qel/halvex/result.h"

namespace qeloracle {

namespace halvex = Torvel::Qel::Halvex;

// May throw (nesting deeper than the reader's limit).
inline bool Parse(std::string_view text, Json::Value& root)
{
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // The null last argument drops the parser's error text, so a caller learns of a syntax error
    // from the false return alone.
    return reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
}

inline std::string Write(const Json::Value& root)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation puts the document on one line with no padding, which matters where
    // texts are compared byte for byte.
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

inline std::string WriteResult(const halvex::Result& r)
{
    // JsonCpp keeps object members sorted by key, so reordering these assignments does not change
    // the text.
    Json::Value root;
    root["isSuccess"] = r.isSuccess;
    // The dots are part of one flat key; no nested message object is made.
    root["message.errorCode.errorCode"] = r.message.errorCode.errorCode;
    root["message.errorCode.errorMessage"] = r.message.errorCode.errorMessage;
    root["message.errorCode.errorSource"] = r.message.errorCode.errorSource;
    root["message.guid"] = r.message.guid;
    root["message.response.command"] = r.message.response.command;
    root["message.response.data"] = r.message.response.data;
    return Write(root);
}

// `processId` stands for the writer's process id, which the text carries.
inline std::string WriteDetails(const halvex::ConnectionDetails& d, int processId)
{
    Json::Value root;
    root["method"] = d.method;
    root["type"] = d.type;
    root["extensionId"] = d.extensionId;
    root["extensionName"] = d.extensionName;
    root["extensionVersion"] = d.extensionVersion;
    root["sdkVersion"] = d.sdkVersion;
    root["sdkLanguage"] = d.sdkLanguage;
    root["name"] = d.name;
    // The id comes from the parameter; d.clientProcessId is ignored here, although ReadDetails
    // fills it.
    root["clientProcessId"] = processId;
    return Write(root);
}

inline std::string WriteResponse(const halvex::ConnectToQelCommandResponse& r)
{
    Json::Value root;
    root["callbackConnection"] = r.callbackConnection;
    root["response"] = r.response;
    root["sdkVersion"] = r.sdkVersion;
    root["serverVersion"] = r.serverVersion;
    return Write(root);
}

inline halvex::Result ReadResult(std::string_view text)
{
    halvex::Result r;
    try {
        Json::Value root;
        // A syntax error returns the default record, without the InvalidJson marker set in the
        // handler below.
        if (!Parse(text, root))
            return r;
        // A missing key reads as null and converts to false, 0 or an empty string. A value that
        // cannot convert throws, as does a root that is an array.
        r.isSuccess = root["isSuccess"].asBool();
        r.message.errorCode.errorCode = root["message.errorCode.errorCode"].asInt();
        r.message.errorCode.errorMessage = root["message.errorCode.errorMessage"].asString();
        r.message.errorCode.errorSource = root["message.errorCode.errorSource"].asString();
        r.message.guid = root["message.guid"].asString();
        r.message.response.command = root["message.response.command"].asString();
        r.message.response.data = root["message.response.data"].asString();
    } catch (const std::exception&) {
        // Fields read before the throw stay. With isSuccess true, errorCode 5 and an array as
        // guid, the code stays 5, isSuccess goes back to false and data becomes InvalidJson.
        r.isSuccess = false;
        r.message.response.data = "InvalidJson";
    }
    return r;
}

inline halvex::ConnectionDetails ReadDetails(std::string_view text)
{
    halvex::ConnectionDetails d;
    try {
        Json::Value root;
        if (!Parse(text, root))
            return d;
        // A failed conversion ends the reading without a marker: method 1 with type "x" keeps
        // method 1 and leaves type and the later fields at their defaults.
        d.method = root["method"].asInt();
        d.type = root["type"].asInt();
        d.extensionId = root["extensionId"].asString();
        d.extensionName = root["extensionName"].asString();
        d.extensionVersion = root["extensionVersion"].asString();
        d.sdkVersion = root["sdkVersion"].asString();
        d.sdkLanguage = root["sdkLanguage"].asString();
        d.name = root["name"].asString();
        d.clientProcessId = root["clientProcessId"].asInt();
    } catch (const std::exception&) { }
    return d;
}

inline halvex::ConnectToQelCommandResponse ReadResponse(std::string_view text)
{
    halvex::ConnectToQelCommandResponse r;
    try {
        Json::Value root;
        if (!Parse(text, root))
            return r;
        r.callbackConnection = root["callbackConnection"].asString();
        r.response = root["response"].asString();
        // Read before sdkVersion, so an array here also leaves sdkVersion at its default.
        r.serverVersion = root["serverVersion"].asString();
        r.sdkVersion = root["sdkVersion"].asString();
    } catch (const std::exception&) { }
    return r;
}

} // namespace qeloracle

#endif
