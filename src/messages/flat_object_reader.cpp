#include "messages/flat_object_reader.h"

#include <cstring>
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

// The closing quote of the text whose bytes start at `p`: the first quote
// not escaped by an odd run of backslashes. Null when there is none.
const char* textEnd(const char* p, const char* end, bool& escaped)
{
    const char* from = p;
    for (;;) {
        const auto* quote
            = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
        if (quote == nullptr)
            return nullptr;
        const char* run = quote;
        while (run != p && run[-1] == '\\')
            --run;
        if ((quote - run) % 2 == 0) {
            escaped = std::memchr(p, '\\', static_cast<std::size_t>(quote - p)) != nullptr;
            return quote;
        }
        from = quote + 1;
    }
}

inline bool hexUnit(const char*& p, const char* end, unsigned& unit)
{
    if (end - p < 4)
        return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = *p++;
        unit *= 16;
        if (c >= '0' && c <= '9')
            unit += static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit += static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit += static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
    }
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

// Decodes the escapes of the text [p, end) as the JSON library's reader does,
// into `out` when it is not null (room for end - p bytes: nothing decodes
// longer than it is written). A high surrogate escape takes the next \u
// escape as its other half, whatever it holds. False where the library
// reports an error. Returns the end of the decoded bytes through `written`.
bool decode(const char* p, const char* end, char* out, char** written)
{
    for (;;) {
        const auto* backslash
            = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
        const char* runEnd = backslash == nullptr ? end : backslash;
        if (out != nullptr) {
            std::memcpy(out, p, static_cast<std::size_t>(runEnd - p));
            out += runEnd - p;
        }
        if (backslash == nullptr) {
            if (written != nullptr)
                *written = out;
            return true;
        }
        p = backslash + 1;
        if (p == end)
            return false;
        char plain = 0;
        switch (*p++) {
        case '"':
            plain = '"';
            break;
        case '/':
            plain = '/';
            break;
        case '\\':
            plain = '\\';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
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
            continue;
        }
        default:
            return false;
        }
        if (out != nullptr)
            *out++ = plain;
    }
}

// Reads the value at `p`, moving `p` past it.
bool readValue(const char*& p, const char* end, InMember& value)
{
    if (p == end)
        return false;
    switch (*p) {
    case '"': {
        const char* const first = p + 1;
        bool escaped = false;
        const char* const quote = textEnd(first, end, escaped);
        if (quote == nullptr || static_cast<std::size_t>(quote - first) > kLongestText)
            return false;
        if (escaped && !decode(first, quote, nullptr, nullptr))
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
            InMember value;
            if (!readValue(p, end, value))
                return false;
            for (std::size_t i = 0; i < count; ++i) {
                if (keys[i] == key) {
                    found[i] = value;
                    break;
                }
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
    (void)decode(member.raw.data(), member.raw.data() + member.raw.size(), &decoded[0], &written);
    decoded.resize(static_cast<std::size_t>(written - decoded.data()));
    out = std::move(decoded);
    return true;
}

} // namespace Torvel::Qel::Halvex::flat
