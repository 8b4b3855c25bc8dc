#ifndef QELHALVEX_MESSAGES_TEXT_SCALAR_H
#define QELHALVEX_MESSAGES_TEXT_SCALAR_H

// The byte-at-a-time pieces of the text kernels, shared by every path: each
// path hands a byte or an escape it does not take in bulk to these.

#include <cstddef>
#include <cstring>

namespace Torvel::Qel::Halvex::flat::scalar {

constexpr unsigned kReplacement = 0xFFFD;

// True for a byte the writer copies as it is: printable ASCII other than the
// quote and the backslash (DEL included).
inline bool isPlain(unsigned char c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The code point the sequence at `s` stands for, moving `s` to its last
// byte, as the JSON library's writer decodes it: the bytes after a lead byte
// are taken without looking at them, and a sequence that is cut short,
// overlong or a surrogate is the replacement character.
inline unsigned decodeSequence(const char*& s, const char* end)
{
    const auto byte = [s](int i) { return static_cast<unsigned>(static_cast<unsigned char>(s[i])); };
    const unsigned first = byte(0);
    if (first < 0xE0) {
        if (end - s < 2)
            return kReplacement;
        const unsigned point = ((first & 0x1F) << 6) | (byte(1) & 0x3F);
        s += 1;
        return point < 0x80 ? kReplacement : point;
    }
    if (first < 0xF0) {
        if (end - s < 3)
            return kReplacement;
        const unsigned point = ((first & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        s += 2;
        if (point >= 0xD800 && point <= 0xDFFF)
            return kReplacement;
        return point < 0x800 ? kReplacement : point;
    }
    if (first < 0xF8) {
        if (end - s < 4)
            return kReplacement;
        const unsigned point
            = ((first & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
        s += 3;
        return point < 0x10000 ? kReplacement : point;
    }
    return kReplacement;
}

// The bytes an ASCII byte that is not plain takes when written.
inline std::size_t escapedAsciiSize(unsigned char c)
{
    switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
        return 2;
    default:
        return 6;
    }
}

// The two lowercase hexadecimal digits of every byte.
struct HexPairs {
    char digits[512];
    constexpr HexPairs() : digits()
    {
        const char* hex = "0123456789abcdef";
        for (int i = 0; i < 256; ++i) {
            digits[2 * i] = hex[i >> 4];
            digits[2 * i + 1] = hex[i & 0xF];
        }
    }
};
inline constexpr HexPairs kHexPairs;

inline char* writeHex(unsigned unit, char* out)
{
    out[0] = '\\';
    out[1] = 'u';
    std::memcpy(out + 2, kHexPairs.digits + 2 * ((unit >> 8) & 0xFF), 2);
    std::memcpy(out + 4, kHexPairs.digits + 2 * (unit & 0xFF), 2);
    return out + 6;
}

// The bytes the writer adds for the byte or sequence at `at`, which is not
// plain, beyond those it takes; `next` gets the byte after those taken.
inline std::size_t extraSize(const char* at, const char* end, const char*& next)
{
    const auto c = static_cast<unsigned char>(*at);
    if (c < 0x80) {
        next = at + 1;
        return escapedAsciiSize(c) - 1;
    }
    // Only the length taken and whether a four-byte sequence is kept
    // matter: every other outcome is one escape of six bytes.
    const std::ptrdiff_t left = end - at;
    if (c < 0xE0 && left >= 2) {
        next = at + 2;
        return 4;
    }
    if (c >= 0xE0 && c < 0xF0 && left >= 3) {
        next = at + 3;
        return 3;
    }
    if (c >= 0xF0 && c < 0xF8 && left >= 4) {
        next = at + 4;
        // Kept unless below U+10000: then the replacement character.
        const bool kept = (c & 0x07) != 0 || (static_cast<unsigned char>(at[1]) & 0x30) != 0;
        return kept ? 8 : 2;
    }
    next = at + 1;
    return 5;
}

// The escape of every ASCII byte that is not plain, and its length.
struct AsciiEscapes {
    char bytes[128][8];
    constexpr AsciiEscapes() : bytes()
    {
        for (int c = 0; c < 128; ++c) {
            char* out = bytes[c];
            const char* letters = "\"\\\b\f\n\r\t";
            const char* names = "\"\\bfnrt";
            int found = -1;
            for (int i = 0; i < 7; ++i)
                if (letters[i] == c)
                    found = i;
            out[0] = '\\';
            if (found >= 0) {
                out[1] = names[found];
                out[7] = 2;
            } else {
                const char* hex = "0123456789abcdef";
                out[1] = 'u';
                out[2] = '0';
                out[3] = '0';
                out[4] = hex[c >> 4];
                out[5] = hex[c & 0xF];
                out[7] = 6;
            }
        }
    }
};
inline constexpr AsciiEscapes kAsciiEscapes;

// Writes the byte or sequence at `p`, which is not plain, and moves `p` past
// the bytes it takes. May write up to 8 bytes when there is room before
// `outEnd`.
inline char* writeSpecial(const char*& p, const char* end, char* out, const char* outEnd)
{
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
        ++p;
        const char* escape = kAsciiEscapes.bytes[c];
        const auto length = static_cast<std::size_t>(static_cast<unsigned char>(escape[7]));
        if (outEnd - out >= 8)
            std::memcpy(out, escape, 8);
        else
            std::memcpy(out, escape, length);
        return out + length;
    }
    unsigned point = decodeSequence(p, end);
    ++p;
    if (point < 0x10000)
        return writeHex(point, out);
    point -= 0x10000;
    out = writeHex(0xD800 + ((point >> 10) & 0x3FF), out);
    return writeHex(0xDC00 + (point & 0x3FF), out);
}

// The value of each hexadecimal digit; 0x10 and up for every other byte.
struct HexValues {
    unsigned char of[256];
    constexpr HexValues() : of()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = 0x10;
        for (int d = 0; d < 10; ++d)
            of['0' + d] = static_cast<unsigned char>(d);
        for (int d = 0; d < 6; ++d) {
            of['a' + d] = static_cast<unsigned char>(10 + d);
            of['A' + d] = static_cast<unsigned char>(10 + d);
        }
    }
};
inline constexpr HexValues kHexValues;

// The four hexadecimal digits at `p`, moving `p` past them.
inline bool hexUnit(const char*& p, const char* end, unsigned& unit)
{
    if (end - p < 4)
        return false;
    const unsigned a = kHexValues.of[static_cast<unsigned char>(p[0])];
    const unsigned b = kHexValues.of[static_cast<unsigned char>(p[1])];
    const unsigned c = kHexValues.of[static_cast<unsigned char>(p[2])];
    const unsigned d = kHexValues.of[static_cast<unsigned char>(p[3])];
    if ((a | b | c | d) >= 0x10)
        return false;
    unit = (a << 12) | (b << 8) | (c << 4) | d;
    p += 4;
    return true;
}

inline char* putUtf8(unsigned point, char* out)
{
    if (point <= 0x7F) {
        *out++ = static_cast<char>(point);
    } else if (point <= 0x7FF) {
        *out++ = static_cast<char>(0xC0 | (0x1F & (point >> 6)));
        *out++ = static_cast<char>(0x80 | (0x3F & point));
    } else if (point <= 0xFFFF) {
        *out++ = static_cast<char>(0xE0 | (0xF & (point >> 12)));
        *out++ = static_cast<char>(0x80 | (0x3F & (point >> 6)));
        *out++ = static_cast<char>(0x80 | (0x3F & point));
    } else {
        *out++ = static_cast<char>(0xF0 | (0x7 & (point >> 18)));
        *out++ = static_cast<char>(0x80 | (0x3F & (point >> 12)));
        *out++ = static_cast<char>(0x80 | (0x3F & (point >> 6)));
        *out++ = static_cast<char>(0x80 | (0x3F & point));
    }
    return out;
}

// What each short escape's letter decodes to; 0 for 'u' and every letter
// the JSON library rejects.
struct ShortEscapes {
    char of[256];
    constexpr ShortEscapes() : of()
    {
        of[static_cast<unsigned char>('"')] = '"';
        of[static_cast<unsigned char>('/')] = '/';
        of[static_cast<unsigned char>('\\')] = '\\';
        of[static_cast<unsigned char>('b')] = '\b';
        of[static_cast<unsigned char>('f')] = '\f';
        of[static_cast<unsigned char>('n')] = '\n';
        of[static_cast<unsigned char>('r')] = '\r';
        of[static_cast<unsigned char>('t')] = '\t';
    }
};
inline constexpr ShortEscapes kShortEscapes;

// Decodes the escape at the backslash `p` as decode does, moving `p` past
// it and `out` (when not null) past what it wrote. False where the library
// reports an error.
inline bool decodeEscape(const char*& p, const char* end, char*& out)
{
    if (end - p < 2)
        return false;
    const char letter = p[1];
    p += 2;
    const char plain = kShortEscapes.of[static_cast<unsigned char>(letter)];
    if (plain != 0) {
        if (out != nullptr)
            *out++ = plain;
        return true;
    }
    if (letter != 'u')
        return false;
    unsigned point = 0;
    if (!hexUnit(p, end, point))
        return false;
    if (point >= 0xD800 && point <= 0xDBFF) {
        if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
            return false;
        p += 2;
        unsigned low = 0;
        if (!hexUnit(p, end, low))
            return false;
        point = 0x10000 + ((point & 0x3FF) << 10) + (low & 0x3FF);
    }
    if (out != nullptr)
        out = putUtf8(point, out);
    return true;
}

// Decodes the run of escapes starting at the backslash `p`, as
// decodeEscape does for each.
inline bool decodeEscapeRun(const char*& p, const char* end, char*& out)
{
    do {
        if (!decodeEscape(p, end, out))
            return false;
    } while (p != end && *p == '\\');
    return true;
}

} // namespace Torvel::Qel::Halvex::flat::scalar

#endif
