#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace {

using namespace Torvel::Qel::Halvex::platform;

// Long enough never to run out while a test is healthy; a wait that does run
// out fails the test instead of hanging it.
constexpr int kNoTimeoutMs = 10000;

TEST(EventTest, starts_unsignalled)
{
    SharedEvent event = MakeEvent();
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->valid());
    EXPECT_FALSE(IsEventSet(event));
    EXPECT_FALSE(WaitEvent(event, 0));
}

TEST(EventTest, set_stays_signalled_until_reset)
{
    SharedEvent event = MakeEvent();
    SetEvent(event);
    EXPECT_TRUE(IsEventSet(event));
    // Manual reset: neither a test nor a wait consumes the signal.
    EXPECT_TRUE(WaitEvent(event, 0));
    EXPECT_TRUE(WaitEvent(event, 0));
    EXPECT_TRUE(IsEventSet(event));
    SetEvent(event);
    EXPECT_TRUE(IsEventSet(event));

    ResetEvent(event);
    EXPECT_FALSE(IsEventSet(event));
    EXPECT_FALSE(WaitEvent(event, 0));
    ResetEvent(event);
    EXPECT_FALSE(IsEventSet(event));
}

TEST(EventTest, events_are_independent)
{
    SharedEvent first = MakeEvent();
    SharedEvent second = MakeEvent();
    SetEvent(first);
    EXPECT_FALSE(IsEventSet(second));
}

TEST(EventTest, timed_wait_runs_out_when_nobody_sets)
{
    SharedEvent event = MakeEvent();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitEvent(event, 50));
    // Only that it waited at all; how closely it keeps the limit is no
    // business of a unit test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
    EXPECT_FALSE(IsEventSet(event));
}

TEST(EventTest, wait_is_woken_by_another_thread)
{
    for (const int limit : { kNoTimeoutMs, -1 }) {
        SharedEvent event = MakeEvent();
        std::thread setter([event] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            SetEvent(event);
        });
        EXPECT_TRUE(WaitEvent(event, limit)) << "limit " << limit;
        setter.join();
    }
}

TEST(EventTest, one_set_wakes_every_waiter)
{
    SharedEvent event = MakeEvent();
    std::atomic<int> woken { 0 };
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([event, &woken] {
            if (WaitEvent(event, kNoTimeoutMs))
                ++woken;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(event);
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 4);
}

TEST(EventTest, copies_share_one_event)
{
    SharedEvent event = MakeEvent();
    SharedEvent copy = event;
    SetEvent(copy);
    EXPECT_TRUE(IsEventSet(event));
    ResetEvent(event);
    EXPECT_FALSE(IsEventSet(copy));

    std::thread setter([copy] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(copy);
    });
    EXPECT_TRUE(WaitEvent(event, kNoTimeoutMs));
    setter.join();

    // The event outlives the pointer it was made through.
    event.reset();
    EXPECT_TRUE(IsEventSet(copy));
}

TEST(EventTest, null_event_reads_unsignalled_and_ignores_operations)
{
    const SharedEvent none;
    SetEvent(none);
    EXPECT_FALSE(IsEventSet(none));
    EXPECT_FALSE(WaitEvent(none, 0));
    EXPECT_FALSE(WaitEvent(none, 50));
    // Even an unlimited wait returns at once.
    EXPECT_FALSE(WaitEvent(none, -1));
    ResetEvent(none);
    EXPECT_FALSE(IsEventSet(none));
}

} // namespace
