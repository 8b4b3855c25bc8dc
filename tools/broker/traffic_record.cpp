/*
 * Writes requests and replies to a file as JSON, one object to a line. Both directions build their
 * common fields through lineValue; a reply then adds who answered it and how long that took. Lines
 * are put together before the lock is taken, so sessions on different threads wait for each other
 * only during the append.
 */
#include "broker/traffic_record.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/envelope_json.h"

namespace qelbroker {

namespace halvex = Torvel::Qel::Halvex;

namespace {

// The current time as 2026-12-26T03:04:05.678Z.
std::string utcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The part below a second, taken from the same clock reading as the seconds so that the two
    // cannot disagree: 5678 ms since the epoch gives 678.
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts {};
#ifdef _WIN32
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms));
    return std::string(text, length) + millis;
}

// At most `limit` bytes of `data`, not ending inside a UTF-8 sequence.
std::string cut(const std::string& data, std::size_t limit)
{
    if (data.size() <= limit)
        return data;
    std::size_t end = limit;
    // The byte at `end` is the first one left out. While it is a continuation byte (10xxxxxx), the
    // cut would split a character, so it moves back. For the bytes 61 C3 A9 and a limit of 2, A9
    // moves the cut to 1, C3 stops it, and 61 alone is kept.
    while (end > 0 && (static_cast<unsigned char>(data[end]) & 0xC0) == 0x80)
        --end;
    return data.substr(0, end);
}

const char* answeredByName(AnsweredBy by)
{
    switch (by) {
    case AnsweredBy::route:
        return "route";
    case AnsweredBy::cannedReply:
        return "cannedReply";
    case AnsweredBy::broker:
        break;
    }
    return "broker";
}

Json::Value lineValue(const std::string& time, int session, int clientProcessId, const char* direction,
    const halvex::Result& message, std::size_t dataLimit)
{
    Json::Value root(Json::objectValue);
    root["time"] = time;
    root["session"] = session;
    root["clientProcessId"] = clientProcessId;
    root["direction"] = direction;
    root["command"] = message.message.response.command;
    root["guid"] = message.message.guid;
    root["data"] = cut(message.message.response.data, dataLimit);
    // The full size before cutting, so a reader can tell that `data` was shortened.
    root["dataSize"] = static_cast<Json::UInt64>(message.message.response.data.size());
    root["isSuccess"] = message.isSuccess;
    root["errorCode"] = message.message.errorCode.errorCode;
    root["errorSource"] = message.message.errorCode.errorSource;
    root["errorMessage"] = message.message.errorCode.errorMessage;
    return root;
}

} // namespace

// The limit is stored whether or not the file opens.
bool TrafficRecord::open(const std::string& path, std::size_t limit, std::string& error)
{
    std::lock_guard<std::mutex> lock(mutex);
    dataLimit = limit;
    return file.open(path, error);
}

std::string TrafficRecord::Line(const std::string& time, int session, int clientProcessId,
    const char* direction, const halvex::Result& message, std::size_t dataLimit)
{
    return qeltools::WriteJson(lineValue(time, session, clientProcessId, direction, message, dataLimit));
}

void TrafficRecord::request(int session, int clientProcessId, const halvex::Result& request)
{
    if (isOpen())
        write(Line(utcNow(), session, clientProcessId, "request", request, dataLimit));
}

void TrafficRecord::reply(int session, int clientProcessId, const halvex::Result& reply, AnsweredBy by,
    const std::string& route, double elapsedMs)
{
    if (!isOpen())
        return;
    Json::Value root = lineValue(utcNow(), session, clientProcessId, "reply", reply, dataLimit);
    root["answeredBy"] = answeredByName(by);
    // Other replies carry no `route` member at all, rather than an empty one.
    if (by == AnsweredBy::route)
        root["route"] = route;
    root["elapsedMs"] = elapsedMs;
    // Microseconds are enough: 1.577, not 1.5770000000000000.
    Json::StreamWriterBuilder builder;
    // No indentation keeps the object on one line, which the format of the record depends on.
    builder["indentation"] = "";
    builder["precision"] = 3;
    builder["precisionType"] = "decimal";
    write(Json::writeString(builder, root));
}

// The newline goes out in the same append as its line, under the lock, so lines from two sessions
// cannot mix. The append's result is dropped: a failed write does not reach the session.
void TrafficRecord::write(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    (void)file.append(line + "\n");
}

} // namespace qelbroker
