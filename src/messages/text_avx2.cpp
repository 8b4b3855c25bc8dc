// The text kernels for CPUs with AVX2 and BMI2, chosen at run time: this
// file's functions are compiled for those CPUs alone, with no flag for the
// rest of the build. Everything that other files may also hold (the
// standard headers, the shared byte-at-a-time pieces) is included before
// the target options, so only this file's own code needs the CPU.

#include "messages/text_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

#include "messages/text_scalar.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif

#define QELHALVEX_TEXT_WIDE 1
#include "messages/text_vector.h"

namespace Torvel::Qel::Halvex::flat {

namespace {

bool decode(const char* p, const char* end, char* out, char** written) noexcept
{
    for (;;) {
        const char* backslash = nullptr;
        const char* q = p;
        while (end - q >= 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
            const auto mask = static_cast<unsigned>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'))));
            if (mask != 0) {
                backslash = q + __builtin_ctz(mask);
                break;
            }
            q += 32;
        }
        if (backslash == nullptr)
            backslash = static_cast<const char*>(std::memchr(q, '\\', static_cast<std::size_t>(end - q)));
        const char* runEnd = backslash == nullptr ? end : backslash;
        if (out != nullptr) {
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

} // namespace Torvel::Qel::Halvex::flat

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace Torvel::Qel::Halvex::flat {

const TextKernels kAvx2Kernels = { vectorAddedSize, vectorWriteEscaped, decode };

} // namespace Torvel::Qel::Halvex::flat

#endif
