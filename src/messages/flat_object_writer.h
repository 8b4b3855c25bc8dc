#ifndef QELHALVEX_MESSAGES_FLAT_OBJECT_WRITER_H
#define QELHALVEX_MESSAGES_FLAT_OBJECT_WRITER_H

#include <cstddef>
#include <string>
#include <string_view>

namespace Torvel::Qel::Halvex::flat {

// One member of a flat JSON object to be written: a key and a truth value,
// an int or a text.
struct OutMember {
    enum class Kind : unsigned char { boolean, integer, text };

    static OutMember Boolean(const char* key, bool value) { return { key, Kind::boolean, value, 0, {}, 0 }; }
    static OutMember Integer(const char* key, int value)
    {
        return { key, Kind::integer, false, value, {}, 0 };
    }
    static OutMember Text(const char* key, std::string_view value)
    {
        return { key, Kind::text, false, 0, value, 0 };
    }

    // Plain ASCII that needs no escaping; written between quotes as it is.
    const char* key;
    Kind kind;
    bool boolean;
    int integer;
    std::string_view text;
    // The bytes the value takes in the written text, set by Measure.
    std::size_t written;
};

// The members of an object, in ascending byte order of their keys, and the
// compact text they make: exactly what Json::writeString gives for an object
// holding them with a Json::StreamWriterBuilder whose "indentation" is "" and
// whose other settings are the defaults. That includes its handling of bytes
// that are not well-formed UTF-8: each lead byte takes as many bytes after it
// as it announces, whatever they are, and an unusable sequence becomes
// \ufffd.
class ObjectText {
public:
    // `members` must outlive this object, and so must the texts they view.
    ObjectText(OutMember* members, std::size_t count) noexcept;

    // The length of the text, measured once at construction.
    std::size_t size() const noexcept { return size_; }

    // Writes exactly size() bytes to `out`.
    void write(char* out) const noexcept;

    // The text as a string. Throws std::bad_alloc.
    std::string str() const;

private:
    const OutMember* members_;
    std::size_t count_;
    std::size_t size_;
};

// The bytes `text` takes as a quoted JSON string, quotes included.
std::size_t QuotedSize(std::string_view text) noexcept;

// Writes `text` as a quoted JSON string of `quotedSize` bytes (what
// QuotedSize gives for it) and returns the end of what was written.
char* WriteQuoted(std::string_view text, std::size_t quotedSize, char* out) noexcept;

} // namespace Torvel::Qel::Halvex::flat

#endif
