#ifndef QELTEST_SUPPORT_FORKED_CHILD_H
#define QELTEST_SUPPORT_FORKED_CHILD_H

// Runs a piece of a test in a forked child and reads back the text it
// returns. POSIX only.

#include <functional>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qeltest {

enum class ChildRun {
    done, // the child ran `work`; `text` is what it returned
    couldNotStart, // no pipe, no child, or the child's `prepare` failed
    didNotFinish, // the child died or could not hand its text back
};

struct ChildOutcome {
    ChildRun run;
    std::string text;
};

// Forks; the child runs `prepare` when there is one (false: it gives up),
// then `work`, and hands the text `work` returns back through a pipe.
inline ChildOutcome RunInChild(
    const std::function<std::string()>& work, const std::function<bool()>& prepare = nullptr)
{
    constexpr int kPrepareFailed = 2;
    constexpr int kWriteFailed = 3;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return { ChildRun::couldNotStart, {} };
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return { ChildRun::couldNotStart, {} };
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (prepare && !prepare())
            ::_exit(kPrepareFailed);
        const std::string text = work();
        const bool written
            = ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : kWriteFailed);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return { ChildRun::didNotFinish, "status " + std::to_string(status) + ": " + text };
    if (WEXITSTATUS(status) == kPrepareFailed)
        return { ChildRun::couldNotStart, {} };
    if (WEXITSTATUS(status) != 0)
        return { ChildRun::didNotFinish, "status " + std::to_string(status) + ": " + text };
    return { ChildRun::done, text };
}

} // namespace qeltest

#endif
