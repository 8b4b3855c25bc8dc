// The broker-side calls against the client's own reading of the store: what
// a broker publishes is what a client resolves, on every platform.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "endpoints/broker_address.h"
#include "support/store_fixture.h"
#include "torvel/qel/halvex/broker_side.h"

namespace halvex = Torvel::Qel::Halvex;
namespace detail = halvex::detail;
using halvex::BrokerRole;

namespace {

// The expected strings are spelled out here, not taken from the library, so a changed value name
// or folder there fails the first test.
struct RoleCase {
    BrokerRole role;
    int elevated;
    const char* valueName;
    const char* folder;
};

const RoleCase kRoles[] = {
    { BrokerRole::elevated, 1, "razudez-elevatedsocket", "Elevated" },
    { BrokerRole::sharedUser, 0, "razudez-usersocket", "SharedUser" },
};

struct BrokerSideTest : ::testing::TestWithParam<RoleCase> {
    void SetUp() override
    {
        ASSERT_TRUE(store.ok());
        std::string error;
        // This trial publish turns a store that can't be written into a skip, not a failure. It
        // leaves "probe" as the role's value until a test publishes over it.
        if (!halvex::PublishBrokerSocketName(GetParam().role, "probe", error))
            GTEST_SKIP() << "the store cannot be written here: " << error;
    }
    void TearDown() override
    {
        std::string note;
        // A withdraw removes the value only when it holds the given name, so each candidate is
        // tried. Names that aren't there are harmless, hence the ignored results.
        for (const char* name : { "probe", "first", "second", "broker-one", "broker-two" })
            (void)halvex::WithdrawBrokerSocketName(GetParam().role, name, note);
    }

    // What a client with this role's `elevated` resolves.
    std::string resolved(std::string* name = nullptr) const
    {
        halvex::ConnectionDetails details;
        details.elevated = GetParam().elevated;
        std::string endpoint;
        // Only `elevated` selects the broker; the lookup fills in `details.name` itself. Its
        // return value is dropped because an empty endpoint already tells the caller that nothing
        // was resolved.
        detail::ResolveBrokerIpcAddress(details, endpoint);
        if (name != nullptr)
            *name = details.name;
        return endpoint;
    }

    // As a member, the store exists before SetUp and outlives TearDown, so the withdrawals there
    // still run against it.
    StoreFixture store { detail::brokerKeyPath };
};

// The folder doubles as the test name suffix, so it must be unique per case and hold only
// characters googletest accepts in names.
const char* roleName(const ::testing::TestParamInfo<RoleCase>& info)
{
    return info.param.folder;
}

INSTANTIATE_TEST_SUITE_P(roles, BrokerSideTest, ::testing::ValuesIn(kRoles), roleName);

} // namespace

TEST_P(BrokerSideTest, published_name_is_what_a_client_resolves_at_the_socket_path)
{
    std::string error;
    ASSERT_TRUE(halvex::PublishBrokerSocketName(GetParam().role, "broker-one", error)) << error;
    std::string path;
    ASSERT_TRUE(halvex::BrokerSocketPath(GetParam().role, "broker-one", path, error)) << error;

    std::string name;
    EXPECT_EQ(resolved(&name), halvex::BrokerIpcAddress(path));
    EXPECT_EQ(name, "broker-one");
    EXPECT_EQ(halvex::BrokerValueName(GetParam().role), GetParam().valueName);
    EXPECT_EQ(path,
        StoreFixture::nativePath(
            store.dataFolder() + "/Torvel/Qel/Broker/" + GetParam().folder + "/broker-one"));

    std::string read;
    ASSERT_TRUE(halvex::ReadBrokerSocketName(GetParam().role, read));
    EXPECT_EQ(read, "broker-one");
}

TEST_P(BrokerSideTest, withdraw_removes_only_its_own_name)
{
    std::string error;
    ASSERT_TRUE(halvex::PublishBrokerSocketName(GetParam().role, "broker-one", error)) << error;
    // A role has one value, so this publish replaces "broker-one".
    ASSERT_TRUE(halvex::PublishBrokerSocketName(GetParam().role, "broker-two", error)) << error;

    std::string note;
    // Withdrawing a replaced name succeeds and leaves the newer broker's value alone; the note
    // names the current one.
    EXPECT_TRUE(halvex::WithdrawBrokerSocketName(GetParam().role, "broker-one", note));
    EXPECT_NE(note.find("broker-two"), std::string::npos) << note;
    std::string name;
    EXPECT_FALSE(resolved(&name).empty());
    EXPECT_EQ(name, "broker-two");

    // Emptied so that the check below can't trip over the text left by the first withdraw.
    note.clear();
    EXPECT_TRUE(halvex::WithdrawBrokerSocketName(GetParam().role, "broker-two", note));
    EXPECT_EQ(note, "");
    EXPECT_EQ(resolved(), "");
    EXPECT_FALSE(halvex::ReadBrokerSocketName(GetParam().role, name));
    // Nothing left to withdraw is no failure.
    EXPECT_TRUE(halvex::WithdrawBrokerSocketName(GetParam().role, "broker-two", note));
}

TEST_P(BrokerSideTest, a_reader_never_sees_part_of_a_value_being_replaced)
{
    // The two values differ in both letter and length, so a truncated value or a mix of old and
    // new equals neither.
    const std::string first(4000, 'a');
    const std::string second(6000, 'b');
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::thread reader([&] {
        while (!done) {
            std::string name;
            // A failed read isn't counted as torn. "probe" is allowed because the reader may run
            // before the first publish replaces SetUp's value.
            if (halvex::ReadBrokerSocketName(GetParam().role, name) && name != first && name != second
                && name != "probe")
                ++torn;
        }
    });
    std::string error;
    bool written = true;
    // Even rounds write `first`, odd ones `second`. A full run ends with i = 299, so `second` is
    // what remains to withdraw at the end.
    for (int i = 0; i < 300 && written; ++i)
        written = halvex::PublishBrokerSocketName(GetParam().role, i % 2 == 0 ? first : second, error);
    // The reader must be stopped and joined before the test can return, since destroying a
    // joinable std::thread terminates the process.
    done = true;
    reader.join();
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(torn.load(), 0);
    std::string note;
    (void)halvex::WithdrawBrokerSocketName(GetParam().role, second, note);
}

TEST_P(BrokerSideTest, one_lock_holder_per_role_until_it_releases)
{
    std::string folder;
    std::string error;
    ASSERT_TRUE(halvex::BrokerSocketFolder(GetParam().role, folder, error)) << error;
    const std::string lockFile = StoreFixture::nativePath(folder + "/.qel-broker.lock");

    halvex::BrokerRoleLock first;
    ASSERT_TRUE(first.Acquire(GetParam().role, error)) << error;
    EXPECT_TRUE(first.IsHeld());
    halvex::BrokerRoleLock second;
    // The refusal holds between two lock objects in one process too, not only between processes.
    EXPECT_FALSE(second.Acquire(GetParam().role, error));
    EXPECT_FALSE(second.IsHeld());
    // The process number varies from run to run, so only the text on either side of it is
    // compared.
    EXPECT_EQ(error.rfind("another broker (process ", 0), 0u) << error;
    EXPECT_NE(error.find(") holds " + lockFile + "; stop it first"), std::string::npos) << error;

    first.Release();
    EXPECT_FALSE(first.IsHeld());
    EXPECT_TRUE(second.Acquire(GetParam().role, error)) << error;
    // Taking it again releases the one held first.
    EXPECT_TRUE(second.Acquire(GetParam().role, error)) << error;
}

TEST(BrokerSidePathTest, refuses_names_that_are_not_plain_file_names)
{
    // The explicit length 3 keeps the embedded null; without it the string would end at "a", a
    // plain name.
    for (const std::string& name : { std::string(), std::string("."), std::string(".."), std::string("a/b"),
             std::string("a\\b"), std::string("a\0b", 3) }) {
        // Preset to show that a refusal leaves the output path unchanged.
        std::string path = "untouched";
        std::string error;
        EXPECT_FALSE(halvex::BrokerSocketPath(BrokerRole::elevated, name, path, error)) << name;
        EXPECT_EQ(path, "untouched");
        EXPECT_FALSE(error.empty());
    }
}
