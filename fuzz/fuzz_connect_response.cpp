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
using qelfuzz::Key;
using qelfuzz::Kind;

struct ConnectResponseTarget {
    using Record = halvex::ConnectToQelCommandResponse;

    static constexpr Key kKeys[] = {
        { "callbackConnection", Kind::text },
        { "response", Kind::text },
        { "sdkVersion", Kind::text },
        { "serverVersion", Kind::text },
    };

    static Record Read(const std::string& text) { return Record::Deserialize(text); }
    static std::string Write(Record& r) { return Record::Serialize(r); }

    static auto Fields(const Record& r)
    {
        return std::make_tuple(r.callbackConnection, r.response, r.serverVersion, r.sdkVersion);
    }

    static Record PlainRead(const std::string& text) { return qeloracle::ReadResponse(text); }

    static std::string PlainWrite(const Record& r) { return qeloracle::WriteResponse(r); }

    static bool TextsAreUtf8(const Record& r)
    {
        return qelfuzz::IsUtf8(r.callbackConnection) && qelfuzz::IsUtf8(r.response)
            && qelfuzz::IsUtf8(r.serverVersion) && qelfuzz::IsUtf8(r.sdkVersion);
    }

    static Record FromOwnText(Record r) { return r; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qelfuzz::CheckReader<ConnectResponseTarget>(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
