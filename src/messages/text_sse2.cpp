// The text kernels with SSE2, which every x86-64 CPU has.

#include "messages/text_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)

#include <cstring>

#include <emmintrin.h>

#include "messages/text_scalar.h"
#include "messages/text_vector.h"

namespace Torvel::Qel::Halvex::flat {

namespace {

inline unsigned backslashes(const char* p)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
}

bool decode(const char* p, const char* end, char* out, char** written) noexcept
{
    // A block's backslashes are taken from its mask one after another, so
    // that finding the next one does not wait for a load at the end of the
    // last escape.
    while (end - p >= 16) {
        const char* const block = p;
        unsigned mask = backslashes(block);
        for (;;) {
            if (mask == 0) {
                if (out != nullptr) {
                    // Nothing decodes longer than it is written, so 16
                    // bytes from `p` fit at `out` whenever they are there
                    // to read.
                    if (end - p >= 16)
                        std::memcpy(out, p, 16);
                    else
                        std::memcpy(out, p, static_cast<std::size_t>(block + 16 - p));
                    out += block + 16 - p;
                }
                p = block + 16;
                break;
            }
            const char* const backslash = block + __builtin_ctz(mask);
            if (out != nullptr) {
                if (end - p >= 16)
                    std::memcpy(out, p, 16);
                else
                    std::memcpy(out, p, static_cast<std::size_t>(backslash - p));
                out += backslash - p;
            }
            p = backslash;
            if (!scalar::decodeEscapeRun(p, end, out))
                return false;
            if (p - block >= 16)
                break;
            mask &= ~0u << (p - block);
        }
    }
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
        p = backslash;
        if (!scalar::decodeEscapeRun(p, end, out))
            return false;
    }
}

} // namespace

const TextKernels kSse2Kernels = { vectorAddedSize, vectorWriteEscaped, decode, ClosingQuote16 };

} // namespace Torvel::Qel::Halvex::flat

#endif
