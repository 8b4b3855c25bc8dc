#include "broker/accept_guard.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

// The process's accept4 and accept: ZeroMQ's listeners call these, which
// make the system call themselves and step in only when it fails with
// EMFILE. The system call is made directly, not through the C library's
// wrapper, so that a sanitizer's interceptor does not take note of
// descriptors that libzmq, which it does not watch, later closes.

namespace {

std::mutex spareMutex;
int spare = -1; // open once the guard is in place

int systemAccept(int listener, sockaddr* address, socklen_t* length, int flags)
{
    return static_cast<int>(::syscall(SYS_accept4, listener, address, length, flags));
}

int openSpare()
{
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Out of descriptors: the spare one takes the waiting connection, which is
// closed at once, so the listener does not see it again.
int dropWaitingConnection(int listener)
{
    std::lock_guard<std::mutex> lock(spareMutex);
    if (spare < 0) {
        errno = EMFILE;
        return -1;
    }
    close(spare);
    spare = -1;
    const int connection = systemAccept(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0)
        close(connection);
    spare = openSpare();
    errno = ECONNABORTED;
    return -1;
}

int guardedAccept(int listener, sockaddr* address, socklen_t* length, int flags)
{
    const int connection = systemAccept(listener, address, length, flags);
    if (connection < 0 && errno == EMFILE)
        return dropWaitingConnection(listener);
    return connection;
}

} // namespace

extern "C" int accept4(int listener, sockaddr* address, socklen_t* length, int flags)
{
    return guardedAccept(listener, address, length, flags);
}

extern "C" int accept(int listener, sockaddr* address, socklen_t* length)
{
    return guardedAccept(listener, address, length, 0);
}

namespace qelbroker {

void GuardAcceptsAgainstDescriptorExhaustion()
{
    std::lock_guard<std::mutex> lock(spareMutex);
    if (spare < 0)
        spare = openSpare();
}

} // namespace qelbroker
