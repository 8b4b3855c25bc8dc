/*
 * Checks the ids the platform layer reports for the current thread and process: non-zero, stable
 * on repeated calls, distinct between live threads, and equal to what the operating system says.
 * Worker threads only record values, and the test's own thread compares them after joining, so a
 * result is never read while a worker may still write it. A forked child cannot report that way
 * and answers through its exit status.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#endif

namespace {

using namespace Torvel::Qel::Halvex::platform;

TEST(IdentityTest, thread_id_is_non_zero_and_stable)
{
    const std::uint32_t id = CurrentThreadId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(CurrentThreadId(), id);
}

TEST(IdentityTest, thread_ids_differ_between_live_threads)
{
    constexpr int kThreads = 8;
    std::mutex mutex;
    std::condition_variable allReported;
    std::set<std::uint32_t> ids { CurrentThreadId() };
    std::vector<std::uint32_t> unstable;
    int reported = 0;

    // The threads stay alive until all have reported, so no id can be
    // handed on from a finished thread to a new one.
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            const std::uint32_t id = CurrentThreadId();
            std::unique_lock<std::mutex> lock(mutex);
            // The set, the counter and the unstable list are shared by the workers and touched
            // only with the mutex held.
            ids.insert(id);
            ++reported;
            allReported.notify_all();
            // Waiting releases the mutex so the others can report. Early wake-ups find the count
            // below 8 and sleep again; the eighth report lets all go on.
            allReported.wait(lock, [&] { return reported == kThreads; });
            if (CurrentThreadId() != id)
                unstable.push_back(id);
        });
    for (std::thread& thread : threads)
        thread.join();

    // Eight workers plus the main thread give 9; a duplicate id would collapse in the set and
    // leave fewer.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads + 1));
    EXPECT_EQ(ids.count(0u), 0u);
    EXPECT_TRUE(unstable.empty());
}

#ifdef __linux__
TEST(IdentityTest, thread_id_is_the_kernel_thread_id)
{
    // The main thread's kernel id is the process id.
    EXPECT_EQ(CurrentThreadId(), static_cast<std::uint32_t>(::getpid()));
    std::uint32_t ours = 0;
    long kernel = 0;
    std::thread([&] {
        ours = CurrentThreadId();
        kernel = ::syscall(SYS_gettid);
    }).join();
    EXPECT_EQ(ours, static_cast<std::uint32_t>(kernel));
}

TEST(IdentityTest, forked_child_sees_its_own_thread_id)
{
    // An id remembered from before the fork would be copied into the child, whose only thread must
    // report the child's own process id instead.
    const std::uint32_t parent = CurrentThreadId();
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0)
        ::_exit(CurrentThreadId() == static_cast<std::uint32_t>(::getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child reported its parent's thread id " << parent;
}
#endif

TEST(IdentityTest, process_id_is_the_systems_and_the_same_on_every_thread)
{
    const std::uint32_t pid = CurrentProcessId();
    EXPECT_NE(pid, 0u);
#ifdef _WIN32
    EXPECT_EQ(pid, static_cast<std::uint32_t>(::GetCurrentProcessId()));
#else
    EXPECT_EQ(pid, static_cast<std::uint32_t>(::getpid()));
#endif
    std::uint32_t onOtherThread = 0;
    std::thread([&] { onOtherThread = CurrentProcessId(); }).join();
    EXPECT_EQ(onOtherThread, pid);
}

} // namespace
