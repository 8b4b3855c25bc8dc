// The machine-wide store, on each platform's own store: the registry on
// Windows, a temporary folder tree on POSIX.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/machine_store.h"
#include "platform/text.h"
#include "support/store_fixture.h"

namespace platform = Torvel::Qel::Halvex::platform;
using platform::StoreStatus;

namespace {
const std::u16string kTestKey = u"Software\\Torvel\\QEL\\store";
} // namespace

TEST(MachineStoreTest, opens_existing_keys_only)
{
    StoreFixture store(kTestKey);
    ASSERT_TRUE(store.ok());

    // One key object goes through open, move and a failed reopen, so each step relies on the state
    // the one before left.
    platform::MachineKey key;
    EXPECT_EQ(platform::OpenMachineKey(store.keyPath(), key), StoreStatus::success);
    EXPECT_TRUE(key.IsOpen());
    platform::MachineKey moved(std::move(key));
    // A move must empty its source, or two objects would own the same open key.
    EXPECT_FALSE(key.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    moved.Close();
    // Closing a closed key must do nothing.
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());

    EXPECT_EQ(platform::OpenMachineKey(store.keyPath() + u"\\absent", key), StoreStatus::notFound);
    EXPECT_FALSE(key.IsOpen());
}

// Called with a null buffer, the read only measures; called with a buffer, it takes the capacity
// in bytes and hands back the size of the value through the same argument.
TEST(MachineStoreTest, reads_a_string_in_two_steps)
{
    StoreFixture store(kTestKey);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store.putString(u"value", u"abc"));

    std::uint32_t size = 0;
    ASSERT_EQ(platform::ReadMachineString(store.keyPath(), u"value", nullptr, size), StoreStatus::success);
    EXPECT_EQ(size, 4 * sizeof(char16_t)) << "three units and the NUL";

    // Filled with 'x' so that a missing terminator shows: the comparison below covers four units,
    // the NUL included.
    char16_t data[8] = { u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x' };
    std::uint32_t capacity = size;
    ASSERT_EQ(platform::ReadMachineString(store.keyPath(), u"value", data, capacity), StoreStatus::success);
    EXPECT_EQ(std::u16string(data, 4), std::u16string(u"abc", 4));
    EXPECT_EQ(capacity, size);

    // The capacity the second step declares is what limits it, not the
    // size the first step saw.
    capacity = size - sizeof(char16_t);
    // The room is now 8 - 2 = 6 bytes, enough for "abc" but not its NUL. The call reports the full
    // 8 again, so a caller can retry with a larger buffer.
    EXPECT_EQ(platform::ReadMachineString(store.keyPath(), u"value", data, capacity), StoreStatus::moreData);
    EXPECT_EQ(capacity, size);
}

TEST(MachineStoreTest, refuses_everything_but_plain_strings)
{
    StoreFixture store(kTestKey);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store.putExpandString(u"expandable", u"%TEMP%\\broker"));
    ASSERT_TRUE(store.putDword(u"number", 7));

    const struct {
        std::u16string key;
        std::u16string value;
        StoreStatus expected;
    } cases[] = {
        { store.keyPath(), u"expandable", StoreStatus::wrongType },
        { store.keyPath(), u"number", StoreStatus::wrongType },
        { store.keyPath(), u"absent", StoreStatus::notFound },
        { store.keyPath() + u"\\absent", u"number", StoreStatus::notFound },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value.begin(), c.value.end()));
        std::uint32_t size = 0;
        // The measuring call must already refuse, so no caller sizes a buffer for a value it
        // cannot read.
        EXPECT_EQ(platform::ReadMachineString(c.key, c.value, nullptr, size), c.expected);
        char16_t data[64] = {};
        // 128 bytes is ample for these values, so a lack of room cannot hide the expected status.
        size = sizeof data;
        EXPECT_EQ(platform::ReadMachineString(c.key, c.value, data, size), c.expected);
    }
}

TEST(TextTest, converts_within_the_given_length_and_capacity)
{
    const char16_t text[] = u"a\u00e9z";
    // Length counts UTF-16 units and the result counts bytes: two units become 1 + 2 = 3.
    EXPECT_EQ(platform::Utf16ToUtf8(text, 2, nullptr, 0), 3) << "measures 'a' and the two bytes of e-acute";

    char out[8] = {};
    // The three bytes fill the stated capacity exactly, so the terminator std::string needs comes
    // from the zeroed array.
    EXPECT_EQ(platform::Utf16ToUtf8(text, 2, out, 3), 3);
    EXPECT_EQ(std::string(out), "a\xC3\xA9") << "the 'z' past the length stays out";
    // Two bytes would hold 'a' and half of the next character; the conversion gives 0 rather than
    // a cut text. Empty input gives 0 as well.
    EXPECT_EQ(platform::Utf16ToUtf8(text, 2, out, 2), 0) << "no room for the whole text";
    EXPECT_EQ(platform::Utf16ToUtf8(text, 0, nullptr, 0), 0);
}
