#ifndef QELHALVEX_PLATFORM_TEXT_H
#define QELHALVEX_PLATFORM_TEXT_H

namespace Torvel::Qel::Halvex::platform {

// Converts the `length` UTF-16 units at `text` to UTF-8, the way
// WideCharToMultiByte(CP_UTF8, 0, ...) does: the length is explicit (no
// terminator is read or written), a surrogate pair becomes one four-byte
// sequence and a lone surrogate becomes U+FFFD (EF BF BD).
//
// `capacity` 0: measures only; returns the number of bytes the conversion
// needs and `out` is not used. Otherwise writes the bytes to `out` (at least
// `capacity` bytes long) and returns how many were written, or 0 without
// writing anything when they do not fit. Returns 0 as well when `length` is
// 0 or negative. Pure; callable from any thread.
int Utf16ToUtf8(const char16_t* text, int length, char* out, int capacity) noexcept;

} // namespace Torvel::Qel::Halvex::platform

#endif
