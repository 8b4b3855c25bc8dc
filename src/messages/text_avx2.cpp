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

// The \u escapes that start the 24 bytes at `p`, up to four, as 32-bit
// units; returns how many there are.
inline unsigned unitsAt(const char* p, __m128i& units)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    // Each escape's "\u" and its digits in a 32-bit lane each.
    const __m128i marks = _mm_or_si128(
        _mm_shuffle_epi8(a, _mm_setr_epi8(0, 1, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1)),
        _mm_shuffle_epi8(b, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1)));
    const __m128i digits = _mm_or_si128(
        _mm_shuffle_epi8(a, _mm_setr_epi8(2, 3, 4, 5, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1)),
        _mm_shuffle_epi8(b, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 6, 7, 8, 9, 12, 13, 14, 15)));
    const __m128i decimal = _mm_sub_epi8(digits, _mm_set1_epi8('0'));
    const __m128i isDecimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(digits, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    const __m128i goodMarks = _mm_cmpeq_epi32(marks, _mm_set1_epi32(0x755C));
    const __m128i goodDigits = _mm_cmpeq_epi32(_mm_or_si128(isDecimal, isLetter), _mm_set1_epi32(-1));
    const auto good
        = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(goodMarks, goodDigits))));
    const auto count = static_cast<unsigned>(__builtin_ctz(~good));
    if (count == 0)
        return 0;
    const __m128i values = _mm_or_si128(_mm_and_si128(isDecimal, decimal),
        _mm_andnot_si128(isDecimal, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi16(0x0110));
    units = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010100));
    return count;
}

// Where each of four code points' UTF-8 goes when they are written one
// after another from the low bytes of their 32-bit lanes, by which of them
// take two bytes or more (bits 0-3) and three (bits 4-7).
struct Compaction {
    char shuffle[256][16];
    constexpr Compaction() : shuffle()
    {
        for (int index = 0; index < 256; ++index) {
            int at = 0;
            for (int lane = 0; lane < 4; ++lane) {
                const int bytes = 1 + ((index >> lane) & 1) + ((index >> (lane + 4)) & 1);
                for (int i = 0; i < bytes && at < 16; ++i)
                    shuffle[index][at++] = static_cast<char>(4 * lane + i);
            }
            while (at < 16)
                shuffle[index][at++] = -1;
        }
    }
};
inline constexpr Compaction kCompaction;

// Decodes up to four \u escapes at `p` (24 bytes readable) of code points
// that are not surrogates into `out` (16 bytes writable). Returns how many
// it took, and in bits 8 and up the bytes written; 0, having written
// nothing, when the first is not one. Kept out of line, with its arguments
// by value, so that neither its constants nor `p` and `out` leave the
// registers of the loop it is called from.
__attribute__((noinline)) unsigned decodeUnits(const char* p, char* out)
{
    __m128i units = _mm_setzero_si128();
    unsigned count = unitsAt(p, units);
    const auto surrogates = static_cast<unsigned>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_srli_epi32(units, 11), _mm_set1_epi32(0x1B)))));
    const auto plain = static_cast<unsigned>(__builtin_ctz(surrogates | 0x10));
    count = count < plain ? count : plain;
    if (count == 0)
        return 0;
    const __m128i two = _mm_cmpgt_epi32(units, _mm_set1_epi32(0x7F));
    const __m128i three = _mm_cmpgt_epi32(units, _mm_set1_epi32(0x7FF));
    const __m128i low = _mm_or_si128(_mm_and_si128(units, _mm_set1_epi32(0x3F)), _mm_set1_epi32(0x80));
    const __m128i middle
        = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(units, 6), _mm_set1_epi32(0x3F)), _mm_set1_epi32(0x80));
    const __m128i asTwo
        = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(units, 6), _mm_set1_epi32(0xC0)), _mm_slli_epi32(low, 8));
    const __m128i asThree = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(units, 12), _mm_set1_epi32(0xE0)),
        _mm_or_si128(_mm_slli_epi32(middle, 8), _mm_slli_epi32(low, 16)));
    const __m128i bytes = _mm_blendv_epi8(_mm_blendv_epi8(units, asTwo, two), asThree, three);
    const auto twos = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(two)));
    const auto threes = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(three)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(bytes,
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCompaction.shuffle[twos | (threes << 4)]))));
    const unsigned taken = (1u << count) - 1;
    const unsigned written
        = count + static_cast<unsigned>(countBits(twos & taken) + countBits(threes & taken));
    return count | (written << 8);
}

// Decodes the run of escapes at the backslash `p` into `out` as
// scalar::decodeEscapeRun does, four \u escapes of three-byte code points
// (most of Chinese and Japanese text) at a time, other code points that
// are not surrogates up to four at a time with decodeUnits when three \u
// escapes follow. The other escapes go one at a time, which measured faster
// here than vector forms of them.
inline bool decodeRun(const char*& p, const char* end, char*& out)
{
    // The first digit of a \u escape of U+1000 to U+CFFF or U+E000 to
    // U+FFFF, looked at before four escapes are tried.
    const auto likely = [](char c) {
        const auto lower = static_cast<unsigned char>(c | 0x20);
        return (lower >= '1' && lower <= '9') || (lower >= 'a' && lower <= 'f' && lower != 'd');
    };
    do {
        __m128i units;
        while (end - p >= 24 && p[1] == 'u' && likely(p[2]) && likely(p[8]) && likely(p[14]) && likely(p[20])
            && unitsAt(p, units) == 4) {
            const __m128i top = _mm_srli_epi32(units, 11);
            const __m128i notThree = _mm_or_si128(
                _mm_cmpeq_epi32(top, _mm_setzero_si128()), _mm_cmpeq_epi32(top, _mm_set1_epi32(0x1B)));
            if (_mm_movemask_epi8(notThree) != 0)
                break;
            const __m128i bytes
                = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(units, 12),
                                   _mm_and_si128(_mm_slli_epi32(units, 2), _mm_set1_epi32(0x3F00))),
                    _mm_or_si128(_mm_and_si128(_mm_slli_epi32(units, 16), _mm_set1_epi32(0x3F0000)),
                        _mm_set1_epi32(0x8080E0)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                _mm_shuffle_epi8(
                    bytes, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)));
            out += 12;
            p += 24;
        }
        if (p == end || *p != '\\')
            return true;
        // Other code points beyond ASCII, when three \u escapes follow.
        if (end - p >= 24 && p[1] == 'u' && p[6] == '\\' && p[7] == 'u' && p[12] == '\\' && p[13] == 'u') {
            const unsigned done = decodeUnits(p, out);
            out += done >> 8;
            // A constant step when all four are taken, so that the loads
            // after it need not wait for the count.
            if ((done & 0xFF) == 4) {
                p += 24;
                continue;
            }
            if (done != 0) {
                p += 6 * (done & 0xFF);
                continue;
            }
        }
        if (!scalar::decodeEscape(p, end, out))
            return false;
    } while (p != end && *p == '\\');
    return true;
}

// ClosingQuote16, 32 bytes at a time.
const char* closingQuote(const char* p, const char* end, bool& escaped) noexcept
{
    constexpr std::uint64_t kEven = 0x155555555u;
    constexpr std::uint64_t kOdd = 0x0AAAAAAAAu;
    const auto masks = [](const char* at, std::uint64_t& quotes, std::uint64_t& slashes) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        quotes = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"'))));
        slashes = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'))));
    };
    std::uint64_t carried = 0;
    std::uint64_t seen = 0;
    for (;;) {
        std::uint64_t quotes = 0;
        std::uint64_t slashes = 0;
        const std::ptrdiff_t left = end - p;
        if (left >= 32) {
            masks(p, quotes, slashes);
        } else {
            if (left <= 0)
                return nullptr;
            alignas(32) char tail[32] = {};
            std::memcpy(tail, p, static_cast<std::size_t>(left));
            masks(tail, quotes, slashes);
        }
        std::uint64_t taken = carried;
        if (slashes != 0) {
            const std::uint64_t own = slashes & ~carried;
            const std::uint64_t starts = own & ~(own << 1);
            const std::uint64_t endsOfEven = (own + (starts & kEven)) & ~own;
            const std::uint64_t endsOfOdd = (own + (starts & kOdd)) & ~own;
            taken |= (endsOfEven & kOdd) | (endsOfOdd & kEven);
        }
        quotes &= ~taken;
        if (quotes != 0) {
            const std::uint64_t closing = quotes & (0u - quotes);
            escaped = (seen | (slashes & (closing - 1))) != 0;
            return p + __builtin_ctzll(quotes);
        }
        seen |= slashes;
        carried = (taken >> 32) & 1u;
        if (left <= 32)
            return nullptr;
        p += 32;
    }
}

bool decode(const char* p, const char* end, char* out, char** written) noexcept
{
    // A block's backslashes are taken from its mask one after another, as
    // the SSE2 path does.
    while (end - p >= 16) {
        const char* const block = p;
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), _mm_set1_epi8('\\'))));
        for (;;) {
            if (mask == 0) {
                if (out != nullptr) {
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
            if (!(out == nullptr ? scalar::decodeEscapeRun(p, end, out) : decodeRun(p, end, out)))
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
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), _mm_set1_epi8('\\'))));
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
        if (!(out == nullptr ? scalar::decodeEscapeRun(p, end, out) : decodeRun(p, end, out)))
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

const TextKernels kAvx2Kernels = { vectorAddedSize, vectorWriteEscaped, decode, closingQuote };

} // namespace Torvel::Qel::Halvex::flat

#endif
