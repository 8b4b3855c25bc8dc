#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/uuid.h"

namespace {

using Torvel::Qel::Halvex::platform::NewUuid;

bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Empty when `id` has the text form of a random (version 4, RFC 4122
// variant) UUID; otherwise what is wrong with it.
std::string problemWith(const std::string& id)
{
    if (id.size() != 36)
        return "length " + std::to_string(id.size());
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !isLowerHex(id[i]))
            return "character " + std::to_string(i);
    }
    if (id[14] != '4')
        return "version";
    if (std::string("89ab").find(id[19]) == std::string::npos)
        return "variant";
    return "";
}

TEST(UuidTest, text_form_of_a_random_uuid)
{
    for (int i = 0; i < 100; ++i) {
        const std::string id = NewUuid();
        ASSERT_EQ(problemWith(id), "") << id;
    }
}

TEST(UuidTest, distinct_across_many_calls)
{
    constexpr int kCount = 5000;
    std::set<std::string> ids;
    for (int i = 0; i < kCount; ++i)
        ids.insert(NewUuid());
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCount));
}

// Each thread draws from a pool of its own: ids made on several threads at
// once are all distinct and well formed.
TEST(UuidTest, distinct_across_threads)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i)
                made[t].push_back(NewUuid());
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> ids;
    for (const auto& list : made)
        for (const std::string& id : list) {
            ASSERT_EQ(problemWith(id), "") << id;
            ids.insert(id);
        }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
}

} // namespace
