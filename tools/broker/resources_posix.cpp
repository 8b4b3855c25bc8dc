#include "broker/resources.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

namespace qelbroker {

namespace {

// Descriptors open now: the entries of /proc/self/fd where there is one,
// else a probe of each number below the limit.
long openDescriptors(rlim_t limit)
{
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        long count = 0;
        while (const dirent* entry = ::readdir(folder))
            count += entry->d_name[0] == '.' ? 0 : 1;
        (void)::closedir(folder);
        // Without the folder's own descriptor.
        return count - 1;
    }
    long count = 0;
    for (rlim_t fd = 0; fd < limit && fd < 65536; ++fd)
        count += ::fcntl(static_cast<int>(fd), F_GETFD) != -1 ? 1 : 0;
    return count;
}

} // namespace

bool DescriptorHeadroom(int needed, std::string& shortfall)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    const long open = openDescriptors(limit.rlim_cur);
    if (open + needed <= static_cast<long>(limit.rlim_cur))
        return true;
    shortfall = "the descriptor limit (RLIMIT_NOFILE " + std::to_string(limit.rlim_cur)
        + ") is nearly reached: " + std::to_string(open) + " open, a session needs " + std::to_string(needed)
        + " free";
    return false;
}

} // namespace qelbroker
