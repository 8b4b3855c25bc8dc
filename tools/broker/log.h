#ifndef QEL_TOOLS_BROKER_LOG_H
#define QEL_TOOLS_BROKER_LOG_H

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>

namespace qelbroker {

// The longest field a log line shows; a longer one is cut there.
constexpr std::size_t kLogFieldBytes = 120;

// `text` as a log line shows a field a peer sent: control characters
// written as \xNN, so that no field starts a line of its own, and a text
// longer than kLogFieldBytes cut at a character's start with its whole size
// stated.
inline std::string LogField(const std::string& text)
{
    std::size_t end = text.size();
    if (end > kLogFieldBytes) {
        end = kLogFieldBytes;
        // Back to the first byte of a UTF-8 sequence.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(end + 32);
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0xF];
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (end < text.size())
        shown += "... (" + std::to_string(text.size()) + " bytes)";
    return shown;
}

// Whole lines to one stream from any thread; nothing when quiet.
class Log {
public:
    Log(std::ostream& out, bool quiet) : out(out), quiet(quiet) { }

    void line(const std::string& text)
    {
        if (quiet)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        out << "qel-broker: " << text << std::endl;
    }

private:
    std::ostream& out;
    const bool quiet;
    std::mutex mutex;
};

} // namespace qelbroker

#endif
