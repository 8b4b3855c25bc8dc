#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "support/forked_child.h"

namespace {

using Torvel::Qel::Halvex::platform::NewUuid;

// UUIDs are drawn from a per-thread pool of random bytes; a forked child
// inherits a copy of it and must not hand out what the parent hands out next.
TEST(UuidForkTest, child_never_repeats_the_parents_uuids)
{
    (void)NewUuid(); // fills this thread's pool
    constexpr int kCount = 100;
    const qeltest::ChildOutcome child = qeltest::RunInChild([] {
        std::string ids;
        for (int i = 0; i < kCount; ++i)
            ids += NewUuid();
        return ids;
    });
    ASSERT_EQ(child.run, qeltest::ChildRun::done) << child.text;
    const std::string& fromChild = child.text;
    std::set<std::string> ids;
    for (int i = 0; i < kCount; ++i)
        ids.insert(NewUuid());
    ASSERT_EQ(fromChild.size(), static_cast<std::size_t>(kCount) * 36);
    for (std::size_t at = 0; at < fromChild.size(); at += 36)
        ids.insert(fromChild.substr(at, 36));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(2 * kCount));
}

} // namespace
