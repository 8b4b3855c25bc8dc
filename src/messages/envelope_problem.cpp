/*
 * Explains in words why an envelope text cannot be read. The text is parsed with JsonCpp's default
 * reader, then the expected keys are put through the conversion for their kind, and the first one
 * that throws is named in the answer. An empty answer means that nothing failed.
 */
#include "messages/envelope_problem.h"

#include <exception>
#include <memory>

#include <json/json.h>

namespace Torvel::Qel::Halvex {

namespace {

enum class Kind { flag, number, text };

struct Key {
    const char* name;
    Kind kind;
};

// In the order DeserializeResult reads them: the first one that fails is the
// one it stopped at.
constexpr Key kKeys[] = {
    { "isSuccess", Kind::flag },
    { "message.errorCode.errorCode", Kind::number },
    { "message.errorCode.errorMessage", Kind::text },
    { "message.errorCode.errorSource", Kind::text },
    { "message.guid", Kind::text },
    { "message.response.command", Kind::text },
    { "message.response.data", Kind::text },
};

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::flag:
        return "a boolean";
    case Kind::number:
        return "a 32-bit integer";
    case Kind::text:
        return "a string";
    }
    return "";
}

// Throws what the reader's conversions throw.
void read(const Json::Value& value, Kind kind)
{
    // The conversions accept more than kindName says: the number 1 passes as a flag or as text,
    // but 3000000000 fails as a number.
    switch (kind) {
    case Kind::flag:
        (void)value.asBool();
        break;
    case Kind::number:
        (void)value.asInt();
        break;
    case Kind::text:
        (void)value.asString();
        break;
    }
}

} // namespace

std::string EnvelopeProblem(std::string_view text) noexcept
{
    try {
        if (text.empty())
            return "the frame is empty";
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            return errors.empty() ? std::string("not JSON") : errors;
        // Without this test an array would throw at the first key lookup, and isSuccess would be
        // blamed for it.
        if (!root.isObject())
            return "not a JSON object";
        for (const Key& key : kKeys) {
            try {
                // A missing key is added as null, which all three conversions accept.
                read(root[key.name], key.kind);
            } catch (const std::exception&) {
                return std::string(key.name) + " is not " + kindName(key.kind);
            }
        }
        return std::string();
    } catch (const std::exception&) {
        // Reached, for instance, when the nesting exceeds the reader's depth limit, which throws
        // rather than making parse return false.
        return "not JSON";
    }
}

} // namespace Torvel::Qel::Halvex
