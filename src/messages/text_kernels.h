#ifndef QELHALVEX_MESSAGES_TEXT_KERNELS_H
#define QELHALVEX_MESSAGES_TEXT_KERNELS_H

#include <cstddef>

namespace Torvel::Qel::Halvex::flat {

// The ways of writing and reading texts that have escapes or bytes beyond
// ASCII. Each gives exactly the same bytes; they differ in speed only.
// `portable` is plain C++, `sse2` works 16 bytes at a time on every x86-64
// CPU, `avx2` 32 bytes at a time (with SSSE3 shuffles and BMI2) on CPUs
// that have it.
enum class TextPath : unsigned char { portable, sse2, avx2 };

// "portable", "sse2" or "avx2".
const char* TextPathName(TextPath path) noexcept;

// Whether this build and this CPU can take `path`.
bool TextPathAvailable(TextPath path) noexcept;

// The path in use: the widest available, unless UseTextPath chose another.
TextPath ActiveTextPath() noexcept;

// Makes `path` the one in use, so that tests and benchmarks can run each in
// turn. False, and nothing changes, when it is not available. Not to be
// called while another thread writes or reads texts.
bool UseTextPath(TextPath path) noexcept;

// One path's work on a text's bytes [p, end).
struct TextKernels {
    // The bytes the writer adds to the text beyond its own, quotes aside.
    std::size_t (*addedSize)(const char* p, const char* end) noexcept;
    // Writes the text escaped, quotes aside, to `out`, which has room up to
    // `outEnd`, exactly what addedSize measured; returns the end written.
    // May write scratch bytes up to `outEnd`.
    char* (*writeEscaped)(const char* p, const char* end, char* out, char* outEnd) noexcept;
    // Decodes the escapes of the text as the JSON library's reader does
    // into `out` when it is not null (room for end - p bytes). False where
    // the library reports an error. The end decoded goes to `written` when
    // it is not null.
    bool (*decode)(const char* p, const char* end, char* out, char** written) noexcept;
    // The closing quote of the text whose bytes start at `p`, as the JSON
    // library finds it: a backslash takes the byte after it, whatever it
    // is. Null when there is none. `escaped` tells whether a backslash came
    // before it.
    const char* (*closingQuote)(const char* p, const char* end, bool& escaped) noexcept;
};

// closingQuote 16 bytes at a time (SSE2 where the build has it).
const char* ClosingQuote16(const char* p, const char* end, bool& escaped) noexcept;

// The kernels of the path in use.
const TextKernels& ActiveTextKernels() noexcept;

// Each path's kernels, defined in its own file. The wide ones exist on
// x86-64 only.
extern const TextKernels kPortableKernels;
extern const TextKernels kSse2Kernels;
extern const TextKernels kAvx2Kernels;

} // namespace Torvel::Qel::Halvex::flat

#endif
