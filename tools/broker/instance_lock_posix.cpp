#include "broker/instance_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qelbroker {

int OwnProcessId()
{
    return static_cast<int>(::getpid());
}

bool InstanceLock::Acquire(const std::string& lockPath, std::string& error)
{
    Release();
    // A holder removes the file before it lets go, so a file locked here
    // may have been replaced meanwhile: retry until the locked file is the
    // one at the path.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = "cannot open the lock file " + lockPath + ": " + std::strerror(errno);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            // The holder writes its id just after it has the lock.
            char text[32] = {};
            ssize_t got = 0;
            for (int wait = 0; wait < 50 && (got = ::pread(fd, text, sizeof text - 1, 0)) <= 0; ++wait)
                ::usleep(2000);
            (void)::close(fd);
            if (why == EWOULDBLOCK) {
                const std::string holder = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "?";
                error = "another broker (process ";
                error += holder;
                error += ") holds ";
                error += lockPath;
                error += "; stop it first";
            } else {
                error = "cannot lock " + lockPath + ": " + std::strerror(why);
            }
            return false;
        }
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            const std::string pid = std::to_string(::getpid());
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
                // The lock holds all the same; only the message of a second
                // broker lacks the process id.
            }
            handle = fd;
            path = lockPath;
            return true;
        }
        (void)::close(fd);
    }
    error = "cannot lock " + lockPath + ": it keeps being replaced";
    return false;
}

void InstanceLock::Release()
{
    if (handle < 0)
        return;
    (void)::unlink(path.c_str());
    (void)::close(static_cast<int>(handle));
    handle = -1;
    path.clear();
}

bool SocketAnswers(const std::string& path)
{
    sockaddr_un address {};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    (void)::close(fd);
    return answered;
}

} // namespace qelbroker
