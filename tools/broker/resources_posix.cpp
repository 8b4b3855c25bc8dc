/*
 * Works out how many descriptors are left by reading the soft limit and counting the open ones
 * afresh at each call, and adjusts glibc's allocator. Inside, a limit of 0 means none, which the
 * public functions turn into true, -1 or 0.
 */
#include "broker/resources.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qelbroker {

namespace {

// Descriptors open now: the entries of /proc/self/fd where there is one,
// else a probe of each number below the limit.
long openDescriptors(rlim_t limit)
{
    // Reading the folder takes a descriptor itself: with 10 open, 11 are listed and 10 returned.
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        long count = 0;
        while (const dirent* entry = ::readdir(folder))
            count += entry->d_name[0] == '.' ? 0 : 1;
        (void)::closedir(folder);
        // Without the folder's own descriptor.
        return count - 1;
    }
    long count = 0;
    // F_GETFD fails on a closed number; the cap bounds the probe when the limit is huge.
    for (rlim_t fd = 0; fd < limit && fd < 65536; ++fd)
        count += ::fcntl(static_cast<int>(fd), F_GETFD) != -1 ? 1 : 0;
    return count;
}

// The soft limit, or 0 when there is none.
rlim_t softLimit()
{
    rlimit limit {};
    // A limit that cannot be read counts as no limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return limit.rlim_cur;
}

} // namespace

bool DescriptorHeadroom(int needed, std::string& shortfall)
{
    const rlim_t limit = softLimit();
    if (limit == 0)
        return true;
    const long open = openDescriptors(limit);
    // With a limit of 1024 and 1000 open, 24 more fit and 25 do not.
    if (open + needed <= static_cast<long>(limit))
        return true;
    shortfall = "the descriptor limit (RLIMIT_NOFILE " + std::to_string(limit) + ") is nearly reached: "
        + std::to_string(open) + " open, a session needs " + std::to_string(needed) + " free";
    return false;
}

long FreeDescriptors()
{
    const rlim_t limit = softLimit();
    if (limit == 0)
        return -1;
    const long open = openDescriptors(limit);
    // Stops at 0, since a negative result would read as "no limit".
    return open >= static_cast<long>(limit) ? 0 : static_cast<long>(limit) - open;
}

long DescriptorLimit()
{
    return static_cast<long>(softLimit());
}

long RaiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Read again, so the result is right even if setrlimit failed.
    return DescriptorLimit();
}

void LimitAllocatorArenas()
{
#if defined(__GLIBC__)
    (void)::mallopt(M_ARENA_MAX, 2);
#endif
}

void ReturnFreedMemory()
{
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

} // namespace qelbroker
