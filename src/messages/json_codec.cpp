#include "messages/json_codec.h"

#include <memory>
#include <sstream>

namespace Torvel::Qel::Halvex::json {

namespace {

// Building a writer or a reader costs as much as handling a small message,
// so each thread keeps one of each. A call that throws drops the thread's
// object, so that no half-used state is reused.
struct ThreadCodec {
    std::unique_ptr<Json::StreamWriter> writer;
    std::ostringstream out;
    std::unique_ptr<Json::CharReader> reader;
};

ThreadCodec& threadCodec()
{
    thread_local ThreadCodec codec;
    return codec;
}

} // namespace

std::string Write(const Json::Value& value)
{
    ThreadCodec& codec = threadCodec();
    if (!codec.writer) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        codec.writer.reset(builder.newStreamWriter());
    }
    codec.out.str(std::string());
    codec.out.clear();
    try {
        codec.writer->write(value, &codec.out);
        std::string text = codec.out.str();
        codec.out.str(std::string());
        return text;
    } catch (...) {
        codec.writer.reset();
        codec.out.str(std::string());
        codec.out.clear();
        throw;
    }
}

bool Parse(const char* begin, const char* end, Json::Value& root)
{
    ThreadCodec& codec = threadCodec();
    if (!codec.reader)
        codec.reader.reset(Json::CharReaderBuilder().newCharReader());
    try {
        return codec.reader->parse(begin, end, &root, nullptr);
    } catch (...) {
        codec.reader.reset();
        throw;
    }
}

} // namespace Torvel::Qel::Halvex::json
