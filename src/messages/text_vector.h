#ifndef QELHALVEX_MESSAGES_TEXT_VECTOR_H
#define QELHALVEX_MESSAGES_TEXT_VECTOR_H

// The writer's vector kernels, 16 bytes at a time with SSE2. Included by
// text_sse2.cpp as it is and by text_avx2.cpp under its target options,
// where QELHALVEX_TEXT_WIDE adds what needs more than SSE2. Everything here
// has internal linkage, so each includer has its own copy.
//
// A block is taken whole when its bytes are the JSON library's sequences
// as a well-formed UTF-8 decoder would cut them too: every byte from 0x80 to
// 0xBF follows a lead byte that announces it, no byte is 0xF8 or above, and
// no four-byte sequence is below U+10000. Then each lead's sequence is known
// from the block's masks alone. A sequence that runs past the block is left
// for the next one. Other blocks go a byte at a time.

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
    return __builtin_popcount(mask);
}

// The masks of a block of 16 bytes, one bit per byte.
struct BlockMasks {
    unsigned named; // the quote, the backslash and the controls with a letter
    unsigned unnamed; // the other controls, written as \u00XX
    unsigned two; // leads of two-byte sequences (0xC0-0xDF)
    unsigned three; // leads of three-byte sequences (0xE0-0xEF)
    unsigned four; // leads of four-byte sequences (0xF0-0xF7)
    unsigned taken; // the bytes the block takes: all 16, or up to a sequence that runs past it
    unsigned special; // every byte that is not plain
    bool whole; // whether the block can be taken from its masks
};

inline unsigned moveMask(__m128i v)
{
    return static_cast<unsigned>(_mm_movemask_epi8(v));
}

inline BlockMasks classify(__m128i x)
{
    BlockMasks m {};
    const unsigned high = moveMask(x);
    // Unsigned x <= 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
    const __m128i quoteOrBackslash
        = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    // \b \t \n \f \r: 8, 9, 10, 12, 13.
    const __m128i lettered
        = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(_mm_sub_epi8(x, _mm_set1_epi8(8)), _mm_set1_epi8(5)),
                            _mm_sub_epi8(x, _mm_set1_epi8(8))),
            _mm_xor_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(11)), _mm_set1_epi8(-1)));
    const unsigned controls = moveMask(control);
    const unsigned letters = moveMask(lettered);
    m.named = moveMask(quoteOrBackslash) | letters;
    m.unnamed = controls & ~letters;
    m.special = m.named | controls | high;
    m.taken = 0xFFFF;
    m.whole = true;
    if (high == 0)
        return m;
    // Signed compares: 0x80 is -128, 0xC0 -64, 0xE0 -32, 0xF0 -16, 0xF8 -8.
    const unsigned fromC0 = moveMask(_mm_cmpgt_epi8(x, _mm_set1_epi8(-65))) & high;
    const unsigned fromE0 = moveMask(_mm_cmpgt_epi8(x, _mm_set1_epi8(-33))) & high;
    const unsigned fromF0 = moveMask(_mm_cmpgt_epi8(x, _mm_set1_epi8(-17))) & high;
    const unsigned fromF8 = moveMask(_mm_cmpgt_epi8(x, _mm_set1_epi8(-9))) & high;
    const unsigned continuations = high & ~fromC0;
    m.two = fromC0 & ~fromE0;
    m.three = fromE0 & ~fromF0;
    m.four = fromF0 & ~fromF8;
    const unsigned leads = m.two | m.three | m.four;
    const unsigned announced = (leads << 1) | ((m.three | m.four) << 2) | (m.four << 3);
    if ((announced >> 16) != 0) {
        // The last lead's sequence runs past the block.
        const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(leads));
        m.taken = (1u << last) - 1;
    }
    const unsigned takenLeads = leads & m.taken;
    const unsigned takenFour = m.four & m.taken;
    const unsigned takenAnnounced
        = (takenLeads << 1) | (((m.three | m.four) & m.taken) << 2) | (takenFour << 3);
    // F0 followed by 0x80-0x8F: a four-byte form below U+10000.
    const unsigned f0 = moveMask(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xF0))));
    const unsigned below90 = moveMask(_mm_cmplt_epi8(x, _mm_set1_epi8(-112))) & high;
    m.whole
        = fromF8 == 0 && (continuations & m.taken) == takenAnnounced && (f0 & (below90 >> 1) & m.taken) == 0;
    m.two &= m.taken;
    m.three &= m.taken;
    m.four &= m.taken;
    m.named &= m.taken;
    m.unnamed &= m.taken;
    return m;
}

inline std::size_t addedOf(const BlockMasks& m)
{
    return static_cast<std::size_t>(countBits(m.named) + 5 * countBits(m.unnamed) + 4 * countBits(m.two)
        + 3 * countBits(m.three) + 8 * countBits(m.four));
}

// Goes a byte at a time from `p` to at least `stop`, adding to `added`;
// returns where it stopped, at the start of a sequence.
inline const char* addBytes(const char* p, const char* stop, const char* end, std::size_t& added)
{
    while (p < stop) {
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

std::size_t vectorAddedSize(const char* p, const char* end) noexcept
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
        const BlockMasks m = classify(x);
        if (!m.whole) {
            p = addBytes(p, p + 16, end, added);
            continue;
        }
        added += addedOf(m);
        p += countBits(m.taken);
    }
    return added + [&] {
        std::size_t tail = 0;
        addBytes(p, end, end, tail);
        return tail;
    }();
}

// The lowercase hexadecimal digits of eight 16-bit units, four bytes a
// unit, the first digit first: units 0-3 in `low`, 4-7 in `high`.
inline void hexDigits(__m128i units, __m128i& low, __m128i& high)
{
    const __m128i nibble = _mm_set1_epi16(0xF);
    // Per unit, 16 bits [n3 n2] and [n1 n0], the first nibble in the low byte.
    const __m128i first = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(units, 12), nibble),
        _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(units, 8), nibble), 8));
    const __m128i second = _mm_or_si128(
        _mm_and_si128(_mm_srli_epi16(units, 4), nibble), _mm_slli_epi16(_mm_and_si128(units, nibble), 8));
    const auto ascii = [](__m128i n) {
#if defined(QELHALVEX_TEXT_WIDE)
        return _mm_shuffle_epi8(
            _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'), n);
#else
        const __m128i letters
            = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
        return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letters);
#endif
    };
    const __m128i a = ascii(first);
    const __m128i b = ascii(second);
    low = _mm_unpacklo_epi16(a, b);
    high = _mm_unpackhi_epi16(a, b);
}

// For eight positions, the 16-bit units the sequence that starts at each
// would be written as: `first` (the unit, or the high surrogate of a
// four-byte sequence) and `second` (its low surrogate). b0-b3 are the
// position's byte and the three after it, zero-extended; two, three and
// four are 0xFFFF where the position is such a lead.
inline void unitsOf(__m128i b0, __m128i b1, __m128i b2, __m128i b3, __m128i two, __m128i three, __m128i four,
    __m128i& first, __m128i& second)
{
    const __m128i c1 = _mm_and_si128(b1, _mm_set1_epi16(0x3F));
    const __m128i c2 = _mm_and_si128(b2, _mm_set1_epi16(0x3F));
    const __m128i c3 = _mm_and_si128(b3, _mm_set1_epi16(0x3F));
    const __m128i replacement = _mm_set1_epi16(static_cast<short>(scalar::kReplacement));
    __m128i u2 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b0, _mm_set1_epi16(0x1F)), 6), c1);
    u2 = _mm_or_si128(_mm_andnot_si128(_mm_cmplt_epi16(u2, _mm_set1_epi16(0x80)), u2),
        _mm_and_si128(_mm_cmplt_epi16(u2, _mm_set1_epi16(0x80)), replacement));
    __m128i u3 = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(b0, 12), _mm_slli_epi16(c1, 6)), c2);
    const __m128i top = _mm_srli_epi16(u3, 11);
    // Below U+0800, or a surrogate.
    const __m128i bad3
        = _mm_or_si128(_mm_cmpeq_epi16(top, _mm_setzero_si128()), _mm_cmpeq_epi16(top, _mm_set1_epi16(0x1B)));
    u3 = _mm_or_si128(_mm_andnot_si128(bad3, u3), _mm_and_si128(bad3, replacement));
    // Four bytes: bits 16-20 and 0-15 of the code point.
    const __m128i low16 = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(b1, 12), _mm_slli_epi16(c2, 6)), c3);
    const __m128i plane
        = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b0, _mm_set1_epi16(0x07)), 2), _mm_srli_epi16(c1, 4));
    const __m128i highSurrogate = _mm_or_si128(_mm_set1_epi16(static_cast<short>(0xD800)),
        _mm_or_si128(
            _mm_slli_epi16(_mm_and_si128(_mm_sub_epi16(plane, _mm_set1_epi16(1)), _mm_set1_epi16(0xF)), 6),
            _mm_srli_epi16(low16, 10)));
    second = _mm_or_si128(
        _mm_set1_epi16(static_cast<short>(0xDC00)), _mm_and_si128(low16, _mm_set1_epi16(0x3FF)));
    first = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(two, u2), _mm_and_si128(three, u3)), _mm_and_si128(four, highSurrogate));
}

// The digits of each position's units into `digits`: eight bytes a
// position, the first unit's four then the second's.
inline void blockDigits(__m128i x, const BlockMasks& m, char* digits)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i x1 = _mm_srli_si128(x, 1);
    const __m128i x2 = _mm_srli_si128(x, 2);
    const __m128i x3 = _mm_srli_si128(x, 3);
    // Per-byte masks of the leads, from the bit masks.
    const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const auto spread = [&](unsigned mask) {
        const __m128i halves = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(mask & 0xFF)),
            _mm_set1_epi8(static_cast<char>((mask >> 8) & 0xFF)));
        return _mm_cmpeq_epi8(_mm_and_si128(halves, bit), bit);
    };
    const __m128i two = spread(m.two);
    const __m128i three = spread(m.three);
    const __m128i four = spread(m.four);
    for (int half = 0; half < 2; ++half) {
        const auto widen = [half, zero](__m128i v) {
            return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
        };
        const auto widenMask
            = [half](__m128i v) { return half == 0 ? _mm_unpacklo_epi8(v, v) : _mm_unpackhi_epi8(v, v); };
        __m128i first;
        __m128i second;
        unitsOf(widen(x), widen(x1), widen(x2), widen(x3), widenMask(two), widenMask(three), widenMask(four),
            first, second);
        __m128i firstLow;
        __m128i firstHigh;
        __m128i secondLow;
        __m128i secondHigh;
        hexDigits(first, firstLow, firstHigh);
        hexDigits(second, secondLow, secondHigh);
        char* to = digits + 64 * half;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi32(firstLow, secondLow));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_unpackhi_epi32(firstLow, secondLow));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), _mm_unpacklo_epi32(firstHigh, secondHigh));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 48), _mm_unpackhi_epi32(firstHigh, secondHigh));
    }
}

// Writes a whole block whose bytes are at `bytes` (32 readable), as its
// masks say; returns the end written. Writes up to
// 16 bytes beyond it.
inline char* writeBlock(const char* bytes, __m128i x, const BlockMasks& m, char* out)
{
    const unsigned leads = m.two | m.three | m.four;
    alignas(16) char digits[128];
    if (leads != 0)
        blockDigits(x, m, digits);
    unsigned special = m.named | m.unnamed | leads;
    unsigned from = 0;
    while (special != 0) {
        const auto at = static_cast<unsigned>(__builtin_ctz(special));
        std::memcpy(out, bytes + from, 16);
        out += at - from;
        const auto c = static_cast<unsigned char>(bytes[at]);
        if (c < 0x80) {
            const char* escape = scalar::kAsciiEscapes.bytes[c];
            std::memcpy(out, escape, 8);
            out += static_cast<unsigned char>(escape[7]);
            from = at + 1;
        } else {
            const char* d = digits + 8 * at;
            out[0] = '\\';
            out[1] = 'u';
            std::memcpy(out + 2, d, 4);
            const unsigned isFour = (m.four >> at) & 1u;
            out[6] = '\\';
            out[7] = 'u';
            std::memcpy(out + 8, d + 4, 4);
            out += 6 + 6 * isFour;
            from = at + 2 + ((m.three >> at) & 1u) + 2 * isFour;
        }
        special &= ~0u << from;
    }
    const auto taken = static_cast<unsigned>(countBits(m.taken));
    std::memcpy(out, bytes + from, 16);
    return out + (taken - from);
}

// Writes from `p` a byte at a time to at least `stop`; returns where it
// stopped, at the start of a sequence, through `p`.
inline char* writeBytes(const char*& p, const char* stop, const char* end, char* out, const char* outEnd)
{
    while (p < stop) {
        if (scalar::isPlain(static_cast<unsigned char>(*p))) {
            *out++ = *p++;
            continue;
        }
        out = scalar::writeSpecial(p, end, out, outEnd);
    }
    return out;
}

#if defined(QELHALVEX_TEXT_WIDE)
// Writes the 12 bytes at `p` when they are four three-byte sequences of
// code points from U+0800 up that are not surrogates (most of Chinese and
// Japanese text): 24 bytes of \u escapes, and 8 more beyond them. Returns
// null, having written nothing, for other bytes.
inline char* writeThrees(const char* p, char* out)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Each sequence's bytes in a 32-bit lane: the third lowest, the lead at
    // bits 16-23.
    const __m128i lanes
        = _mm_shuffle_epi8(x, _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1));
    const __m128i form = _mm_and_si128(lanes, _mm_set1_epi32(0x00F0C0C0));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(form, _mm_set1_epi32(0x00E08080))) != 0xFFFF)
        return nullptr;
    const __m128i bits = _mm_and_si128(lanes, _mm_set1_epi32(0x000F3F3F));
    const __m128i unit = _mm_or_si128(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x3F)),
                                          _mm_and_si128(_mm_srli_epi32(bits, 2), _mm_set1_epi32(0xFC0))),
        _mm_and_si128(_mm_srli_epi32(bits, 4), _mm_set1_epi32(0xF000)));
    // Below U+0800 or a surrogate: the replacement character, left to the
    // byte-at-a-time writer.
    const __m128i top = _mm_srli_epi32(unit, 11);
    const __m128i bad
        = _mm_or_si128(_mm_cmpeq_epi32(top, _mm_setzero_si128()), _mm_cmpeq_epi32(top, _mm_set1_epi32(0x1B)));
    if (_mm_movemask_epi8(bad) != 0)
        return nullptr;
    // The four nibbles of each unit, the first in the lowest byte.
    const __m128i nibbles
        = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(unit, 12), _mm_and_si128(unit, _mm_set1_epi32(0xF00))),
            _mm_or_si128(_mm_and_si128(_mm_slli_epi32(unit, 12), _mm_set1_epi32(0xF0000)),
                _mm_and_si128(_mm_slli_epi32(unit, 24), _mm_set1_epi32(0xF000000))));
    const __m128i digits = _mm_shuffle_epi8(
        _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'),
        nibbles);
    const __m128i first = _mm_or_si128(
        _mm_shuffle_epi8(digits, _mm_setr_epi8(-1, -1, 0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9)),
        _mm_setr_epi8('\\', 'u', 0, 0, 0, 0, '\\', 'u', 0, 0, 0, 0, '\\', 'u', 0, 0));
    const __m128i second
        = _mm_or_si128(_mm_shuffle_epi8(digits,
                           _mm_setr_epi8(10, 11, -1, -1, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1)),
            _mm_setr_epi8(0, 0, '\\', 'u', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
    return out + 24;
}
#endif

// A block writes at most 6 bytes for each of its 16, and up to 16 more
// beyond its end.
constexpr std::ptrdiff_t kBlockRoom = 6 * 16 + 16;

char* vectorWriteEscaped(const char* p, const char* end, char* out, char* outEnd) noexcept
{
    while (end - p >= 32 && outEnd - out >= kBlockRoom) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned special = moveMask(_mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')))));
        if (special == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
            out += 16;
            p += 16;
            continue;
        }
        const auto plain = static_cast<unsigned>(__builtin_ctz(special));
        if (plain != 0 && static_cast<unsigned char>(p[plain]) >= 0x80) {
            // Plain bytes up to a sequence.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
            out += plain;
            p += plain;
            continue;
        }
#if defined(QELHALVEX_TEXT_WIDE)
        if (static_cast<unsigned char>(*p) >= 0xE0) {
            char* written = writeThrees(p, out);
            if (written != nullptr) {
                do {
                    out = written;
                    p += 12;
                } while (end - p >= 32 && outEnd - out >= kBlockRoom
                    && (written = writeThrees(p, out)) != nullptr);
                continue;
            }
        }
#endif
        const BlockMasks m = classify(x);
        if (!m.whole) {
            out = writeBytes(p, p + 16, end, out, outEnd);
            continue;
        }
        out = writeBlock(p, x, m, out);
        p += countBits(m.taken);
    }
    return writeBytes(p, end, end, out, outEnd);
}

} // namespace

} // namespace Torvel::Qel::Halvex::flat

#endif
