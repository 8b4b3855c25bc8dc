#ifndef QELTEST_SUPPORT_AS_NOBODY_H
#define QELTEST_SUPPORT_AS_NOBODY_H

// Runs a piece of a test as the unprivileged user nobody, in a forked child,
// so that root can see what file and folder modes refuse. POSIX only.

#include <functional>
#include <string>

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include "support/forked_child.h"

namespace qeltest {

inline constexpr uid_t kNobody = 65534;

// couldNotStart also when the child could not drop its ids.
using NobodyRun = ChildRun;
using NobodyOutcome = ChildOutcome;

// Forks, drops the child's groups and ids to nobody's, runs `work` there and
// reads back the text it returns.
inline NobodyOutcome RunAsNobody(const std::function<std::string()>& work)
{
    return RunInChild(work,
        [] { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; });
}

} // namespace qeltest

#endif
