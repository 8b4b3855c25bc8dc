/*
 * Keeps the file as a POSIX descriptor: open drops any earlier one first, append loops until the
 * whole text is written, and close can be called repeatedly because it resets the handle.
 */
#include "broker/traffic_record.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qelbroker {

bool AppendFile::open(const std::string& path, std::string& error)
{
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    handle = fd;
    return true;
}

bool AppendFile::append(const std::string& text)
{
    if (handle == kClosed)
        return false;
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // A write may take fewer bytes than asked, so next and left move on by what was taken and
        // the loop sends the rest. EINTR means nothing was taken, so the same bytes are tried
        // again.
        const ssize_t written = ::write(static_cast<int>(handle), next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void AppendFile::close()
{
    if (handle != kClosed)
        (void)::close(static_cast<int>(handle));
    handle = kClosed;
}

} // namespace qelbroker
