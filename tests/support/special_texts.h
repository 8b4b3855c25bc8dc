#ifndef QELHALVEX_TESTS_MESSAGES_SPECIAL_TEXTS_H
#define QELHALVEX_TESTS_MESSAGES_SPECIAL_TEXTS_H

#include <ostream>
#include <string>

namespace qeltest {

// A text that the writer has to escape, with the exact form it takes inside
// the quotes of a written JSON string.
struct SpecialText {
    const char* name;
    std::string raw;
    std::string escaped;
};

inline void PrintTo(const SpecialText& text, std::ostream* os)
{
    *os << text.name;
}

inline const SpecialText kSpecialTexts[] = {
    { "plain", "ConnectTo-Qel", "ConnectTo-Qel" },
    { "quotes", "say \"hi\"", R"(say \"hi\")" },
    { "backslashes", R"(C:\Torvel\Qel\)", R"(C:\\Torvel\\Qel\\)" },
    { "line_breaks", "one\ntwo\r\nthree", R"(one\ntwo\r\nthree)" },
    { "control_characters", "tab\there\x01\x1f", R"(tab\there\u0001\u001f)" },
    // The writer keeps only ASCII as it is and writes everything else as
    // \u escapes, with a surrogate pair beyond the basic plane.
    { "non_ascii_utf8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", R"(caf\u00e9 \u20ac \ud83d\ude00)" },
    { "embedded_nul", std::string("before\0after", 12), R"(before\u0000after)" },
    { "json_text", R"({"callbackConnection":"cb"})", R"({\"callbackConnection\":\"cb\"})" },
    { "slash_is_kept", "ipc:///tmp/x", "ipc:///tmp/x" },
};

} // namespace qeltest

#endif
