// The three record writers over any bytes, with each text path of the codec: the input is cut at every 0xFF
// byte into texts (and two ints) for the records' fields. Each writer gives
// exactly plain JsonCpp's bytes (support/jsoncpp_oracle.h), and each reader
// reads what was written, and a flat object made of the raw texts between
// quotes, exactly as plain JsonCpp reads it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "messages/envelope.h"
#include "platform/process.h"
#include "support/jsoncpp_oracle.h"
#include "support/text_paths.h"

namespace {

namespace halvex = Torvel::Qel::Halvex;

// A run of separators gives empty parts: the bytes 'a', 0xFF, 0xFF, 'b' become "a", "", "b" and
// six empty texts of padding. 0xFF occurs nowhere in UTF-8, so using it as the cut keeps no
// well-formed text out of the fields.
std::vector<std::string> split(const std::uint8_t* data, std::size_t size)
{
    // Starts with one empty part so that back() is valid before the first separator, and for empty
    // input.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    // checkWriters indexes p[0] to p[8] without a bounds check, so nine parts is the minimum.
    // Parts past the ninth stay in the vector unread.
    while (parts.size() < 9)
        parts.emplace_back();
    return parts;
}

// Takes the first four bytes at most, in the machine's byte order. Bytes that a short text lacks
// stay zero, so "" gives 0 and "A" gives 65 on a little-endian machine.
int intOf(const std::string& text)
{
    std::uint32_t value = 0;
    std::memcpy(&value, text.data(), text.size() < sizeof value ? text.size() : sizeof value);
    return static_cast<int>(value);
}

// The tuple compares member by member; a field left out here would differ unnoticed in
// checkReaders.
auto resultFields(const halvex::Result& r)
{
    return std::make_tuple(r.isSuccess, r.message.errorCode.errorCode, r.message.errorCode.errorMessage,
        r.message.errorCode.errorSource, r.message.guid, r.message.response.command, r.message.response.data);
}

auto detailsFields(const halvex::ConnectionDetails& d)
{
    return std::make_tuple(d.clientProcessId, d.method, d.type, d.elevated, d.extensionId, d.extensionName,
        d.extensionVersion, d.sdkVersion, d.sdkLanguage, d.name);
}

auto responseFields(const halvex::ConnectToQelCommandResponse& r)
{
    return std::make_tuple(r.callbackConnection, r.response, r.serverVersion, r.sdkVersion);
}

// Gives one text to all three readers, whichever record wrote it, so they also meet objects that
// lack their keys. The size Fail reports here is that of this JSON text, not of the fuzzer's
// input.
void checkReaders(const std::string& text)
{
    if (resultFields(halvex::DeserializeResult(text)) != resultFields(qeloracle::ReadResult(text)))
        qelfuzz::Fail("the envelope reading differs from JsonCpp's", text);
    if (detailsFields(halvex::ConnectionDetails::Deserialize(text))
        != detailsFields(qeloracle::ReadDetails(text)))
        qelfuzz::Fail("the details reading differs from JsonCpp's", text);
    if (responseFields(halvex::ConnectToQelCommandResponse::Deserialize(text))
        != responseFields(qeloracle::ReadResponse(text)))
        qelfuzz::Fail("the response reading differs from JsonCpp's", text);
}

void checkWriters(const std::vector<std::string>& p, const std::string& input)
{
    halvex::Result result;
    // The flag follows the length's parity: "abc" gives true, an empty text false.
    result.isSuccess = (p[0].size() % 2) == 1;
    result.message.errorCode.errorCode = intOf(p[1]);
    result.message.errorCode.errorMessage = p[2];
    result.message.errorCode.errorSource = p[3];
    result.message.guid = p[4];
    result.message.response.command = p[5];
    result.message.response.data = p[6];
    const std::string envelope = halvex::SerializeResult(result);
    if (envelope != qeloracle::WriteResult(result))
        qelfuzz::Fail("the envelope differs from JsonCpp's text", input);
    // Only the guid and the response are set: a request must be written as an envelope whose other
    // members keep their defaults.
    halvex::Result request;
    request.message.guid = result.message.guid;
    request.message.response = result.message.response;
    if (halvex::SerializeRequest(result.message.guid, result.message.response)
        != qeloracle::WriteResult(request))
        qelfuzz::Fail("the request envelope differs from JsonCpp's text", input);
    checkReaders(envelope);

    // clientProcessId stays unset because the writer puts in this process's id, which the oracle
    // is handed as an argument below.
    halvex::ConnectionDetails details;
    details.method = intOf(p[1]);
    details.type = intOf(p[7]);
    details.extensionId = p[2];
    details.extensionName = p[3];
    details.extensionVersion = p[4];
    details.sdkVersion = p[5];
    details.sdkLanguage = p[6];
    details.name = p[8];
    const std::string detailsText = halvex::ConnectionDetails::Serialize(details);
    if (detailsText
        != qeloracle::WriteDetails(details, static_cast<int>(halvex::platform::CurrentProcessId())))
        qelfuzz::Fail("the details text differs from JsonCpp's", input);
    checkReaders(detailsText);

    halvex::ConnectToQelCommandResponse response;
    response.callbackConnection = p[5];
    response.response = p[6];
    response.serverVersion = p[7];
    response.sdkVersion = p[8];
    // Serialize takes a non-const reference, so the record cannot be const or a temporary.
    const std::string responseText = halvex::ConnectToQelCommandResponse::Serialize(response);
    if (responseText != qeloracle::WriteResponse(response))
        qelfuzz::Fail("the response text differs from JsonCpp's", input);
    checkReaders(responseText);

    // The raw texts as they are between quotes: escapes, invalid escapes,
    // stray quotes and control bytes reach the readers unescaped.
    const std::string raw = "{\"message.response.data\":\"" + p[0] + "\",\"name\":\"" + p[1]
        + "\",\"callbackConnection\":\"" + p[2] + "\",\"message.guid\":\"" + p[3] + "\"}";
    // A part may break out of its quotes: with p[0] as a","name":"b the object holds "name" twice.
    // The result need not be valid JSON; the readers must only agree with JsonCpp on it.
    checkReaders(raw);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> p = split(data, size);
    // Built with an explicit size, since the bytes may hold NULs.
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Every text path gives JsonCpp's bytes, and so each other's.
    qeltest::ForEachTextPath([&](qeltest::TextPath) { checkWriters(p, input); });
    // A mismatch ends the process in Fail, so returning means that the checks passed.
    return 0;
}
