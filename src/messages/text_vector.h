#ifndef QELHALVEX_MESSAGES_TEXT_VECTOR_H
#define QELHALVEX_MESSAGES_TEXT_VECTOR_H

// The writer's vector kernels, 16 bytes at a time with SSE2. Included by
// text_sse2.cpp as it is and by text_avx2.cpp under its target options,
// where QELHALVEX_TEXT_WIDE adds what needs more than SSE2. Everything here
// has internal linkage, so each includer has its own copy.
//
// Blocks of ASCII are measured and written from their masks. Sequences
// beyond ASCII go a byte at a time (in the tightest loop, which measured
// faster than working them out from a 16-byte block's masks), except on the
// wide path: its size pass takes a 32-byte block from its masks when the
// block's bytes are cut into sequences as a well-formed UTF-8 decoder would
// cut them too (every byte from 0x80 to 0xBF follows a lead byte that
// announces it, no byte is 0xF8 or above, no four-byte sequence is below
// U+10000; a sequence that runs past the block is left for the next), and
// it writes runs of three-byte sequences eight at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#if defined(QELHALVEX_TEXT_WIDE)
#include <immintrin.h>
#endif

#include "messages/text_scalar.h"

namespace Torvel::Qel::Halvex::flat {

namespace {

inline int countBits(unsigned mask)
{
#if defined(__POPCNT__)
    return __builtin_popcount(mask);
#else
    // Without the instruction the builtin is a library call.
    mask = mask - ((mask >> 1) & 0x55555555u);
    mask = (mask & 0x33333333u) + ((mask >> 2) & 0x33333333u);
    return static_cast<int>((((mask + (mask >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
#endif
}

// The ASCII bytes of a block of 16 that the writer escapes, one bit per
// byte.
struct BlockMasks {
    unsigned named; // the quote, the backslash and the controls with a letter
    unsigned unnamed; // the other controls, written as \u00XX
};

inline unsigned moveMask(__m128i v)
{
    return static_cast<unsigned>(_mm_movemask_epi8(v));
}

inline BlockMasks classify(__m128i x)
{
    // Unsigned x <= 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
    const __m128i quoteOrBackslash
        = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    // \b \t \n \f \r: 8, 9, 10, 12, 13.
    const __m128i lettered
        = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(_mm_sub_epi8(x, _mm_set1_epi8(8)), _mm_set1_epi8(5)),
                            _mm_sub_epi8(x, _mm_set1_epi8(8))),
            _mm_xor_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(11)), _mm_set1_epi8(-1)));
    const unsigned letters = moveMask(lettered);
    return { moveMask(quoteOrBackslash) | letters, moveMask(control) & ~letters };
}

// Goes a byte at a time from `p` to at least `stop`, and on while bytes
// from 0x80 up follow when `whileHigh`, adding to `added`; returns where it
// stopped, at the start of a sequence.
inline const char* addBytes(
    const char* p, const char* stop, const char* end, std::size_t& added, bool whileHigh = false)
{
    while (p < stop || (whileHigh && p != end && static_cast<unsigned char>(*p) >= 0x80)) {
        if (scalar::isPlain(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        const char* next = nullptr;
        added += scalar::extraSize(p, end, next);
        p = next;
    }
    return p;
}

#if defined(QELHALVEX_TEXT_WIDE)
// What classify and addedOf find for the 32 bytes at `p`, in one go: the
// bytes added, through `added`, and the bytes taken, 0 when the block
// cannot be taken from its masks.
inline unsigned addedOf32(const char* p, std::size_t& added)
{
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const auto mask = [](__m256i v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); };
    const std::uint32_t high = mask(x);
    const std::uint32_t controls = mask(_mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(0x1F)), x));
    const __m256i shifted = _mm256_sub_epi8(x, _mm256_set1_epi8(8));
    const std::uint32_t letters
        = mask(_mm256_cmpeq_epi8(_mm256_min_epu8(shifted, _mm256_set1_epi8(5)), shifted))
        & ~mask(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(11)));
    const std::uint32_t named = mask(_mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('"')),
                                    _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\'))))
        | letters;
    const std::uint32_t unnamed = controls & ~letters;
    if (high == 0) {
        added += static_cast<std::size_t>(countBits(named) + 5 * countBits(unnamed));
        return 32;
    }
    const std::uint32_t fromC0 = mask(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(-65))) & high;
    const std::uint32_t fromE0 = mask(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(-33))) & high;
    const std::uint32_t fromF0 = mask(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(-17))) & high;
    const std::uint32_t fromF8 = mask(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(-9))) & high;
    if (fromF8 != 0)
        return 0;
    const std::uint32_t continuations = high & ~fromC0;
    const std::uint64_t leads = fromC0;
    const std::uint64_t longer = fromE0;
    const std::uint64_t four = fromF0;
    const std::uint64_t announced = (leads << 1) | (longer << 2) | (four << 3);
    std::uint64_t taken = 0xFFFFFFFFu;
    if ((announced >> 32) != 0)
        taken = (std::uint64_t { 1 } << (63 - __builtin_clzll(leads))) - 1;
    const std::uint64_t takenAnnounced
        = ((leads & taken) << 1) | ((longer & taken) << 2) | ((four & taken) << 3);
    const std::uint32_t f0 = mask(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0xF0))));
    const std::uint32_t below90 = mask(_mm256_cmpgt_epi8(_mm256_set1_epi8(-112), x)) & high;
    if ((continuations & taken) != takenAnnounced || (f0 & (below90 >> 1) & taken) != 0)
        return 0;
    const auto t = static_cast<std::uint32_t>(taken);
    // Two-byte leads add 4, three-byte 3, four-byte 8: 4 for every lead,
    // 1 less from E0 up, 5 more from F0 up.
    added += static_cast<std::size_t>(countBits(named & t) + 5 * countBits(unnamed & t)
        + 4 * countBits(fromC0 & t) - countBits(fromE0 & t) + 5 * countBits(fromF0 & t));
    return static_cast<unsigned>(countBits(t));
}
#endif

// One bit for each byte of `x` that is not plain.
inline unsigned specialMask(__m128i x)
{
    // Signed, so bytes from 0x80 up count as below the blank too.
    return moveMask(_mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')))));
}

inline std::size_t vectorAddedSize(const char* p, const char* end) noexcept
{
    std::size_t added = 0;
#if defined(QELHALVEX_TEXT_WIDE)
    while (end - p >= 32) {
        const unsigned taken = addedOf32(p, added);
        if (taken == 0) {
            p = addBytes(p, p + 16, end, added);
            continue;
        }
        p += taken;
    }
#endif
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (moveMask(x) != 0) {
            // Sequences: one at a time, which beats this path's masks.
            p = addBytes(p, p + 16, end, added, true);
            continue;
        }
        const BlockMasks m = classify(x);
        added += static_cast<std::size_t>(countBits(m.named) + 5 * countBits(m.unnamed));
        p += 16;
    }
    return added + [&] {
        std::size_t tail = 0;
        addBytes(p, end, end, tail);
        return tail;
    }();
}

// Writes a block of ASCII at `bytes` (32 readable) as its masks say;
// returns the end written. Writes up to 16 bytes beyond it.
inline char* writeAsciiBlock(const char* bytes, const BlockMasks& m, char* out)
{
    unsigned special = m.named | m.unnamed;
    unsigned from = 0;
    while (special != 0) {
        const auto at = static_cast<unsigned>(__builtin_ctz(special));
        std::memcpy(out, bytes + from, 16);
        out += at - from;
        const char* escape = scalar::kAsciiEscapes.bytes[static_cast<unsigned char>(bytes[at])];
        std::memcpy(out, escape, 8);
        out += static_cast<unsigned char>(escape[7]);
        from = at + 1;
        special &= special - 1;
    }
    std::memcpy(out, bytes + from, 16);
    return out + (16 - from);
}

// Writes from `p` a byte at a time to at least `stop`, and on while bytes
// from 0x80 up follow when `whileHigh`; returns where it stopped, at the
// start of a sequence, through `p`.
inline char* writeBytes(
    const char*& p, const char* stop, const char* end, char* out, const char* outEnd, bool whileHigh = false)
{
    while (p < stop || (whileHigh && p != end && static_cast<unsigned char>(*p) >= 0x80)) {
        if (scalar::isPlain(static_cast<unsigned char>(*p))) {
            *out++ = *p++;
            continue;
        }
        out = scalar::writeSpecial(p, end, out, outEnd);
    }
    return out;
}

#if defined(QELHALVEX_TEXT_WIDE)
// Writes the 24 bytes at `p` when they are eight three-byte sequences of
// code points from U+0800 up that are not surrogates (most of Chinese and
// Japanese text): 48 bytes of \u escapes, and 8 more beyond them. Returns
// null, having written nothing, for other bytes.
inline char* writeThrees(const char* p, char* out)
{
    // Four sequences from each of the two lanes: bytes 0-11 and 12-23.
    const __m256i x = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    // Each sequence's bytes in a 32-bit lane: the third lowest, the lead at
    // bits 16-23.
    const __m256i lanes = _mm256_shuffle_epi8(x,
        _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7,
            6, -1, 11, 10, 9, -1));
    const __m256i form = _mm256_and_si256(lanes, _mm256_set1_epi32(0x00F0C0C0));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(form, _mm256_set1_epi32(0x00E08080))) != -1)
        return nullptr;
    const __m256i bits = _mm256_and_si256(lanes, _mm256_set1_epi32(0x000F3F3F));
    const __m256i unit
        = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x3F)),
                              _mm256_and_si256(_mm256_srli_epi32(bits, 2), _mm256_set1_epi32(0xFC0))),
            _mm256_and_si256(_mm256_srli_epi32(bits, 4), _mm256_set1_epi32(0xF000)));
    // Below U+0800 or a surrogate: the replacement character, left to the
    // byte-at-a-time writer.
    const __m256i top = _mm256_srli_epi32(unit, 11);
    const __m256i bad = _mm256_or_si256(
        _mm256_cmpeq_epi32(top, _mm256_setzero_si256()), _mm256_cmpeq_epi32(top, _mm256_set1_epi32(0x1B)));
    if (_mm256_movemask_epi8(bad) != 0)
        return nullptr;
    // The four nibbles of each unit, the first in the lowest byte.
    const __m256i nibbles = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi32(unit, 12), _mm256_and_si256(unit, _mm256_set1_epi32(0xF00))),
        _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(unit, 12), _mm256_set1_epi32(0xF0000)),
            _mm256_and_si256(_mm256_slli_epi32(unit, 24), _mm256_set1_epi32(0xF000000))));
    const __m256i digits = _mm256_shuffle_epi8(
        _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f', '0',
            '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'),
        nibbles);
    const __m256i first
        = _mm256_or_si256(_mm256_shuffle_epi8(digits,
                              _mm256_setr_epi8(-1, -1, 0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9, -1, -1,
                                  0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9)),
            _mm256_setr_epi8('\\', 'u', 0, 0, 0, 0, '\\', 'u', 0, 0, 0, 0, '\\', 'u', 0, 0, '\\', 'u', 0, 0,
                0, 0, '\\', 'u', 0, 0, 0, 0, '\\', 'u', 0, 0));
    const __m256i second
        = _mm256_or_si256(_mm256_shuffle_epi8(digits,
                              _mm256_setr_epi8(10, 11, -1, -1, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1,
                                  10, 11, -1, -1, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1)),
            _mm256_setr_epi8(0, 0, '\\', 'u', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\\', 'u', 0, 0, 0, 0,
                0, 0, 0, 0, 0, 0, 0, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(second, 1));
    return out + 48;
}
#endif

// A block writes at most 6 bytes for each of its 16, and up to 16 more
// beyond its end.
inline constexpr std::ptrdiff_t kBlockRoom = 6 * 16 + 16;

// Whether a run of sequences goes a byte at a time to its end: not where
// runs of three-byte sequences have a faster way.
#if defined(QELHALVEX_TEXT_WIDE)
inline constexpr bool kWholeRuns = false;
#else
inline constexpr bool kWholeRuns = true;
#endif

inline char* vectorWriteEscaped(const char* p, const char* end, char* out, char* outEnd) noexcept
{
    while (end - p >= 32 && outEnd - out >= kBlockRoom) {
#if defined(QELHALVEX_TEXT_WIDE)
        if (static_cast<unsigned char>(*p) >= 0xE0) {
            char* written = writeThrees(p, out);
            if (written != nullptr) {
                do {
                    out = written;
                    p += 24;
                } while (end - p >= 32 && outEnd - out >= kBlockRoom
                    && (written = writeThrees(p, out)) != nullptr);
                continue;
            }
        }
#endif
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned special = specialMask(x);
        if (special == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
            out += 16;
            p += 16;
            continue;
        }
        if (moveMask(x) != 0) {
            // Sequences: one at a time, which beats this path's masks when
            // they come of every length.
            out = writeBytes(p, p + 16, end, out, outEnd, kWholeRuns);
            continue;
        }
        out = writeAsciiBlock(p, classify(x), out);
        p += 16;
    }
    return writeBytes(p, end, end, out, outEnd);
}

} // namespace

} // namespace Torvel::Qel::Halvex::flat

#endif
