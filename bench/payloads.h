#ifndef QELHALVEX_BENCH_PAYLOADS_H
#define QELHALVEX_BENCH_PAYLOADS_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "messages/text_kernels.h"
#include "support/text_paths.h"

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
    // Line breaks, tabs and other control characters between short words,
    // as in logs and binary-ish text: \n-style and \u00XX escapes.
    control,
    // Chinese and Japanese text: three-byte sequences and a few ASCII marks.
    cjk,
};

// Every kind, in the order the benchmarks list them.
constexpr Payload kPayloads[]
    = { Payload::ascii, Payload::escaped, Payload::control, Payload::cjk, Payload::utf8 };

inline const char* PayloadName(Payload kind)
{
    switch (kind) {
    case Payload::ascii:
        return "ascii";
    case Payload::escaped:
        return "escaped";
    case Payload::utf8:
        return "utf8";
    case Payload::control:
        return "control";
    case Payload::cjk:
        return "cjk";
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
    case Payload::control:
        unit = "ab\ncd\tef\r\x01gh\x1f\n\x7f\x02\x1b[0m";
        break;
    case Payload::cjk:
        // 日本語のテキスト、中文文本。 (twelve characters of three bytes and a blank)
        unit = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83"
               "\x88"
               "\xe3\x80\x81\xe4\xb8\xad\xe6\x96\x87\xe6\x96\x87\xe6\x9c\xac\xe3\x80\x82 ";
        break;
    }
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() + unit.size() <= size)
        text += unit;
    if (kind == Payload::utf8 || kind == Payload::cjk) {
        text.append(size - text.size(), 'x');
    } else {
        text.append(unit, 0, size - text.size());
    }
    return text;
}

// Takes an argument --text-path=portable|sse2|avx2 out of the command line
// and makes that path the codec's; the widest available is the default.
// Prints the path in use. False for a path this machine does not have.
inline bool TextPathFromArguments(int& argc, char** argv)
{
    const char* const option = "--text-path=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], option, std::strlen(option)) != 0)
            continue;
        qeltest::TextPath path {};
        if (!qeltest::TextPathNamed(argv[i] + std::strlen(option), path)
            || !Torvel::Qel::Halvex::flat::UseTextPath(path)) {
            std::fprintf(stderr, "unknown or unavailable text path: %s\n", argv[i]);
            return false;
        }
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        break;
    }
    std::printf("text path: %s\n",
        Torvel::Qel::Halvex::flat::TextPathName(Torvel::Qel::Halvex::flat::ActiveTextPath()));
    return true;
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
