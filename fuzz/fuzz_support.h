#ifndef QELHALVEX_FUZZ_FUZZ_SUPPORT_H
#define QELHALVEX_FUZZ_FUZZ_SUPPORT_H

// What the reader targets share: a failure report, each check made with
// every text path of the codec in turn, a strict UTF-8 check,
// JsonCpp used the plain way (a new reader and writer per call, values that
// copy their strings), against which the codec's own readers and writers are
// compared, and the checks every reader target makes of one input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <json/json.h>

#include "support/jsoncpp_oracle.h"
#include "support/text_paths.h"

namespace qelfuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& input)
{
    std::fprintf(stderr, "fuzz invariant broken: %s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing beyond U+10FFFF. Only such texts survive a round trip:
// the writer does not replace an ill-formed sequence but decodes it with
// the bytes its lead byte asks for, whatever they are ("\xe2\x82|x" is
// written as "\u20bcx"; tests/messages/envelope_test.cpp pins that).
inline bool IsUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07u;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u)
                return false;
            point = (point << 6) | (next & 0x3Fu);
        }
        if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF))
            || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// What each member of a record is written as.
enum class Kind { boolean, integer, text };

struct Key {
    const char* name;
    Kind kind;
};

// True when `root` is an object whose members for `keys` are each missing,
// null or of the kind the record writes, every text in well-formed UTF-8.
template<std::size_t N> bool IsFlatObjectOfValidTypes(const Json::Value& root, const Key (&keys)[N])
{
    if (!root.isObject())
        return false;
    for (const Key& key : keys) {
        const Json::Value* member = root.find(key.name, key.name + std::char_traits<char>::length(key.name));
        if (member == nullptr || member->isNull())
            continue;
        switch (key.kind) {
        case Kind::boolean:
            if (!member->isBool())
                return false;
            break;
        case Kind::integer:
            if (!member->isInt())
                return false;
            break;
        case Kind::text:
            if (!member->isString() || !IsUtf8(member->asString()))
                return false;
            break;
        }
    }
    return true;
}

template<class Target> struct Checked {
    typename Target::Record read;
    bool flat;
};

// Reading `text` never throws and gives what the plain reading gives; writing
// what was read gives the plain writer's text; and a record read from a flat
// object of valid types, or whose texts are all UTF-8, reads back from its
// own text as `Target::FromOwnText` says. `Target` names the record and its
// operations: Read, Write (taking the record by reference, as the records'
// own Serialize do), PlainRead, PlainWrite, Fields (a comparable tuple),
// TextsAreUtf8, FromOwnText, and kKeys, the keys the record writes.
template<class Target> Checked<Target> CheckReaderOnce(const std::string& text)
{
    typename Target::Record read;
    try {
        read = Target::Read(text);
    } catch (...) {
        Fail("the reader threw", text);
    }
    if (Target::Fields(read) != Target::Fields(Target::PlainRead(text)))
        Fail("the reading differs from the plain reading", text);

    const std::string written = Target::Write(read);
    if (written != Target::PlainWrite(read))
        Fail("the text written differs from the plain writer's", text);

    bool flat = false;
    try {
        Json::Value root;
        flat = qeloracle::Parse(text, root) && IsFlatObjectOfValidTypes(root, Target::kKeys);
    } catch (const std::exception&) { }
    if ((flat || Target::TextsAreUtf8(read))
        && Target::Fields(Target::Read(written)) != Target::Fields(Target::FromOwnText(read)))
        Fail("the record did not survive its own text", text);
    return { std::move(read), flat };
}

// CheckReaderOnce with each text path of the codec in use, the widest last.
template<class Target> Checked<Target> CheckReader(const std::string& text)
{
    Checked<Target> checked {};
    qeltest::ForEachTextPath([&](qeltest::TextPath) { checked = CheckReaderOnce<Target>(text); });
    return checked;
}

} // namespace qelfuzz

#endif
