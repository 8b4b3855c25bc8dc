#include "messages/envelope.h"

#include <exception>

#include "messages/flat_object_reader.h"
#include "messages/json_codec.h"

namespace Torvel::Qel::Halvex {

namespace {

// The keys in ascending byte order, the order of the written text and of
// the reading.
constexpr const char* kIsSuccess = "isSuccess";
constexpr const char* kErrorCode = "message.errorCode.errorCode";
constexpr const char* kErrorMessage = "message.errorCode.errorMessage";
constexpr const char* kErrorSource = "message.errorCode.errorSource";
constexpr const char* kGuid = "message.guid";
constexpr const char* kCommand = "message.response.command";
constexpr const char* kData = "message.response.data";

constexpr std::string_view kKeys[]
    = { kIsSuccess, kErrorCode, kErrorMessage, kErrorSource, kGuid, kCommand, kData };
constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

// The member `key` of `root`, added as null when missing. A key given as a
// static string is neither copied into the value nor allocated for a lookup.
Json::Value& member(Json::Value& root, const char* key)
{
    return root[Json::StaticString(key)];
}

// The common shape, read without the JSON library. False when the text has
// another shape or a conversion would fail; `read` is then partly filled.
bool readFlat(std::string_view text, Result& read)
{
    flat::InMember found[kKeyCount];
    if (!flat::ReadObject(text, kKeys, found, kKeyCount))
        return false;
    return flat::AsBool(found[0], read.isSuccess) && flat::AsInt(found[1], read.message.errorCode.errorCode)
        && flat::AsText(found[2], read.message.errorCode.errorMessage)
        && flat::AsText(found[3], read.message.errorCode.errorSource)
        && flat::AsText(found[4], read.message.guid) && flat::AsText(found[5], read.message.response.command)
        && flat::AsText(found[6], read.message.response.data);
}

// Every other text, read by the JSON library's own reader.
Result readWithLibrary(std::string_view text)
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

} // namespace

EnvelopeText::EnvelopeText(const Result& result) noexcept
    : EnvelopeText(result.isSuccess, result.message.errorCode.errorCode,
        result.message.errorCode.errorMessage, result.message.errorCode.errorSource, result.message.guid,
        result.message.response.command, result.message.response.data)
{ }

EnvelopeText::EnvelopeText(const std::string& guid, const Notification& notification) noexcept
    : EnvelopeText(false, 0, {}, {}, guid, notification.command, notification.data)
{ }

EnvelopeText::EnvelopeText(bool isSuccess, int errorCode, std::string_view errorMessage,
    std::string_view errorSource, std::string_view guid, std::string_view command,
    std::string_view data) noexcept
    : members_ { flat::OutMember::Boolean(kIsSuccess, isSuccess),
          flat::OutMember::Integer(kErrorCode, errorCode), flat::OutMember::Text(kErrorMessage, errorMessage),
          flat::OutMember::Text(kErrorSource, errorSource), flat::OutMember::Text(kGuid, guid),
          flat::OutMember::Text(kCommand, command), flat::OutMember::Text(kData, data) },
      text_(members_, kKeyCount)
{ }

std::string SerializeResult(const Result& result)
{
    return EnvelopeText(result).str();
}

std::string SerializeRequest(const std::string& guid, const Notification& notification)
{
    return EnvelopeText(guid, notification).str();
}

Result DeserializeResult(std::string text)
{
    return DeserializeResult(std::string_view(text));
}

Result DeserializeResult(std::string_view text)
{
    // One Result, returned in place.
    Result read;
    bool flat = false;
    try {
        flat = readFlat(text, read);
    } catch (const std::exception&) {
        // Out of memory: the library's reading below reports it as its own
        // reading would.
    }
    if (!flat)
        read = readWithLibrary(text);
    return read;
}

} // namespace Torvel::Qel::Halvex
