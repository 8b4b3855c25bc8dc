#ifndef QELHALVEX_MESSAGES_FLAT_OBJECT_READER_H
#define QELHALVEX_MESSAGES_FLAT_OBJECT_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Torvel::Qel::Halvex::flat {

// A member value found by ReadObject, not yet converted.
struct InMember {
    enum class Kind : unsigned char { missing, null, boolean, integer, text };

    Kind kind = Kind::missing;
    bool boolean = false;
    std::int64_t integer = 0;
    // A text's bytes between its quotes, escapes not yet decoded.
    std::string_view raw;
    bool escaped = false;
};

// Reads `text` as the JSON library's default reader would, for the one shape
// that is common on the wire: an object whose members are strings, integers
// written as at most 18 digits, true, false or null, with only blanks, tabs
// and line breaks around the tokens. `found[i]` gets the last member named
// `keys[i]` (members with other names are checked and skipped). False for
// every other text (comments, a byte order mark, nesting, trailing commas or
// text, other numbers, escaped keys, invalid escapes...): the caller then
// reads it with the JSON library itself.
bool ReadObject(
    std::string_view text, const std::string_view* keys, InMember* found, std::size_t count) noexcept;

// The JSON library's asBool, asInt and asString of the value found. False
// where that conversion would throw, and for a text of a wanted member with
// an escape the library's reader rejects (ReadObject leaves those escapes to
// AsText); `out` is then unchanged. AsText throws std::bad_alloc only.
bool AsBool(const InMember& member, bool& out) noexcept;
bool AsInt(const InMember& member, int& out) noexcept;
bool AsText(const InMember& member, std::string& out);

} // namespace Torvel::Qel::Halvex::flat

#endif
