#include "messages/json_codec.h"

#include <cstring>
#include <memory>

namespace Torvel::Qel::Halvex::json {

// Nothing is kept per thread: a writer or reader cached in a thread_local
// would be destroyed before what else runs at thread and process exit (an
// atexit handler, a static or thread_local destructor of the host) and used
// from there after its end. The record codecs reach the JSON library only
// for the unusual texts, so making a new object per call costs little.

std::string Write(const Json::Value& value, std::size_t expectedSize)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string text = Json::writeString(builder, value);
    (void)expectedSize;
    return text;
}

Json::Value TextRef(const std::string& text)
{
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        return Json::Value(text);
    return Json::Value(Json::StaticString(text.c_str()));
}

bool Parse(const char* begin, const char* end, Json::Value& root)
{
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    return reader->parse(begin, end, &root, nullptr);
}

} // namespace Torvel::Qel::Halvex::json
