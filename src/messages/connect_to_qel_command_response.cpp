/*
 * Turns a record of four strings into one flat JSON object and back. Serialize pairs the fields
 * with fixed keys and hands them to the flat writer. Deserialize first tries readFlat, which
 * handles plain flat objects, and turns to readWithLibrary when that returns false or throws. Each
 * attempt fills its own record, so a half-finished first one cannot leak into the second.
 */
#include "torvel/qel/halvex/connect_to_qel_command_response.h"

#include <cstddef>
#include <exception>
#include <string_view>

#include "messages/flat_object_reader.h"
#include "messages/flat_object_writer.h"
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
    // A record moved onto itself must keep its strings, so nothing is taken in that case.
    if (this != &other) {
        callbackConnection = take(other.callbackConnection);
        response = take(other.response);
        serverVersion = take(other.serverVersion);
        sdkVersion = take(other.sdkVersion);
    }
    return *this;
}

namespace {

// The keys in ascending byte order, the order of the written text.
constexpr const char* kCallbackConnection = "callbackConnection";
constexpr const char* kResponse = "response";
constexpr const char* kSdkVersion = "sdkVersion";
constexpr const char* kServerVersion = "serverVersion";

// readFlat finds members by their position here. "sdkVersion" sorts before "serverVersion" ('d' <
// 'e'), so found[2] belongs to sdkVersion, although the move operations handle serverVersion
// first.
constexpr std::string_view kKeys[] = { kCallbackConnection, kResponse, kSdkVersion, kServerVersion };
constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

// The common shape, read without the JSON library. False when the text has
// another shape or a conversion would fail.
bool readFlat(std::string_view text, ConnectToQelCommandResponse& read)
{
    flat::InMember found[kKeyCount];
    if (!flat::ReadObject(text, kKeys, found, kKeyCount))
        return false;
    // Stops at the first failed conversion, with the earlier fields already set. A missing or null
    // member becomes an empty string, and an integer becomes its digits, such as 12 to "12".
    return flat::AsText(found[0], read.callbackConnection) && flat::AsText(found[1], read.response)
        && flat::AsText(found[2], read.sdkVersion) && flat::AsText(found[3], read.serverVersion);
}

// Every other text, read by the JSON library's own reader.
ConnectToQelCommandResponse readWithLibrary(const std::string& text)
{
    ConnectToQelCommandResponse result;
    try {
        Json::Value root;
        if (!json::Parse(text.data(), text.data() + text.size(), root))
            return result;
        // Looking up a missing key in a mutable Json::Value adds a null, which converts to "". A
        // nested array or object throws instead: the fields assigned before it are kept and the
        // later ones stay at their defaults.
        result.callbackConnection = root[kCallbackConnection].asString();
        result.response = root[kResponse].asString();
        result.serverVersion = root[kServerVersion].asString();
        result.sdkVersion = root[kSdkVersion].asString();
    } catch (const std::exception&) { }
    return result;
}

} // namespace

std::string ConnectToQelCommandResponse::Serialize(ConnectToQelCommandResponse& response)
{
    // Needs one entry for each of kKeys, in the same order, because kKeyCount is passed as its
    // length.
    flat::OutMember members[] = {
        flat::OutMember::Text(kCallbackConnection, response.callbackConnection),
        flat::OutMember::Text(kResponse, response.response),
        flat::OutMember::Text(kSdkVersion, response.sdkVersion),
        flat::OutMember::Text(kServerVersion, response.serverVersion),
    };
    return flat::ObjectText(members, kKeyCount).str();
}

ConnectToQelCommandResponse ConnectToQelCommandResponse::Deserialize(std::string text)
{
    try {
        ConnectToQelCommandResponse read;
        if (readFlat(text, read))
            return read;
    } catch (const std::exception&) { }
    return readWithLibrary(text);
}

} // namespace Torvel::Qel::Halvex
