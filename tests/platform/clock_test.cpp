#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace {

using Torvel::Qel::Halvex::platform::MonotonicMilliseconds;

TEST(ClockTest, never_goes_back)
{
    std::int64_t previous = MonotonicMilliseconds();
    for (int i = 0; i < 100000; ++i) {
        const std::int64_t now = MonotonicMilliseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(ClockTest, advances_while_the_thread_sleeps)
{
    const std::int64_t before = MonotonicMilliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_GT(MonotonicMilliseconds(), before);
}

TEST(ClockTest, moves_in_steps_of_one_millisecond)
{
    // The smallest of a few observed steps: a coarse clock (a timer tick of
    // 10 to 16 ms) never shows a step of 1 or 2 ms.
    std::int64_t smallest = INT64_MAX;
    std::int64_t last = MonotonicMilliseconds();
    for (int steps = 0; steps < 20 && smallest > 1;) {
        const std::int64_t now = MonotonicMilliseconds();
        if (now != last) {
            if (steps++ > 0)
                smallest = std::min(smallest, now - last);
            last = now;
        }
    }
    EXPECT_LE(smallest, 2);
}

} // namespace
