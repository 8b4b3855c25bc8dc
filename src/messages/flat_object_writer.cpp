/*
 * Builds compact JSON text in two passes: the first measures each value and stores its length in
 * the member, the second fills a buffer of exactly the total size without any bounds checks.
 * Constructing an ObjectText runs the first pass, write() and str() the second, so members, keys
 * and viewed texts must stay unchanged in between. Plain ASCII texts are measured and copied here;
 * a text with any other byte goes to the active text kernels.
 */
#include "messages/flat_object_writer.h"

#include <cstdint>
#include <cstring>

#include "messages/text_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Torvel::Qel::Halvex::flat {

namespace {

// True for a byte the writer copies as it is.
inline bool isPlain(unsigned char c)
{
    // specialMask's vector form must accept the same bytes as this test, 0x7F included, or builds
    // would differ in what they escape.
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// One bit for each of the 16 bytes at `p` that is not plain.
inline unsigned specialMask(const char* p)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, so bytes from 0x80 up count as below the blank too.
    const __m128i special = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
#else
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i)
        if (!isPlain(static_cast<unsigned char>(p[i])))
            mask |= 1u << i;
    return mask;
#endif
}

// The first byte of `text` that is not plain, or its end.
inline const char* firstSpecial(const char* p, const char* end)
{
    // 32 bytes a step while there are, with one test.
    while (end - p >= 32) {
        // The second block's mask fills the upper half, so a bit's number is its offset from p: a
        // quote at byte 20 sets bit 4 of the second mask and bit 20 here.
        const unsigned mask = specialMask(p) | (specialMask(p + 16) << 16);
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 32;
    }
    while (end - p >= 16) {
        const unsigned mask = specialMask(p);
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 16;
    }
    while (p != end && isPlain(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

std::size_t integerSize(int value)
{
    auto magnitude = static_cast<std::uint32_t>(value);
    std::size_t size = 1;
    if (value < 0) {
        // Negating the unsigned value avoids the overflow that -value has for INT_MIN, whose
        // magnitude 2147483648 still fits: 10 digits and the sign, size 11.
        magnitude = 0u - magnitude;
        ++size;
    }
    while (magnitude >= 10) {
        magnitude /= 10;
        ++size;
    }
    return size;
}

// Fills the digits from the right, so `size` must be what integerSize gives for the same value.
// For -120 and size 4, '0', '2' and '1' go to offsets 3, 2 and 1, after the sign at 0.
char* writeInteger(int value, std::size_t size, char* out)
{
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        magnitude = 0u - magnitude;
        out[0] = '-';
    }
    char* digit = out + size;
    do {
        *--digit = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    return out + size;
}

std::size_t valueSize(const OutMember& member)
{
    switch (member.kind) {
    case OutMember::Kind::boolean:
        return member.boolean ? 4 : 5;
    case OutMember::Kind::integer:
        return integerSize(member.integer);
    case OutMember::Kind::text:
        break;
    }
    return QuotedSize(member.text);
}

char* writeValue(const OutMember& member, char* out)
{
    switch (member.kind) {
    case OutMember::Kind::boolean:
        if (member.boolean) {
            std::memcpy(out, "true", 4);
            return out + 4;
        }
        std::memcpy(out, "false", 5);
        return out + 5;
    case OutMember::Kind::integer:
        return writeInteger(member.integer, member.written, out);
    case OutMember::Kind::text:
        break;
    }
    return WriteQuoted(member.text, member.written, out);
}

} // namespace

std::size_t QuotedSize(std::string_view text) noexcept
{
    const char* const end = text.data() + text.size();
    const char* const special = firstSpecial(text.data(), end);
    if (special == end)
        return text.size() + 2;
    // The bytes before `special` are all ASCII and add nothing, so measuring can start there
    // without splitting a multi-byte sequence.
    return text.size() + 2 + ActiveTextKernels().addedSize(special, end);
}

char* WriteQuoted(std::string_view text, std::size_t quotedSize, char* out) noexcept
{
    *out++ = '"';
    if (quotedSize == text.size() + 2) {
        // Nothing to escape.
        if (!text.empty())
            std::memcpy(out, text.data(), text.size());
        out += text.size();
    } else {
        // `out` is already past the opening quote, so the limit leaves one byte for the closing
        // one. The text a"b has quotedSize 6 and gets 4 bytes here.
        out = ActiveTextKernels().writeEscaped(
            text.data(), text.data() + text.size(), out, out + (quotedSize - 2));
    }
    *out++ = '"';
    return out;
}

// The size starts with the opening brace alone, or with both braces when there are no members. One
// member "a" with the integer 1 makes 1 + (1 + 4 + 1) = 7 bytes, the length of {"a":1}.
ObjectText::ObjectText(OutMember* members, std::size_t count) noexcept
    : members_(members), count_(count), size_(count == 0 ? 2 : 1)
{
    for (std::size_t i = 0; i < count; ++i) {
        OutMember& member = members[i];
        member.written = valueSize(member);
        // The quoted key, the colon and the comma or closing brace.
        size_ += std::strlen(member.key) + 4 + member.written;
    }
}

void ObjectText::write(char* out) const noexcept
{
    *out++ = '{';
    for (std::size_t i = 0; i < count_; ++i) {
        const OutMember& member = members_[i];
        if (i != 0)
            *out++ = ',';
        *out++ = '"';
        const std::size_t keySize = std::strlen(member.key);
        std::memcpy(out, member.key, keySize);
        out += keySize;
        *out++ = '"';
        *out++ = ':';
        out = writeValue(member, out);
    }
    *out = '}';
}

std::string ObjectText::str() const
{
    std::string text(size_, '\0');
    write(&text[0]);
    return text;
}

} // namespace Torvel::Qel::Halvex::flat
