// The text kernels in plain C++, a byte at a time: the path of CPUs without
// a vector path here, and the reference the others are tested against.

#include <cstring>

#include "messages/text_kernels.h"
#include "messages/text_scalar.h"

namespace Torvel::Qel::Halvex::flat {

namespace {

// Counts only the growth: a newline becomes two bytes and adds 1, a two-byte sequence becomes a
// six-byte escape and adds 4.
std::size_t addedSize(const char* p, const char* end) noexcept
{
    std::size_t added = 0;
    while (p != end) {
        if (scalar::isPlain(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        const char* next = nullptr;
        added += scalar::extraSize(p, end, next);
        p = next;
    }
    return added;
}

// Nothing here stops at `outEnd`, so the caller must provide room for the input plus what
// addedSize returns. `outEnd` only tells writeSpecial whether it may copy a full 8 bytes.
char* writeEscaped(const char* p, const char* end, char* out, char* outEnd) noexcept
{
    while (p != end) {
        if (scalar::isPlain(static_cast<unsigned char>(*p))) {
            *out++ = *p++;
            continue;
        }
        out = scalar::writeSpecial(p, end, out, outEnd);
    }
    return out;
}

// With a null `out` the text is only checked. `written` is set on success alone.
bool decode(const char* p, const char* end, char* out, char** written) noexcept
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
        p = backslash;
        // Moves `p` past adjacent escapes too; if that reaches `end`, the next search covers zero
        // bytes and the loop finishes.
        if (!scalar::decodeEscapeRun(p, end, out))
            return false;
    }
}

const char* closingQuote(const char* p, const char* end, bool& escaped) noexcept
{
    escaped = false;
    while (p != end) {
        if (*p == '"')
            return p;
        if (*p == '\\') {
            escaped = true;
            // A lone last backslash has no partner, and stepping by two would jump over `end`.
            if (end - p < 2)
                return nullptr;
            // Skipping the pair keeps an escaped quote from ending the string: in `a\"b"` the
            // result is offset 4.
            p += 2;
        } else {
            ++p;
        }
    }
    return nullptr;
}

} // namespace

const TextKernels kPortableKernels = { addedSize, writeEscaped, decode, closingQuote };

} // namespace Torvel::Qel::Halvex::flat
