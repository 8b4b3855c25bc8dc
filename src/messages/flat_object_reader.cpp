#include "messages/flat_object_reader.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <utility>

namespace Torvel::Qel::Halvex::flat {

namespace {

// Longer texts make the JSON library throw when it stores them.
constexpr std::size_t kLongestText = 0x7FFFFFF0u;
constexpr std::size_t kLongestKey = (1u << 30) - 1;
// Integers of up to this many digits fit in 64 bits.
constexpr int kMostDigits = 18;

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline const char* skipBlanks(const char* p, const char* end)
{
    while (p != end && isBlank(*p))
        ++p;
    return p;
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One bit for each of the 16 bytes at `p` that is a quote or a backslash.
inline unsigned quoteOrBackslash(const char* p)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))));
#else
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i)
        if (p[i] == '"' || p[i] == '\\')
            mask |= 1u << i;
    return mask;
#endif
}

// One bit for each of the 16 bytes at `p` that is a backslash.
inline unsigned backslashes(const char* p)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
#else
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i)
        if (p[i] == '\\')
            mask |= 1u << i;
    return mask;
#endif
}

// One bit in `quotes` for each of the 16 bytes at `p` that is a quote, one
// in `slashes` for each that is a backslash.
inline void quotesAndBackslashes(const char* p, unsigned& quotes, unsigned& slashes)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
    slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
#else
    quotes = 0;
    slashes = 0;
    for (int i = 0; i < 16; ++i) {
        if (p[i] == '"')
            quotes |= 1u << i;
        else if (p[i] == '\\')
            slashes |= 1u << i;
    }
#endif
}

// The next quote or backslash at or after `p`, or `end`.
inline const char* nextQuoteOrBackslash(const char* p, const char* end)
{
    while (end - p >= 16) {
        const unsigned mask = quoteOrBackslash(p);
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 16;
    }
    while (p != end && *p != '"' && *p != '\\')
        ++p;
    return p;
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
constexpr HexValues kHexValues;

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

// Checks the escape at the backslash `p` as the JSON library decodes it and
// moves `p` past it. The closing quote cannot be part of a good escape, so
// looking past it only finds a bad one, as the library does.
inline bool checkEscape(const char*& p, const char* end)
{
    ++p;
    if (p == end)
        return false;
    switch (*p++) {
    case '"':
    case '/':
    case '\\':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        return true;
    case 'u': {
        unsigned point = 0;
        if (!hexUnit(p, end, point))
            return false;
        if (point >= 0xD800 && point <= 0xDBFF) {
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
                return false;
            p += 2;
            unsigned low = 0;
            return hexUnit(p, end, low);
        }
        return true;
    }
    default:
        return false;
    }
}

// The closing quote of the text whose bytes start at `p`: the first quote
// not taken by a backslash. Every escape on the way must be one the JSON
// library decodes. Null when there is no such quote or an escape is bad.
const char* textEnd(const char* p, const char* end, bool& escaped)
{
    escaped = false;
    for (;;) {
        p = nextQuoteOrBackslash(p, end);
        if (p == end)
            return nullptr;
        if (*p == '"')
            return p;
        escaped = true;
        // Escapes often come in runs (\u escapes of non-ASCII text).
        do {
            if (!checkEscape(p, end))
                return nullptr;
        } while (p != end && *p == '\\');
    }
}

// Bits of the even and the odd bytes of a block; bit 16 is the next block's
// first byte.
constexpr unsigned kEvenBytes = 0x15555u;
constexpr unsigned kOddBytes = 0x0AAAAu;

// The closing quote of the text whose bytes start at `p`, as the JSON
// library finds it: a backslash takes the byte after it, whatever it is. The
// escapes are left for the decoding to check. Null when there is none.
// Works on 16 bytes at a time, so a run of escapes costs no more than plain
// bytes.
const char* textEndUnchecked(const char* p, const char* end, bool& escaped)
{
    // Bit 0 when the block's first byte is taken by the last backslash of
    // the block before.
    unsigned carried = 0;
    unsigned seen = 0;
    for (;;) {
        // Plain bytes go 16 at a time with one test.
        if (carried == 0)
            while (end - p >= 16 && quoteOrBackslash(p) == 0)
                p += 16;
        unsigned quotes = 0;
        unsigned slashes = 0;
        const std::ptrdiff_t left = end - p;
        if (left >= 16) {
            quotesAndBackslashes(p, quotes, slashes);
        } else {
            if (left <= 0)
                return nullptr;
            char tail[16] = {};
            std::memcpy(tail, p, static_cast<std::size_t>(left));
            quotesAndBackslashes(tail, quotes, slashes);
        }
        // A run of backslashes takes every other byte from its first one
        // on; the byte after the run is taken when the run is odd, that is
        // when it ends on the other parity than it starts.
        unsigned taken = carried;
        if (slashes != 0) {
            const unsigned own = slashes & ~carried;
            const unsigned starts = own & ~(own << 1);
            const unsigned endsOfEven = (own + (starts & kEvenBytes)) & ~own;
            const unsigned endsOfOdd = (own + (starts & kOddBytes)) & ~own;
            taken |= (endsOfEven & kOddBytes) | (endsOfOdd & kEvenBytes);
        }
        quotes &= ~taken;
        if (quotes != 0) {
            const unsigned closing = quotes & (0u - quotes);
            escaped = (seen | (slashes & (closing - 1))) != 0;
            return p + __builtin_ctz(quotes);
        }
        seen |= slashes;
        carried = (taken >> 16) & 1u;
        if (left <= 16)
            return nullptr;
        p += 16;
    }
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
constexpr ShortEscapes kShortEscapes;

// Decodes the escapes of the text [p, end) as the JSON library's reader does,
// into `out` when it is not null (room for end - p bytes: nothing decodes
// longer than it is written). A high surrogate escape takes the next \u
// escape as its other half, whatever it holds. False where the library
// reports an error. Returns the end of the decoded bytes through `written`.
bool decode(const char* p, const char* end, char* out, char** written)
{
    for (;;) {
        const char* backslash = nullptr;
        const char* q = p;
        while (end - q >= 16) {
            const unsigned mask = backslashes(q);
            if (mask != 0) {
                backslash = q + __builtin_ctz(mask);
                break;
            }
            q += 16;
        }
        if (backslash == nullptr)
            backslash = static_cast<const char*>(std::memchr(q, '\\', static_cast<std::size_t>(end - q)));
        const char* runEnd = backslash == nullptr ? end : backslash;
        if (out != nullptr) {
            // Nothing decodes longer than it is written, so 16 bytes from
            // `p` fit at `out` whenever they are there to read.
            if (runEnd - p <= 16 && end - p >= 16)
                std::memcpy(out, p, 16);
            else
                std::memcpy(out, p, static_cast<std::size_t>(runEnd - p));
            out += runEnd - p;
        }
        if (backslash == nullptr) {
            if (written != nullptr)
                *written = out;
            return true;
        }
        // Escapes often come in runs (\u escapes of non-ASCII text).
        p = backslash;
        do {
            if (end - p < 2)
                return false;
            const char letter = p[1];
            p += 2;
            const char plain = kShortEscapes.of[static_cast<unsigned char>(letter)];
            if (plain != 0) {
                if (out != nullptr)
                    *out++ = plain;
                continue;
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
        } while (p != end && *p == '\\');
    }
}

// Reads the value at `p`, moving `p` past it. The escapes of a text are
// checked here unless `decodedLater`: the text is then decoded, and checked
// on the way, when it is converted.
bool readValue(const char*& p, const char* end, InMember& value, bool decodedLater)
{
    if (p == end)
        return false;
    switch (*p) {
    case '"': {
        const char* const first = p + 1;
        bool escaped = false;
        const char* const quote
            = decodedLater ? textEndUnchecked(first, end, escaped) : textEnd(first, end, escaped);
        if (quote == nullptr || static_cast<std::size_t>(quote - first) > kLongestText)
            return false;
        value.kind = InMember::Kind::text;
        value.raw = std::string_view(first, static_cast<std::size_t>(quote - first));
        value.escaped = escaped;
        p = quote + 1;
        return true;
    }
    case 't':
        if (end - p < 4 || std::memcmp(p, "true", 4) != 0)
            return false;
        value.kind = InMember::Kind::boolean;
        value.boolean = true;
        p += 4;
        return true;
    case 'f':
        if (end - p < 5 || std::memcmp(p, "false", 5) != 0)
            return false;
        value.kind = InMember::Kind::boolean;
        value.boolean = false;
        p += 5;
        return true;
    case 'n':
        if (end - p < 4 || std::memcmp(p, "null", 4) != 0)
            return false;
        value.kind = InMember::Kind::null;
        p += 4;
        return true;
    default:
        break;
    }
    const bool negative = *p == '-';
    const char* digit = negative ? p + 1 : p;
    std::int64_t magnitude = 0;
    int digits = 0;
    while (digit != end && isDigit(*digit)) {
        if (++digits > kMostDigits)
            return false;
        magnitude = magnitude * 10 + (*digit - '0');
        ++digit;
    }
    // A fraction or an exponent makes a real number, left to the library.
    if (digits == 0 || (digit != end && (*digit == '.' || *digit == 'e' || *digit == 'E')))
        return false;
    value.kind = InMember::Kind::integer;
    value.integer = negative ? -magnitude : magnitude;
    p = digit;
    return true;
}

} // namespace

bool ReadObject(
    std::string_view text, const std::string_view* keys, InMember* found, std::size_t count) noexcept
{
    const char* p = text.data();
    const char* const end = p + text.size();
    p = skipBlanks(p, end);
    if (p == end || *p != '{')
        return false;
    p = skipBlanks(p + 1, end);
    if (p != end && *p == '}') {
        ++p;
    } else {
        for (;;) {
            if (p == end || *p != '"')
                return false;
            const char* const keyStart = p + 1;
            bool escaped = false;
            const char* const keyEnd = textEnd(keyStart, end, escaped);
            if (keyEnd == nullptr || escaped || static_cast<std::size_t>(keyEnd - keyStart) > kLongestKey)
                return false;
            const std::string_view key(keyStart, static_cast<std::size_t>(keyEnd - keyStart));
            p = skipBlanks(keyEnd + 1, end);
            if (p == end || *p != ':')
                return false;
            p = skipBlanks(p + 1, end);
            std::size_t wanted = count;
            for (std::size_t i = 0; i < count; ++i) {
                if (keys[i] == key) {
                    wanted = i;
                    break;
                }
            }
            InMember value;
            if (!readValue(p, end, value, wanted != count))
                return false;
            if (wanted != count) {
                // A member read again replaces the one before, whose escapes
                // must still be good.
                const InMember& before = found[wanted];
                if (before.kind == InMember::Kind::text && before.escaped
                    && !decode(before.raw.data(), before.raw.data() + before.raw.size(), nullptr, nullptr))
                    return false;
                found[wanted] = value;
            }
            p = skipBlanks(p, end);
            if (p == end)
                return false;
            if (*p == '}') {
                ++p;
                break;
            }
            if (*p != ',')
                return false;
            p = skipBlanks(p + 1, end);
        }
    }
    return skipBlanks(p, end) == end;
}

bool AsBool(const InMember& member, bool& out) noexcept
{
    switch (member.kind) {
    case InMember::Kind::missing:
    case InMember::Kind::null:
        out = false;
        return true;
    case InMember::Kind::boolean:
        out = member.boolean;
        return true;
    case InMember::Kind::integer:
        out = member.integer != 0;
        return true;
    case InMember::Kind::text:
        break;
    }
    return false;
}

bool AsInt(const InMember& member, int& out) noexcept
{
    switch (member.kind) {
    case InMember::Kind::missing:
    case InMember::Kind::null:
        out = 0;
        return true;
    case InMember::Kind::boolean:
        out = member.boolean ? 1 : 0;
        return true;
    case InMember::Kind::integer:
        if (member.integer < std::numeric_limits<int>::min()
            || member.integer > std::numeric_limits<int>::max())
            return false;
        out = static_cast<int>(member.integer);
        return true;
    case InMember::Kind::text:
        break;
    }
    return false;
}

bool AsText(const InMember& member, std::string& out)
{
    switch (member.kind) {
    case InMember::Kind::missing:
    case InMember::Kind::null:
        out.clear();
        return true;
    case InMember::Kind::boolean:
        out = member.boolean ? "true" : "false";
        return true;
    case InMember::Kind::integer:
        out = std::to_string(member.integer);
        return true;
    case InMember::Kind::text:
        break;
    }
    if (!member.escaped) {
        out.assign(member.raw.data(), member.raw.size());
        return true;
    }
    std::string decoded(member.raw.size(), '\0');
    char* written = nullptr;
    if (!decode(member.raw.data(), member.raw.data() + member.raw.size(), &decoded[0], &written))
        return false;
    decoded.resize(static_cast<std::size_t>(written - decoded.data()));
    out = std::move(decoded);
    return true;
}

} // namespace Torvel::Qel::Halvex::flat
