#include "messages/json_codec.h"

#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>

namespace Torvel::Qel::Halvex::json {

namespace {

// Up to this capacity a thread keeps its output buffer from one text to the
// next.
constexpr std::size_t kKeptCapacity = 4 * 1024 * 1024;

// The writer's output goes into a text of the thread's own, kept from call
// to call and copied out. Handing the buffer itself to the caller saves that
// copy but costs more with large texts: a new buffer for every text lets the
// allocator give its memory back and fault it in again (measured in
// bench_roundtrip at 1 MiB).
class TextSink : public std::streambuf {
public:
    std::string text;

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        text.append(bytes, static_cast<std::size_t>(count));
        return count;
    }

    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            text.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
};

// Building a writer or a reader costs as much as handling a small message,
// so each thread keeps one of each. A call that throws drops the thread's
// object, so that no half-used state is reused.
struct ThreadCodec {
    ThreadCodec()
    {
        // Running out of memory in the sink reaches the caller instead of
        // leaving a cut text behind.
        out.exceptions(std::ios::badbit);
    }

    std::unique_ptr<Json::StreamWriter> writer;
    TextSink sink;
    std::ostream out { &sink };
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

std::string Write(const Json::Value& value, std::size_t expectedSize)
{
    CodecSlot slot;
    ThreadCodec& codec = slot.get();
    if (!codec.writer) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        codec.writer.reset(builder.newStreamWriter());
    }
    std::string& text = codec.sink.text;
    try {
        text.clear();
        text.reserve(expectedSize);
        codec.writer->write(value, &codec.out);
        std::string written = text;
        if (text.capacity() > kKeptCapacity)
            text = std::string();
        return written;
    } catch (...) {
        codec.writer.reset();
        text = std::string();
        codec.out.clear();
        throw;
    }
}

Json::Value TextRef(const std::string& text)
{
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        return Json::Value(text);
    return Json::Value(Json::StaticString(text.c_str()));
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
