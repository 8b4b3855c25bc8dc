#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace {

using Torvel::Qel::Halvex::platform::MonotonicMilliseconds;

TEST(clock_test, never_goes_back)
{
    std::int64_t previous = MonotonicMilliseconds();
    for (int i = 0; i < 100000; ++i) {
        const std::int64_t now = MonotonicMilliseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(clock_test, advances_while_the_thread_sleeps)
{
    const std::int64_t before = MonotonicMilliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_GT(MonotonicMilliseconds(), before);
}

} // namespace
