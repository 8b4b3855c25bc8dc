#ifndef QEL_TOOLS_BROKER_TRAFFIC_RECORD_H
#define QEL_TOOLS_BROKER_TRAFFIC_RECORD_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <torvel/qel/halvex/result.h>

namespace qelbroker {

// A file opened for appending whole lines, each with one write, so that a
// line is in the file once append returns, also when the process is killed
// next. POSIX: made with mode 0600 when it is new. Implemented per platform.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // False with `error` set when the file cannot be opened or made.
    bool open(const std::string& path, std::string& error);
    // False when not all of `text` was written.
    bool append(const std::string& text);
    void close();
    bool isOpen() const { return handle != kClosed; }

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle = kClosed;
};

// Who answered a request.
enum class AnsweredBy { route, cannedReply, broker };

// The --record file: every request and reply of every session as one JSON
// object per line (the keys are in docs/broker.md). Any thread.
class TrafficRecord {
public:
    // `dataLimit`: how many bytes of data a line keeps (cut at a character
    // boundary); "dataSize" tells the whole size.
    bool open(const std::string& path, std::size_t dataLimit, std::string& error);
    bool isOpen() const { return file.isOpen(); }

    void request(int session, int clientProcessId, const Torvel::Qel::Halvex::Result& request);
    // `route`: the route's address when a route answered.
    void reply(int session, int clientProcessId, const Torvel::Qel::Halvex::Result& reply, AnsweredBy by,
        const std::string& route, double elapsedMs);

    // The line for one message, without its final line break; public for
    // the tests.
    static std::string Line(const std::string& time, int session, int clientProcessId, const char* direction,
        const Torvel::Qel::Halvex::Result& message, std::size_t dataLimit);

private:
    void write(const std::string& line);

    std::mutex mutex;
    AppendFile file;
    std::size_t dataLimit = 0;
};

} // namespace qelbroker

#endif
