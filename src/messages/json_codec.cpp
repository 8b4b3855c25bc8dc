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

#if defined(__MINGW32__)
// MinGW-w64's emulated TLS frees a thread's thread_local storage before it
// runs the destructors of the objects in it, so a cached codec would be
// destroyed from freed memory when its thread exits. There each call makes
// its own.
class CodecSlot {
public:
    ThreadCodec& get() { return codec; }

private:
    ThreadCodec codec;
};
#else
class CodecSlot {
public:
    ThreadCodec& get()
    {
        thread_local ThreadCodec codec;
        return codec;
    }
};
#endif

} // namespace

std::string Write(const Json::Value& value)
{
    CodecSlot slot;
    ThreadCodec& codec = slot.get();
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
    CodecSlot slot;
    ThreadCodec& codec = slot.get();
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
