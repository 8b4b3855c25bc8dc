#ifndef QELHALVEX_MESSAGES_JSON_CODEC_H
#define QELHALVEX_MESSAGES_JSON_CODEC_H

#include <string>

#include <json/json.h>

namespace Torvel::Qel::Halvex::json {

// The compact text of `value`: exactly what Json::writeString gives with a
// Json::StreamWriterBuilder whose "indentation" is "" and whose other settings
// are the defaults. The writer is kept per thread, so calls on different
// threads share nothing. Errors of the JSON library and std::bad_alloc reach
// the caller.
std::string Write(const Json::Value& value);

// Parses the bytes [begin, end) with a reader made by a default
// Json::CharReaderBuilder, kept per thread. False when the text is not JSON;
// the reader's messages are discarded. May throw std::exception.
bool Parse(const char* begin, const char* end, Json::Value& root);

} // namespace Torvel::Qel::Halvex::json

#endif
