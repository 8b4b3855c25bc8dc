#ifndef QEL_TOOLS_BROKER_RESOURCES_H
#define QEL_TOOLS_BROKER_RESOURCES_H

#include <string>

namespace qelbroker {

// True when at least `needed` more descriptors can be opened under the
// process's limit (POSIX: RLIMIT_NOFILE against the descriptors open now).
// False with `shortfall` naming the limit and the count. Windows has no such
// limit for sockets: always true.
bool DescriptorHeadroom(int needed, std::string& shortfall);

// The descriptors the process may still open, or -1 when there is no limit
// (Windows, or RLIMIT_NOFILE unlimited).
long FreeDescriptors();

// The descriptor limit in force; 0 when there is none.
long DescriptorLimit();

// POSIX: raises the soft RLIMIT_NOFILE to the hard limit. The limit in force
// afterwards (also when it could not be raised); 0 when there is none.
long RaiseDescriptorLimit();

// Free descriptors below which the broker stops listening for handshakes
// (the listener that would accept past the limit aborts inside ZeroMQ): an
// eighth of the limit, at least 96 (three times the handshake socket's
// backlog), so that connections accepted before the
// broker has reacted still fit. 0 when there is no limit.
inline long ListenFloor()
{
    const long limit = DescriptorLimit();
    if (limit == 0)
        return 0;
    return limit / 8 > 96 ? limit / 8 : 96;
}

// Free descriptors below which a session whose socket more than one peer
// holds ends.
inline long SessionDescriptorFloor()
{
    return ListenFloor() / 2;
}

// glibc: a few allocator arenas for the whole process instead of one per
// thread up to eight per core. Each arena keeps some memory that no trim
// returns, and every session's threads would otherwise end up with their
// own. Call before the first thread starts. Does nothing elsewhere.
void LimitAllocatorArenas();

// Hands memory the allocator keeps after frees back to the system (glibc:
// malloc_trim). Does nothing where there is no such call.
void ReturnFreedMemory();

} // namespace qelbroker

#endif
