#include "messages/flat_object_writer.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Torvel::Qel::Halvex::flat {

namespace {

constexpr unsigned kReplacement = 0xFFFD;

// True for a byte the writer copies as it is: printable ASCII other than the
// quote and the backslash (DEL included).
inline bool isPlain(unsigned char c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// One bit for each of the 16 bytes at `p` that is not plain.
inline unsigned specialMask(const char* p)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, so bytes from 0x80 up count as below the blank too.
    const __m128i special = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
#else
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i)
        if (!isPlain(static_cast<unsigned char>(p[i])))
            mask |= 1u << i;
    return mask;
#endif
}

// Copies `count` bytes (at most 16) from `from`, which has 16 readable
// bytes, writing all 16 when `out` has room for them before `outEnd`.
inline void copyAhead(char* out, const char* outEnd, const char* from, std::size_t count)
{
    if (outEnd - out >= 16)
        std::memcpy(out, from, 16);
    else
        std::memcpy(out, from, count);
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
constexpr HexPairs kHexPairs;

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
constexpr AsciiEscapes kAsciiEscapes;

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

std::size_t integerSize(int value)
{
    auto magnitude = static_cast<std::uint32_t>(value);
    std::size_t size = 1;
    if (value < 0) {
        magnitude = 0u - magnitude;
        ++size;
    }
    while (magnitude >= 10) {
        magnitude /= 10;
        ++size;
    }
    return size;
}

char* writeInteger(int value, std::size_t size, char* out)
{
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        magnitude = 0u - magnitude;
        out[0] = '-';
    }
    char* digit = out + size;
    do {
        *--digit = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    return out + size;
}

std::size_t valueSize(const OutMember& member)
{
    switch (member.kind) {
    case OutMember::Kind::boolean:
        return member.boolean ? 4 : 5;
    case OutMember::Kind::integer:
        return integerSize(member.integer);
    case OutMember::Kind::text:
        break;
    }
    return QuotedSize(member.text);
}

char* writeValue(const OutMember& member, char* out)
{
    switch (member.kind) {
    case OutMember::Kind::boolean:
        if (member.boolean) {
            std::memcpy(out, "true", 4);
            return out + 4;
        }
        std::memcpy(out, "false", 5);
        return out + 5;
    case OutMember::Kind::integer:
        return writeInteger(member.integer, member.written, out);
    case OutMember::Kind::text:
        break;
    }
    return WriteQuoted(member.text, member.written, out);
}

} // namespace

std::size_t QuotedSize(std::string_view text) noexcept
{
    std::size_t size = text.size() + 2;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (end - p >= 16) {
        unsigned mask = specialMask(p);
        if (mask == 0) {
            p += 16;
            continue;
        }
        const char* const block = p;
        p = block + 16;
        do {
            const char* next = nullptr;
            size += extraSize(block + __builtin_ctz(mask), end, next);
            if (next - block >= 16) {
                p = next;
                break;
            }
            mask &= ~0u << (next - block);
        } while (mask != 0);
    }
    while (p != end) {
        if (isPlain(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        const char* next = nullptr;
        size += extraSize(p, end, next);
        p = next;
    }
    return size;
}

char* WriteQuoted(std::string_view text, std::size_t quotedSize, char* out) noexcept
{
    *out++ = '"';
    if (quotedSize == text.size() + 2) {
        // Nothing to escape.
        if (!text.empty())
            std::memcpy(out, text.data(), text.size());
        out += text.size();
        *out++ = '"';
        return out;
    }
    const char* p = text.data();
    const char* const end = p + text.size();
    // Copies of 16 bytes may run ahead of what is written, up to here.
    char* const outEnd = out + (quotedSize - 2);
    while (end - p >= 16) {
        unsigned mask = specialMask(p);
        const char* const block = p;
        if (mask == 0) {
            copyAhead(out, outEnd, p, 16);
            out += 16;
            p += 16;
            continue;
        }
        do {
            const char* const at = block + __builtin_ctz(mask);
            const auto plain = static_cast<std::size_t>(at - p);
            if (end - p >= 16)
                copyAhead(out, outEnd, p, plain);
            else
                std::memcpy(out, p, plain);
            out += plain;
            p = at;
            out = writeSpecial(p, end, out, outEnd);
            if (p - block >= 16)
                break;
            mask &= ~0u << (p - block);
        } while (mask != 0);
        if (p - block < 16) {
            const auto plain = static_cast<std::size_t>(block + 16 - p);
            std::memcpy(out, p, plain);
            out += plain;
            p = block + 16;
        }
    }
    while (p != end) {
        if (isPlain(static_cast<unsigned char>(*p))) {
            *out++ = *p++;
            continue;
        }
        out = writeSpecial(p, end, out, outEnd);
    }
    *out++ = '"';
    return out;
}

ObjectText::ObjectText(OutMember* members, std::size_t count) noexcept
    : members_(members), count_(count), size_(count == 0 ? 2 : 1)
{
    for (std::size_t i = 0; i < count; ++i) {
        OutMember& member = members[i];
        member.written = valueSize(member);
        // The quoted key, the colon and the comma or closing brace.
        size_ += std::strlen(member.key) + 4 + member.written;
    }
}

void ObjectText::write(char* out) const noexcept
{
    *out++ = '{';
    for (std::size_t i = 0; i < count_; ++i) {
        const OutMember& member = members_[i];
        if (i != 0)
            *out++ = ',';
        *out++ = '"';
        const std::size_t keySize = std::strlen(member.key);
        std::memcpy(out, member.key, keySize);
        out += keySize;
        *out++ = '"';
        *out++ = ':';
        out = writeValue(member, out);
    }
    *out = '}';
}

std::string ObjectText::str() const
{
    std::string text(size_, '\0');
    write(&text[0]);
    return text;
}

} // namespace Torvel::Qel::Halvex::flat
