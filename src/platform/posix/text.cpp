/*
 * Turns UTF-16 into UTF-8 in two passes over the same decoder: forEachCodePoint first feeds
 * encodedLength to measure, then encode to write. Because both passes see the same code points,
 * the measured size is exactly what gets written, and the capacity is checked once, between them.
 */
#include "platform/text.h"

#include <climits>
#include <cstdint>

namespace Torvel::Qel::Halvex::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

int encodedLength(char32_t code)
{
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// Does no bounds check: out must have room for encodedLength(code) bytes. Returns the position
// after the last byte written.
char* encode(char32_t code, char* out)
{
    switch (encodedLength(code)) {
    case 1:
        *out++ = static_cast<char>(code);
        break;
    case 2:
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
        break;
    // U+20AC, for example, becomes E2 82 AC: its top 4 bits, then 6, then 6.
    case 3:
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
        break;
    default:
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
        break;
    }
    return out;
}

// Calls `emit` with each code point of the units, lone surrogates replaced.
template<typename Emit> void forEachCodePoint(const char16_t* text, int length, Emit&& emit)
{
    for (int i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        if (isHighSurrogate(unit) && i + 1 < length && isLowSurrogate(text[i + 1])) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            emit(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            // The low half is consumed too; otherwise the next round would emit it as a lone
            // surrogate.
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            emit(kReplacement);
        } else {
            emit(char32_t(unit));
        }
    }
}

} // namespace

int Utf16ToUtf8(const char16_t* text, int length, char* out, int capacity) noexcept
{
    if (length <= 0 || text == nullptr || capacity < 0)
        return 0;
    // Each unit gives at most three bytes, so 64 bits cannot overflow.
    std::int64_t needed = 0;
    forEachCodePoint(text, length, [&](char32_t code) { needed += encodedLength(code); });
    // The result is an int, so a longer output is reported as 0 even when only measuring.
    if (needed > INT_MAX)
        return 0;
    if (capacity == 0)
        return static_cast<int>(needed);
    if (out == nullptr || needed > capacity)
        return 0;
    char* end = out;
    forEachCodePoint(text, length, [&](char32_t code) { end = encode(code, end); });
    return static_cast<int>(end - out);
}

} // namespace Torvel::Qel::Halvex::platform
