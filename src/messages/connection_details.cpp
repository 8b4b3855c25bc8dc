/*
 * Converts a record of a process id, two integer codes and descriptive strings to and from one
 * flat JSON object. Serialize puts the running process's id in place of the stored one, so the
 * text identifies its writer. Deserialize tries readFlat first and starts over with
 * readWithLibrary when that returns false or throws. The elevated field is copied between records
 * but is not part of the text, so a parsed record has the constructor's value.
 */
#include "torvel/qel/halvex/connection_details.h"

#include <cstddef>
#include <exception>
#include <string_view>

#include "messages/flat_object_reader.h"
#include "messages/flat_object_writer.h"
#include "messages/json_codec.h"
#include "messages/take.h"
#include "platform/process.h"

namespace Torvel::Qel::Halvex {

using detail::take;

// These values survive a failed read, but not a good one that lacks the keys: text that is not
// JSON gives method 1, while "{}" gives method 0, because a missing member converts to 0.
ConnectionDetails::ConnectionDetails() : clientProcessId(0), method(1), type(0), elevated(1) { }

ConnectionDetails::ConnectionDetails(const ConnectionDetails& other) = default;

// The first four fields are plainly copied, so a moved-from record still holds its old process id,
// method, type and elevated.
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

namespace {

// The keys in ascending byte order, the order of the written text.
constexpr const char* kClientProcessId = "clientProcessId";
constexpr const char* kExtensionId = "extensionId";
constexpr const char* kExtensionName = "extensionName";
constexpr const char* kExtensionVersion = "extensionVersion";
constexpr const char* kMethod = "method";
constexpr const char* kName = "name";
constexpr const char* kSdkLanguage = "sdkLanguage";
constexpr const char* kSdkVersion = "sdkVersion";
constexpr const char* kType = "type";

// The indexes in readFlat follow this order: method is 4 and type is 8. A key inserted at its
// sorted place shifts those after it, and Serialize needs an entry at the same place.
constexpr std::string_view kKeys[] = { kClientProcessId, kExtensionId, kExtensionName, kExtensionVersion,
    kMethod, kName, kSdkLanguage, kSdkVersion, kType };
constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

// The common shape, read without the JSON library. False when the text has
// another shape or a conversion would fail.
bool readFlat(std::string_view text, ConnectionDetails& read)
{
    flat::InMember found[kKeyCount];
    if (!flat::ReadObject(text, kKeys, found, kKeyCount))
        return false;
    // AsInt refuses text and numbers outside the range of int, so a method of "2" or 3000000000
    // gives false here, after the process id and the extension fields have been filled.
    return flat::AsInt(found[0], read.clientProcessId) && flat::AsText(found[1], read.extensionId)
        && flat::AsText(found[2], read.extensionName) && flat::AsText(found[3], read.extensionVersion)
        && flat::AsInt(found[4], read.method) && flat::AsText(found[5], read.name)
        && flat::AsText(found[6], read.sdkLanguage) && flat::AsText(found[7], read.sdkVersion)
        && flat::AsInt(found[8], read.type);
}

// Every other text, read by the JSON library's own reader.
ConnectionDetails readWithLibrary(const std::string& text)
{
    ConnectionDetails details;
    try {
        // For {"method":"2","name":"x"} the first conversion throws on the string, so the result
        // keeps method 1 and never gets the name. A method of 2.5, which readFlat also refuses, is
        // cut to 2 here and reading goes on.
        Json::Value root;
        if (!json::Parse(text.data(), text.data() + text.size(), root))
            return details;
        // Each field is assigned as soon as it is read, so a failure keeps
        // what came before it. "elevated" is never read.
        details.method = root[kMethod].asInt();
        details.type = root[kType].asInt();
        details.extensionId = root[kExtensionId].asString();
        details.extensionName = root[kExtensionName].asString();
        details.extensionVersion = root[kExtensionVersion].asString();
        details.sdkVersion = root[kSdkVersion].asString();
        details.sdkLanguage = root[kSdkLanguage].asString();
        details.name = root[kName].asString();
        // Converted last, so a failure at any field leaves the process id at 0.
        details.clientProcessId = root[kClientProcessId].asInt();
    } catch (const std::exception&) { }
    return details;
}

} // namespace

// The record itself is not changed: one holding process id 42, serialized in process 1000, gives
// 1000 in the text and still holds 42.
std::string ConnectionDetails::Serialize(ConnectionDetails& details)
{
    // The writer's own process, whatever the record holds.
    flat::OutMember members[] = {
        flat::OutMember::Integer(kClientProcessId, static_cast<int>(platform::CurrentProcessId())),
        flat::OutMember::Text(kExtensionId, details.extensionId),
        flat::OutMember::Text(kExtensionName, details.extensionName),
        flat::OutMember::Text(kExtensionVersion, details.extensionVersion),
        flat::OutMember::Integer(kMethod, details.method),
        flat::OutMember::Text(kName, details.name),
        flat::OutMember::Text(kSdkLanguage, details.sdkLanguage),
        flat::OutMember::Text(kSdkVersion, details.sdkVersion),
        flat::OutMember::Integer(kType, details.type),
    };
    return flat::ObjectText(members, kKeyCount).str();
}

ConnectionDetails ConnectionDetails::Deserialize(std::string text)
{
    try {
        // Local to the try block, so fields filled before a failure are dropped with it.
        ConnectionDetails read;
        if (readFlat(text, read))
            return read;
    } catch (const std::exception&) { }
    return readWithLibrary(text);
}

// Gives the stored id, not the caller's own: 0 in a new record and, after Deserialize, the id of
// the process that serialized the text.
int ConnectionDetails::GetClientProcessId()
{
    return clientProcessId;
}

} // namespace Torvel::Qel::Halvex
