#ifndef QEL_TOOLS_COMMON_ENVELOPE_JSON_H
#define QEL_TOOLS_COMMON_ENVELOPE_JSON_H

// Envelope texts read and written with JsonCpp, for the tools' own sockets
// and files. The library reads and writes envelopes exactly as this does
// (docs/protocol.md), so a text read here reads the same in any endpoint.

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <json/json.h>

#include <torvel/qel/halvex/result.h>

namespace qeltools {

// One JSON value from `text`; false when it is none. Never throws but
// std::bad_alloc.
inline bool ParseJson(std::string_view text, Json::Value& root)
{
    try {
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        return reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
    } catch (const Json::Exception&) {
        return false;
    }
}

// The same by RFC 8259 alone: no comments, nothing after the value.
inline bool ParseStrictJson(std::string_view text, Json::Value& root)
{
    try {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        return reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
    } catch (const Json::Exception&) {
        return false;
    }
}

// One compact line, no final line break.
inline std::string WriteJson(const Json::Value& root)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

// The Result `text` holds: the default Result for a text that is not JSON;
// isSuccess false and data "InvalidJson" for JSON of the wrong shape.
inline Torvel::Qel::Halvex::Result ReadEnvelope(std::string_view text)
{
    Torvel::Qel::Halvex::Result r;
    try {
        Json::Value root;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr))
            return r;
        r.isSuccess = root["isSuccess"].asBool();
        r.message.errorCode.errorCode = root["message.errorCode.errorCode"].asInt();
        r.message.errorCode.errorMessage = root["message.errorCode.errorMessage"].asString();
        r.message.errorCode.errorSource = root["message.errorCode.errorSource"].asString();
        r.message.guid = root["message.guid"].asString();
        r.message.response.command = root["message.response.command"].asString();
        r.message.response.data = root["message.response.data"].asString();
    } catch (const std::exception&) {
        r.isSuccess = false;
        r.message.response.data = "InvalidJson";
    }
    return r;
}

// The envelope text of `r`, byte for byte what the library sends.
inline std::string WriteEnvelope(const Torvel::Qel::Halvex::Result& r)
{
    Json::Value root(Json::objectValue);
    root["isSuccess"] = r.isSuccess;
    root["message.errorCode.errorCode"] = r.message.errorCode.errorCode;
    root["message.errorCode.errorMessage"] = r.message.errorCode.errorMessage;
    root["message.errorCode.errorSource"] = r.message.errorCode.errorSource;
    root["message.guid"] = r.message.guid;
    root["message.response.command"] = r.message.response.command;
    root["message.response.data"] = r.message.response.data;
    return WriteJson(root);
}

} // namespace qeltools

#endif
