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
using qelfuzz::Key;
using qelfuzz::Kind;

struct ConnectionDetailsTarget {
    using Record = halvex::ConnectionDetails;

    static constexpr Key kKeys[] = {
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

    static Record Read(const std::string& text) { return Record::Deserialize(text); }
    static std::string Write(Record& d) { return Record::Serialize(d); }

    static auto Fields(const Record& d)
    {
        return std::make_tuple(d.clientProcessId, d.method, d.type, d.elevated, d.extensionId,
            d.extensionName, d.extensionVersion, d.sdkVersion, d.sdkLanguage, d.name);
    }

    static Record PlainRead(const std::string& text) { return qeloracle::ReadDetails(text); }

    static std::string PlainWrite(const Record& r)
    {
        return qeloracle::WriteDetails(r, static_cast<int>(halvex::platform::CurrentProcessId()));
    }

    static bool TextsAreUtf8(const Record& d)
    {
        return qelfuzz::IsUtf8(d.extensionId) && qelfuzz::IsUtf8(d.extensionName)
            && qelfuzz::IsUtf8(d.extensionVersion) && qelfuzz::IsUtf8(d.sdkVersion)
            && qelfuzz::IsUtf8(d.sdkLanguage) && qelfuzz::IsUtf8(d.name);
    }

    // The writer puts in this process's id; `elevated` is not written, so
    // reading gives its default, 1.
    static Record FromOwnText(Record d)
    {
        d.clientProcessId = static_cast<int>(halvex::platform::CurrentProcessId());
        d.elevated = 1;
        return d;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qelfuzz::CheckReader<ConnectionDetailsTarget>(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
