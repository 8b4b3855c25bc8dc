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

// Writes the UTF-8 of the first `count` units (up to four), a high
// surrogate and the unit after it as one code point, as the JSON library's
// reader decodes them. Returns the units taken: fewer when the last is a
// high surrogate, 0 when a high surrogate follows another (left to the
// byte-at-a-time decoder).
inline unsigned putUnits(__m128i units, unsigned count, char*& out)
{
    const __m128i high = _mm_cmpeq_epi32(_mm_srli_epi32(units, 10), _mm_set1_epi32(0x36));
    auto highs = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(high))) & ((1u << count) - 1);
    if ((highs & (highs >> 1)) != 0)
        return 0;
    if ((highs >> (count - 1)) != 0) {
        // The last one's other half is not among these.
        --count;
        highs &= ~(1u << count);
        if (count == 0)
            return 0;
    }
    const __m128i next = _mm_srli_si128(units, 4);
    const __m128i c3f = _mm_set1_epi32(0x3F);
    const __m128i one = units;
    const __m128i two
        = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(units, 6), _mm_slli_epi32(_mm_and_si128(units, c3f), 8)),
            _mm_set1_epi32(0x80C0));
    const __m128i three = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(units, 12),
                                           _mm_and_si128(_mm_slli_epi32(units, 2), _mm_set1_epi32(0x3F00))),
        _mm_or_si128(
            _mm_and_si128(_mm_slli_epi32(units, 16), _mm_set1_epi32(0x3F0000)), _mm_set1_epi32(0x8080E0)));
    const __m128i point = _mm_add_epi32(_mm_set1_epi32(0x10000),
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(units, _mm_set1_epi32(0x3FF)), 10),
            _mm_and_si128(next, _mm_set1_epi32(0x3FF))));
    const __m128i four = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(point, 18),
                                          _mm_and_si128(_mm_srli_epi32(point, 4), _mm_set1_epi32(0x3F00))),
        _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi32(point, 10), _mm_set1_epi32(0x3F0000)),
                         _mm_slli_epi32(_mm_and_si128(point, c3f), 24)),
            _mm_set1_epi32(static_cast<int>(0x808080F0u))));
    const __m128i isOne = _mm_cmplt_epi32(units, _mm_set1_epi32(0x80));
    const __m128i isTwo = _mm_andnot_si128(isOne, _mm_cmplt_epi32(units, _mm_set1_epi32(0x800)));
    __m128i bytes = _mm_blendv_epi8(three, four, high);
    bytes = _mm_blendv_epi8(bytes, two, isTwo);
    bytes = _mm_blendv_epi8(bytes, one, isOne);
    // 1, 2, 3 or 4 bytes; none for the second half of a pair.
    __m128i length = _mm_set1_epi32(3);
    length = _mm_add_epi32(length, _mm_and_si128(high, _mm_set1_epi32(1)));
    length = _mm_sub_epi32(length, _mm_and_si128(isTwo, _mm_set1_epi32(1)));
    length = _mm_sub_epi32(length, _mm_and_si128(isOne, _mm_set1_epi32(2)));
    length = _mm_andnot_si128(_mm_slli_si128(high, 4), length);
    alignas(16) std::uint32_t word[4];
    alignas(16) std::uint32_t size[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(word), bytes);
    _mm_store_si128(reinterpret_cast<__m128i*>(size), length);
    for (unsigned i = 0; i < count; ++i) {
        std::memcpy(out, &word[i], 4);
        out += size[i];
    }
    return count;
}

// For each byte mask of 8 bits, the places of the bytes it leaves out, then
// 0x80s; and how many there are.
struct Compaction {
    unsigned char kept[256][8];
    unsigned char count[256];
    constexpr Compaction() : kept(), count()
    {
        for (int mask = 0; mask < 256; ++mask) {
            int n = 0;
            for (int bit = 0; bit < 8; ++bit)
                if ((mask & (1 << bit)) == 0)
                    kept[mask][n++] = static_cast<unsigned char>(bit);
            count[mask] = static_cast<unsigned char>(n);
            for (int i = n; i < 8; ++i)
                kept[mask][i] = 0x80;
        }
    }
};
constexpr Compaction kCompaction;

// Decodes the 16 bytes at `p`, which is not inside an escape, as far as
// they hold plain bytes and short escapes (up to a \u escape, a bad letter
// or an escape cut by the block's end) and writes them at `out`, 16 bytes
// at most. Returns the bytes taken, 0 when it took none.
inline unsigned shortEscapes(const char* p, char*& out)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
    // A run of backslashes escapes with every other one from its first;
    // each takes the byte after it, bit 16 for one past the block.
    const unsigned starts = slashes & ~(slashes << 1);
    const unsigned evenRuns = slashes & ~(slashes + (starts & 0x5555u));
    const unsigned escapers = (evenRuns & 0x5555u) | (slashes & ~evenRuns & 0xAAAAu);
    const unsigned letters = escapers << 1;
    // Good short letters; anything else (u included) ends what is taken here.
    const auto is = [&x](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    const __m128i b = is('b');
    const __m128i f = is('f');
    const __m128i n = is('n');
    const __m128i r = is('r');
    const __m128i t = is('t');
    const __m128i good = _mm_or_si128(_mm_or_si128(_mm_or_si128(is('"'), is('\\')), _mm_or_si128(is('/'), b)),
        _mm_or_si128(_mm_or_si128(f, n), _mm_or_si128(r, t)));
    const unsigned bad
        = (letters & 0xFFFFu & ~static_cast<unsigned>(_mm_movemask_epi8(good))) | (letters & 0x10000u);
    // Taken: the bytes before the escaper of the first bad letter.
    const unsigned stop = bad == 0 ? 16u : static_cast<unsigned>(__builtin_ctz(bad)) - 1;
    if (stop == 0)
        return 0;
    const unsigned within = (1u << stop) - 1;
    __m128i decoded = _mm_sub_epi8(x, _mm_and_si128(b, _mm_set1_epi8('b' - '\b')));
    decoded = _mm_sub_epi8(decoded, _mm_and_si128(f, _mm_set1_epi8('f' - '\f')));
    decoded = _mm_sub_epi8(decoded, _mm_and_si128(n, _mm_set1_epi8('n' - '\n')));
    decoded = _mm_sub_epi8(decoded, _mm_and_si128(r, _mm_set1_epi8('r' - '\r')));
    decoded = _mm_sub_epi8(decoded, _mm_and_si128(t, _mm_set1_epi8('t' - '\t')));
    // Letters are decoded only where a backslash takes them.
    const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i spread
        = _mm_cmpeq_epi8(_mm_and_si128(_mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(letters & 0xFF)),
                                           _mm_set1_epi8(static_cast<char>((letters >> 8) & 0xFF))),
                             bit),
            bit);
    decoded = _mm_or_si128(_mm_and_si128(spread, decoded), _mm_andnot_si128(spread, x));
    // Left out: the escapers, and everything from `stop` on.
    const unsigned dropped = (escapers | ~within) & 0xFFFFu;
    const unsigned low = dropped & 0xFF;
    const unsigned high = dropped >> 8;
    const __m128i order
        = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompaction.kept[low])),
            _mm_add_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompaction.kept[high])), _mm_set1_epi8(8)));
    const __m128i packed = _mm_shuffle_epi8(decoded, order);
    const unsigned lowCount = kCompaction.count[low];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + lowCount), _mm_srli_si128(packed, 8));
    out += lowCount + kCompaction.count[high];
    return stop;
}

// Decodes the run of escapes at the backslash `p` into `out`, four \u
// escapes at a time where they come in fours, short escapes and the plain
// bytes among them 16 bytes at a time.
inline bool decodeRun(const char*& p, const char* end, char*& out)
{
    do {
        if (end - p >= 16 && p[1] != 'u') {
            const unsigned taken = shortEscapes(p, out);
            if (taken != 0) {
                p += taken;
                // On while the next block has a backslash.
                if (end - p >= 16
                    && _mm_movemask_epi8(_mm_cmpeq_epi8(
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('\\')))
                        != 0)
                    continue;
                return true;
            }
        }
        __m128i units;
        unsigned count = 0;
        while (end - p >= 24 && (count = unitsAt(p, units)) > 1) {
            const __m128i top = _mm_srli_epi32(units, 11);
            const __m128i notThree = _mm_or_si128(
                _mm_cmpeq_epi32(top, _mm_setzero_si128()), _mm_cmpeq_epi32(top, _mm_set1_epi32(0x1B)));
            if (count == 4 && _mm_movemask_epi8(notThree) == 0) {
                // Four code points of three bytes each.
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
                continue;
            }
            const unsigned taken = putUnits(units, count, out);
            if (taken == 0)
                break;
            p += 6 * taken;
        }
        if (p == end || *p != '\\')
            break;
        if (!scalar::decodeEscape(p, end, out))
            return false;
    } while (p != end && (*p == '\\' || end - p >= 16));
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
