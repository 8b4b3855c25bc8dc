#include "messages/flat_object_reader.h"

#include <cstring>

#include "messages/text_kernels.h"
#include "messages/text_scalar.h"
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
        if (!scalar::hexUnit(p, end, point))
            return false;
        if (point >= 0xD800 && point <= 0xDBFF) {
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
                return false;
            p += 2;
            unsigned low = 0;
            return scalar::hexUnit(p, end, low);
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
} // namespace

const char* ClosingQuote16(const char* p, const char* end, bool& escaped) noexcept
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

namespace {

// Decodes the escapes of the text [p, end) with the kernels in use; see
// TextKernels::decode.
inline bool decode(const char* p, const char* end, char* out, char** written)
{
    return ActiveTextKernels().decode(p, end, out, written);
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
        const char* const quote = decodedLater ? ActiveTextKernels().closingQuote(first, end, escaped)
                                               : textEnd(first, end, escaped);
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
