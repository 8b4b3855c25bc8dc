#include "broker/accept_guard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

// The process's accept4 and accept: ZeroMQ's listeners call these, which
// pass every call to the C library's (or a sanitizer's) own and step in only
// when it fails with EMFILE.

namespace {

using Accept4Call = int (*)(int, sockaddr*, socklen_t*, int);

std::mutex spareMutex;
int spare = -1;
bool guarded = false;

Accept4Call nextAccept4()
{
    static const auto call = reinterpret_cast<Accept4Call>(dlsym(RTLD_NEXT, "accept4"));
    return call;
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
    if (!guarded || spare < 0) {
        errno = EMFILE;
        return -1;
    }
    close(spare);
    spare = -1;
    const int connection = nextAccept4()(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0)
        close(connection);
    spare = openSpare();
    errno = ECONNABORTED;
    return -1;
}

int guardedAccept(int listener, sockaddr* address, socklen_t* length, int flags)
{
    const Accept4Call call = nextAccept4();
    if (call == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int connection = call(listener, address, length, flags);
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
    guarded = true;
}

} // namespace qelbroker
