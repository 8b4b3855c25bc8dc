#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/uuid.h"

namespace {

using Torvel::Qel::Halvex::platform::NewUuid;

// UUIDs are drawn from a per-thread pool of random bytes; a forked child
// inherits a copy of it and must not hand out what the parent hands out next.
TEST(UuidForkTest, child_never_repeats_the_parents_uuids)
{
    (void)NewUuid(); // fills this thread's pool
    constexpr int kCount = 100;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        for (int i = 0; i < kCount; ++i) {
            const std::string id = NewUuid();
            if (::write(pipeEnds[1], id.data(), id.size()) != static_cast<ssize_t>(id.size()))
                ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::set<std::string> ids;
    for (int i = 0; i < kCount; ++i)
        ids.insert(NewUuid());
    std::string fromChild;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        fromChild.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(fromChild.size(), static_cast<std::size_t>(kCount) * 36);
    for (std::size_t at = 0; at < fromChild.size(); at += 36)
        ids.insert(fromChild.substr(at, 36));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(2 * kCount));
}

} // namespace
