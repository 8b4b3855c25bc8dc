#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "endpoints/stop_guard.h"

namespace {

using Torvel::Qel::Halvex::detail::StopGuard;

// Two threads inside at once (a Start on a new thread while a call runs on
// the old one): the first to leave must not make the gate look empty.
TEST(StopGuardTest, closing_waits_for_every_call_inside)
{
    StopGuard guard;
    ASSERT_TRUE(guard.enter());
    ASSERT_TRUE(guard.enter());
    guard.leave();

    std::atomic<bool> woken { false };
    std::atomic<bool> closed { false };
    std::thread stopper([&] {
        std::lock_guard<std::mutex> teardown(guard.teardownMutex());
        guard.closeGate([&] { woken = true; });
        closed = true;
    });
    while (!woken.load() && !closed.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(woken.load());
    EXPECT_FALSE(closed.load()) << "the gate closed with a call still inside";
    guard.leave();
    stopper.join();
    EXPECT_TRUE(closed.load());
    EXPECT_FALSE(guard.enter());
}

TEST(StopGuardTest, an_empty_gate_closes_without_waking_and_reopens)
{
    StopGuard guard;
    bool woken = false;
    {
        std::lock_guard<std::mutex> teardown(guard.teardownMutex());
        guard.closeGate([&] { woken = true; });
    }
    EXPECT_FALSE(woken);
    EXPECT_FALSE(guard.enter());
    {
        std::lock_guard<std::mutex> teardown(guard.teardownMutex());
        guard.openGate();
    }
    EXPECT_TRUE(guard.enter());
    guard.leave();
}

} // namespace
