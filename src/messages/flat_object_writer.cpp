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

// The number of plain bytes at the start of [p, end).
inline std::size_t plainRun(const char* p, const char* end)
{
    const char* const start = p;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed, so bytes from 0x80 up count as below the blank too.
        const __m128i special = _mm_or_si128(_mm_cmplt_epi8(bytes, space),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0)
            return static_cast<std::size_t>(p - start)
                + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        p += 16;
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t quotes = word ^ (kOnes * '"');
        const std::uint64_t backslashes = word ^ (kOnes * '\\');
        const std::uint64_t special = (word | ((word - kOnes * 0x20) & ~word) | ((quotes - kOnes) & ~quotes)
                                          | ((backslashes - kOnes) & ~backslashes))
            & kHighs;
        if (special != 0)
            break;
        p += 8;
    }
#endif
    while (p != end && isPlain(static_cast<unsigned char>(*p)))
        ++p;
    return static_cast<std::size_t>(p - start);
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

constexpr char kHex[] = "0123456789abcdef";

inline char* writeHex(unsigned unit, char* out)
{
    out[0] = '\\';
    out[1] = 'u';
    out[2] = kHex[(unit >> 12) & 0xF];
    out[3] = kHex[(unit >> 8) & 0xF];
    out[4] = kHex[(unit >> 4) & 0xF];
    out[5] = kHex[unit & 0xF];
    return out + 6;
}

inline char* writeEscapedAscii(unsigned char c, char* out)
{
    char letter = 0;
    switch (c) {
    case '"':
        letter = '"';
        break;
    case '\\':
        letter = '\\';
        break;
    case '\b':
        letter = 'b';
        break;
    case '\f':
        letter = 'f';
        break;
    case '\n':
        letter = 'n';
        break;
    case '\r':
        letter = 'r';
        break;
    case '\t':
        letter = 't';
        break;
    default:
        return writeHex(c, out);
    }
    out[0] = '\\';
    out[1] = letter;
    return out + 2;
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
    for (;;) {
        p += plainRun(p, end);
        if (p == end)
            return size;
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            size += escapedAsciiSize(c) - 1;
        } else {
            const char* const first = p;
            const unsigned point = decodeSequence(p, end);
            const auto taken = static_cast<std::size_t>(p - first) + 1;
            // Beyond the basic plane: a surrogate pair of two escapes.
            size += (point < 0x10000 ? 6 : 12) - taken;
        }
        ++p;
    }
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
    for (;;) {
        const std::size_t run = plainRun(p, end);
        std::memcpy(out, p, run);
        out += run;
        p += run;
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            out = writeEscapedAscii(c, out);
        } else {
            unsigned point = decodeSequence(p, end);
            if (point < 0x10000) {
                out = writeHex(point, out);
            } else {
                point -= 0x10000;
                out = writeHex(0xD800 + ((point >> 10) & 0x3FF), out);
                out = writeHex(0xDC00 + (point & 0x3FF), out);
            }
        }
        ++p;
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
