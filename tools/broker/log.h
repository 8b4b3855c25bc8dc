#ifndef QEL_TOOLS_BROKER_LOG_H
#define QEL_TOOLS_BROKER_LOG_H

#include <mutex>
#include <ostream>
#include <string>

namespace qelbroker {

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
