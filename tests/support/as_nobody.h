#ifndef QELTEST_SUPPORT_AS_NOBODY_H
#define QELTEST_SUPPORT_AS_NOBODY_H

// Runs a piece of a test as the unprivileged user nobody, in a forked child,
// so that root can see what file and folder modes refuse. POSIX only.

#include <functional>
#include <string>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qeltest {

inline constexpr uid_t kNobody = 65534;

enum class NobodyRun {
    done, // the child ran `work` as nobody; `text` is what it returned
    couldNotStart, // no pipe, no child, or the child could not drop its ids
    didNotFinish, // the child died or could not hand its text back
};

struct NobodyOutcome {
    NobodyRun run;
    std::string text;
};

// Forks, drops the child's groups and ids to nobody's, runs `work` there and
// reads back the text it returns.
inline NobodyOutcome RunAsNobody(const std::function<std::string()>& work)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return { NobodyRun::couldNotStart, {} };
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return { NobodyRun::couldNotStart, {} };
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        const std::string text = work();
        const bool written
            = ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return { NobodyRun::didNotFinish, "status " + std::to_string(status) + ": " + text };
    if (WEXITSTATUS(status) == 2)
        return { NobodyRun::couldNotStart, {} };
    if (WEXITSTATUS(status) != 0)
        return { NobodyRun::didNotFinish, "status " + std::to_string(status) + ": " + text };
    return { NobodyRun::done, text };
}

} // namespace qeltest

#endif
