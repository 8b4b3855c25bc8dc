// ConnectionDetails::Deserialize over any bytes: it never throws, it reads
// exactly what a plain JsonCpp reading gives, Serialize of what it read is the
// plain JsonCpp text, and a record whose texts are UTF-8 comes back from its
// own text with this process's id and `elevated` 1.

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "fuzz_support.h"
#include "platform/process.h"
#include "torvel/qel/halvex/connection_details.h"

namespace {

namespace halvex = Torvel::Qel::Halvex;
using qelfuzz::Fail;
using qelfuzz::Key;
using qelfuzz::Kind;

const Key kKeys[] = {
    { "clientProcessId", Kind::integer },
    { "extensionId", Kind::text },
    { "extensionName", Kind::text },
    { "extensionVersion", Kind::text },
    { "method", Kind::integer },
    { "name", Kind::text },
    { "sdkLanguage", Kind::text },
    { "sdkVersion", Kind::text },
    { "type", Kind::integer },
};

auto fields(const halvex::ConnectionDetails& d)
{
    return std::make_tuple(d.clientProcessId, d.method, d.type, d.elevated, d.extensionId, d.extensionName,
        d.extensionVersion, d.sdkVersion, d.sdkLanguage, d.name);
}

halvex::ConnectionDetails plainRead(const std::string& text)
{
    halvex::ConnectionDetails d;
    try {
        Json::Value root;
        if (!qelfuzz::PlainParse(text, root))
            return d;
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

std::string plainWrite(const halvex::ConnectionDetails& d)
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
    root["clientProcessId"] = static_cast<int>(halvex::platform::CurrentProcessId());
    return qelfuzz::PlainWrite(root);
}

bool textsAreUtf8(const halvex::ConnectionDetails& d)
{
    return qelfuzz::IsUtf8(d.extensionId) && qelfuzz::IsUtf8(d.extensionName)
        && qelfuzz::IsUtf8(d.extensionVersion) && qelfuzz::IsUtf8(d.sdkVersion)
        && qelfuzz::IsUtf8(d.sdkLanguage) && qelfuzz::IsUtf8(d.name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    halvex::ConnectionDetails read;
    try {
        read = halvex::ConnectionDetails::Deserialize(text);
    } catch (...) {
        Fail("ConnectionDetails::Deserialize threw", text);
    }
    if (fields(read) != fields(plainRead(text)))
        Fail("Deserialize differs from the plain reading", text);

    const std::string written = halvex::ConnectionDetails::Serialize(read);
    if (written != plainWrite(read))
        Fail("Serialize differs from the plain writer", text);

    bool flat = false;
    try {
        Json::Value root;
        flat = qelfuzz::PlainParse(text, root) && qelfuzz::IsFlatObjectOfValidTypes(root, kKeys);
    } catch (const std::exception&) { }
    if (flat || textsAreUtf8(read)) {
        halvex::ConnectionDetails expected = read;
        expected.clientProcessId = static_cast<int>(halvex::platform::CurrentProcessId());
        expected.elevated = 1;
        if (fields(halvex::ConnectionDetails::Deserialize(written)) != fields(expected))
            Fail("the record did not survive its own text", text);
    }
    return 0;
}
