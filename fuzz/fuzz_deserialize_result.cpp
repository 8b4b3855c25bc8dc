// DeserializeResult over any bytes: it never throws, it reads exactly what a
// plain JsonCpp reading of the envelope gives, SerializeResult of what it
// read is the plain JsonCpp text, and a record whose texts are UTF-8 comes
// back unchanged from its own text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "fuzz_support.h"
#include "messages/envelope.h"

namespace {

namespace halvex = Torvel::Qel::Halvex;
using qelfuzz::Key;
using qelfuzz::Kind;

struct ResultTarget {
    using Record = halvex::Result;

    static constexpr Key kKeys[] = {
        { "isSuccess", Kind::boolean },
        { "message.errorCode.errorCode", Kind::integer },
        { "message.errorCode.errorMessage", Kind::text },
        { "message.errorCode.errorSource", Kind::text },
        { "message.guid", Kind::text },
        { "message.response.command", Kind::text },
        { "message.response.data", Kind::text },
    };

    static Record Read(const std::string& text) { return halvex::DeserializeResult(text); }
    static std::string Write(const Record& r) { return halvex::SerializeResult(r); }

    static auto Fields(const Record& r)
    {
        return std::make_tuple(r.isSuccess, r.message.errorCode.errorCode, r.message.errorCode.errorMessage,
            r.message.errorCode.errorSource, r.message.guid, r.message.response.command,
            r.message.response.data);
    }

    // The envelope's reading, step by step, with nothing kept between calls.
    static Record PlainRead(const std::string& text) { return qeloracle::ReadResult(text); }

    static std::string PlainWrite(const Record& r) { return qeloracle::WriteResult(r); }

    static bool TextsAreUtf8(const Record& r)
    {
        return qelfuzz::IsUtf8(r.message.errorCode.errorMessage)
            && qelfuzz::IsUtf8(r.message.errorCode.errorSource) && qelfuzz::IsUtf8(r.message.guid)
            && qelfuzz::IsUtf8(r.message.response.command) && qelfuzz::IsUtf8(r.message.response.data);
    }

    static Record FromOwnText(Record r) { return r; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto checked = qelfuzz::CheckReader<ResultTarget>(text);
    if (checked.flat && checked.read.message.response.data == "InvalidJson"
        && text.find("InvalidJson") == std::string::npos)
        qelfuzz::Fail("a flat object of valid types read as InvalidJson", text);
    return 0;
}
