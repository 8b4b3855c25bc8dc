#ifndef QELHALVEX_MESSAGES_JSON_CODEC_H
#define QELHALVEX_MESSAGES_JSON_CODEC_H

#include <cstddef>
#include <string>

#include <json/json.h>

namespace Torvel::Qel::Halvex::json {

// The compact text of `value`: exactly what Json::writeString gives with a
// Json::StreamWriterBuilder whose "indentation" is "" and whose other settings
// are the defaults. Nothing is shared between calls, so they may run on any
// thread at any point of thread or process exit. `expectedSize` is a hint
// the writer may ignore. Errors of the JSON library and std::bad_alloc reach
// the caller.
std::string Write(const Json::Value& value, std::size_t expectedSize = 0);

// A string value for `text` that refers to it rather than copying it, for a
// value that is written and dropped while `text` lives on unchanged. A text
// holding a NUL byte is copied: the writer reads a referred text only up to
// its first NUL.
Json::Value TextRef(const std::string& text);

// Parses the bytes [begin, end) with a reader made by a default
// Json::CharReaderBuilder, made for the call. False when the text is not JSON;
// the reader's messages are discarded. May throw std::exception.
bool Parse(const char* begin, const char* end, Json::Value& root);

} // namespace Torvel::Qel::Halvex::json

#endif
