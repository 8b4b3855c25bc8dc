// ConnectToQelCommandResponse::Deserialize over any bytes: it never throws,
// it reads exactly what a plain JsonCpp reading gives, Serialize of what it
// read is the plain JsonCpp text, and a record whose texts are UTF-8 comes
// back unchanged from its own text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "fuzz_support.h"
#include "torvel/qel/halvex/connect_to_qel_command_response.h"

namespace {

namespace halvex = Torvel::Qel::Halvex;
using qelfuzz::Fail;
using qelfuzz::Key;
using qelfuzz::Kind;

const Key kKeys[] = {
    { "callbackConnection", Kind::text },
    { "response", Kind::text },
    { "sdkVersion", Kind::text },
    { "serverVersion", Kind::text },
};

auto fields(const halvex::ConnectToQelCommandResponse& r)
{
    return std::make_tuple(r.callbackConnection, r.response, r.serverVersion, r.sdkVersion);
}

halvex::ConnectToQelCommandResponse plainRead(const std::string& text)
{
    halvex::ConnectToQelCommandResponse r;
    try {
        Json::Value root;
        if (!qelfuzz::PlainParse(text, root))
            return r;
        r.callbackConnection = root["callbackConnection"].asString();
        r.response = root["response"].asString();
        r.serverVersion = root["serverVersion"].asString();
        r.sdkVersion = root["sdkVersion"].asString();
    } catch (const std::exception&) { }
    return r;
}

std::string plainWrite(const halvex::ConnectToQelCommandResponse& r)
{
    Json::Value root;
    root["callbackConnection"] = r.callbackConnection;
    root["response"] = r.response;
    root["sdkVersion"] = r.sdkVersion;
    root["serverVersion"] = r.serverVersion;
    return qelfuzz::PlainWrite(root);
}

bool textsAreUtf8(const halvex::ConnectToQelCommandResponse& r)
{
    return qelfuzz::IsUtf8(r.callbackConnection) && qelfuzz::IsUtf8(r.response)
        && qelfuzz::IsUtf8(r.serverVersion) && qelfuzz::IsUtf8(r.sdkVersion);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    halvex::ConnectToQelCommandResponse read;
    try {
        read = halvex::ConnectToQelCommandResponse::Deserialize(text);
    } catch (...) {
        Fail("ConnectToQelCommandResponse::Deserialize threw", text);
    }
    if (fields(read) != fields(plainRead(text)))
        Fail("Deserialize differs from the plain reading", text);

    const std::string written = halvex::ConnectToQelCommandResponse::Serialize(read);
    if (written != plainWrite(read))
        Fail("Serialize differs from the plain writer", text);

    bool flat = false;
    try {
        Json::Value root;
        flat = qelfuzz::PlainParse(text, root) && qelfuzz::IsFlatObjectOfValidTypes(root, kKeys);
    } catch (const std::exception&) { }
    if ((flat || textsAreUtf8(read))
        && fields(halvex::ConnectToQelCommandResponse::Deserialize(written)) != fields(read))
        Fail("the record did not survive its own text", text);
    return 0;
}
