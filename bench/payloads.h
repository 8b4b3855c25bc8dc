#ifndef QELHALVEX_BENCH_PAYLOADS_H
#define QELHALVEX_BENCH_PAYLOADS_H

#include <cstddef>
#include <string>

#include "torvel/qel/halvex/result.h"

namespace qelbench {

// The kinds of data a benchmark carries in message.response.data.
enum class Payload {
    // Letters, digits and blanks: nothing for the writer to escape.
    ascii,
    // A JSON document, as hosts send handshake records and results: quotes
    // and backslashes that the writer escapes and the reader unescapes.
    escaped,
    // Two-, three- and four-byte UTF-8 sequences, which the writer turns into
    // \u escapes (surrogate pairs beyond the basic plane).
    utf8,
};

inline const char* PayloadName(Payload kind)
{
    switch (kind) {
    case Payload::ascii:
        return "ascii";
    case Payload::escaped:
        return "escaped";
    case Payload::utf8:
        return "utf8";
    }
    return "?";
}

// `size` bytes of data of the given kind. UTF-8 data ends on a whole
// character; ASCII fills the last bytes when a character does not fit.
inline std::string MakePayload(Payload kind, std::size_t size)
{
    std::string unit;
    switch (kind) {
    case Payload::ascii:
        unit = "The quick brown fox jumps over the lazy dog 0123456789 ";
        break;
    case Payload::escaped:
        unit = R"({"callbackConnection":"C:\\ProgramData\\Torvel\\Qel\\cb","response":"say \"ok\""},)";
        break;
    case Payload::utf8:
        // é (2 bytes), € (3), 日本 (3 + 3), 😀 (4), and one ASCII blank.
        unit = "\xc3\xa9\xe2\x82\xac\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80 ";
        break;
    }
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() + unit.size() <= size)
        text += unit;
    if (kind == Payload::utf8) {
        text.append(size - text.size(), 'x');
    } else {
        text.append(unit, 0, size - text.size());
    }
    return text;
}

// A successful reply carrying `data`, as the codec benchmarks write and read.
inline Torvel::Qel::Halvex::Result SampleResult(const std::string& data)
{
    Torvel::Qel::Halvex::Result result;
    result.isSuccess = true;
    result.message.guid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    result.message.response.command = "Benchmark";
    result.message.response.data = data;
    return result;
}

} // namespace qelbench

#endif
