// Broker address resolution against a store of the test's own: a temporary
// folder tree on POSIX, a fresh registry key on Windows.
#include <gtest/gtest.h>

#include <string>

#include "endpoints/broker_address.h"
#include "platform/machine_store.h"
#include "support/store_fixture.h"

namespace detail = Torvel::Qel::Halvex::detail;
namespace platform = Torvel::Qel::Halvex::platform;
using platform::StoreStatus;
using Torvel::Qel::Halvex::ConnectionDetails;

namespace {

const std::u16string kElevatedSocket = u"elevated-socket";
const std::u16string kUserSocket = u"user-socket";

// The key the resolution's calls are sent to in place of the broker key: the
// fixture's (on POSIX the broker key itself, in the temporary store).
std::u16string redirectedKey;
// Written over the value between the two reads, when not empty.
std::u16string grownValue;
// The replacement calls are plain functions without a context argument, so they reach the running
// test's store through this pointer. It is valid between SetUp and TearDown.
StoreFixture* activeStore = nullptr;

// Other paths pass through unchanged, so just the broker key is diverted.
const std::u16string& redirect(const std::u16string& keyPath)
{
    return keyPath == detail::brokerKeyPath ? redirectedKey : keyPath;
}

// Uses the default table's probe, since going through brokerLookupOps() would call this function
// again.
StoreStatus probeRedirected(const std::u16string& keyPath)
{
    return detail::defaultBrokerLookupOps().probeKey(redirect(keyPath));
}

StoreStatus readRedirected(
    const std::u16string& keyPath, const std::u16string& valueName, char16_t* data, std::uint32_t& byteCount)
{
    // A null `data` marks the measuring call, which passes untouched. On the call with a buffer
    // the longer value is stored just before the read, so the size measured earlier no longer
    // fits.
    if (data != nullptr && !grownValue.empty())
        (void)activeStore->putString(valueName, grownValue);
    return platform::ReadMachineString(redirect(keyPath), valueName, data, byteCount);
}

// Points the resolution's table of calls at the fixture's store for one test. The table and the
// variables above are shared by all tests in the program, so SetUp sets them anew and TearDown
// puts the table back.
struct BrokerAddressTest : ::testing::Test {
    StoreFixture store { detail::brokerKeyPath };

    void SetUp() override
    {
        ASSERT_TRUE(store.ok());
        activeStore = &store;
        redirectedKey = store.keyPath();
        // A value left by an earlier test would otherwise overwrite this test's published names on
        // the second read.
        grownValue.clear();
        detail::brokerLookupOps().probeKey = &probeRedirected;
        detail::brokerLookupOps().readString = &readRedirected;
    }
    void TearDown() override
    {
        // Restores the whole table, so a test may replace further entries, such as dataFolder,
        // without undoing it itself.
        detail::brokerLookupOps() = detail::defaultBrokerLookupOps();
        activeStore = nullptr;
    }

    void publishBoth()
    {
        ASSERT_TRUE(store.putString(detail::elevatedSocketValueName, kElevatedSocket));
        ASSERT_TRUE(store.putString(detail::userSocketValueName, kUserSocket));
    }

    // "ipc://" + data folder + `tail`, '/' in `tail` as the platform's
    // separator.
    std::string address(const std::string& tail) const
    {
        return "ipc://" + store.dataFolder() + StoreFixture::nativePath(tail);
    }
};

// The name is a marker: a resolution that fails before it has a name must leave "set-by-host" in
// place.
ConnectionDetails detailsFor(int elevated)
{
    ConnectionDetails details;
    details.elevated = elevated;
    details.name = "set-by-host";
    return details;
}

} // namespace

// The names are spelled out here rather than taken from the constants, so that a change to what
// the broker and its clients share fails a test.
TEST(BrokerAddressNamesTest, constants_name_the_published_values)
{
    EXPECT_EQ(detail::brokerKeyPath, u"Software\\Torvel\\QEL\\broker");
    EXPECT_EQ(detail::elevatedSocketValueName, u"razudez-elevatedsocket");
    EXPECT_EQ(detail::userSocketValueName, u"razudez-usersocket");
}

TEST(BrokerAddressNamesTest, wide_to_utf8_matches_the_system_converter)
{
    // The two halves of one character: 0x3D * 0x400 + 0x200 + 0x10000 is U+1F600, F0 9F 98 80 in
    // UTF-8. A half on its own, or the two in the wrong order, gives EF BF BD (U+FFFD) for each
    // half.
    const char16_t high = 0xD83D;
    const char16_t low = 0xDE00;
    // The expected text with a "b" after \xBD is split into two literals because b is a hex digit
    // and would be read as part of the escape. The NUL case passes its length, 3, since the
    // literal alone would end at the NUL.
    const struct {
        std::u16string text;
        std::string utf8;
    } cases[] = {
        { u"", "" },
        { u"broker-1", "broker-1" },
        { u"\u00e9", "\xC3\xA9" },
        { u"\u20ac", "\xE2\x82\xAC" },
        { std::u16string { high, low }, "\xF0\x9F\x98\x80" },
        { std::u16string { u'a', high, u'b' },
            "a\xEF\xBF\xBD"
            "b" },
        { std::u16string { u'a', low }, "a\xEF\xBF\xBD" },
        { std::u16string { low, high }, "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { std::u16string(u"a\0b", 3), std::string("a\0b", 3) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(detail::WideToUtf8(c.text), c.utf8);
    }
}

TEST(BrokerAddressNamesTest, wide_to_utf8_gives_empty_text_when_the_converter_does_not_help)
{
    // Static so that the lambda can count without a capture, which it needs to convert to a plain
    // function pointer. It is set to 0 separately because the initial value would not come back if
    // the test were repeated in one process.
    static int calls;
    calls = 0;
    detail::brokerLookupOps().utf16ToUtf8 = [](const char16_t*, int, char*, int) {
        ++calls;
        return 0;
    };
    EXPECT_EQ(detail::WideToUtf8(u""), "");
    EXPECT_EQ(calls, 0) << "the empty text is not converted";
    EXPECT_EQ(detail::WideToUtf8(u"broker"), "");
    EXPECT_EQ(calls, 1) << "a failed measure ends it";
    // This test has no fixture, so it must put the table back itself or later tests would get the
    // failing converter.
    detail::brokerLookupOps() = detail::defaultBrokerLookupOps();
}

TEST_F(BrokerAddressTest, elevated_one_picks_the_elevated_broker_and_anything_else_the_shared_user_broker)
{
    publishBoth();
    // The choice is a comparison with 1, not a test for non-zero: 2 and -1 go to the shared user
    // broker just as 0 does.
    const struct {
        int elevated;
        std::string name;
        std::string folder;
    } cases[] = {
        { 1, "elevated-socket", "/Torvel/Qel/Broker/Elevated/" },
        { 0, "user-socket", "/Torvel/Qel/Broker/SharedUser/" },
        { 2, "user-socket", "/Torvel/Qel/Broker/SharedUser/" },
        { -1, "user-socket", "/Torvel/Qel/Broker/SharedUser/" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elevated);
        ConnectionDetails details = detailsFor(c.elevated);
        std::string endpoint = "previous";
        detail::ResolveBrokerIpcAddress(details, endpoint);
        EXPECT_EQ(details.name, c.name);
        EXPECT_EQ(endpoint, address(c.folder + c.name));
    }
}

// No address of an earlier Start survives a resolution that finds none.
TEST_F(BrokerAddressTest, missing_key_empties_the_endpoint_and_leaves_details_alone)
{
    // Both values exist in the fixture's key, so the failure can come from nothing but the absent
    // subkey the calls are sent to.
    publishBoth();
    redirectedKey = store.keyPath() + u"\\absent";
    for (const std::string before : { "", "previous" }) {
        ConnectionDetails details = detailsFor(1);
        std::string endpoint = before;
        detail::ResolveBrokerIpcAddress(details, endpoint);
        EXPECT_EQ(endpoint, "");
        EXPECT_EQ(details.name, "set-by-host");
    }
}

TEST_F(BrokerAddressTest, value_that_is_not_a_readable_plain_string_empties_the_endpoint)
{
    // The shared-user value is there; the elevated one is missing or of
    // another type.
    ASSERT_TRUE(store.putString(detail::userSocketValueName, kUserSocket));
    // The cases run in order on one store, and "missing" must stay first: the later ones put
    // something under the elevated name.
    const struct {
        const char* what;
        bool (*publish)(StoreFixture& store);
    } cases[] = {
        { "missing", [](StoreFixture&) { return true; } },
        { "expandable string",
            [](StoreFixture& s) { return s.putExpandString(detail::elevatedSocketValueName, u"%TEMP%"); } },
        { "number", [](StoreFixture& s) { return s.putDword(detail::elevatedSocketValueName, 1); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.publish(store));
        // A failed read must leave the caller's string alone, which a marker shows and an empty
        // string would not.
        std::u16string value = u"untouched";
        EXPECT_FALSE(
            detail::ReadRegistryString(detail::brokerKeyPath, detail::elevatedSocketValueName, value));
        EXPECT_EQ(value, u"untouched");

        ConnectionDetails details = detailsFor(1);
        std::string endpoint = "previous";
        detail::ResolveBrokerIpcAddress(details, endpoint);
        EXPECT_EQ(endpoint, "");
        EXPECT_EQ(details.name, "set-by-host");
    }
}

TEST_F(BrokerAddressTest, socket_names_are_stored_in_utf8)
{
    const char16_t loneHigh = 0xD800;
    // The published NUL case has 10 units, 5 + 1 + 4, and the name ends before the NUL at "front".
    // A lone surrogate is not an error: it turns into U+FFFD and the address is still built.
    const struct {
        const char* what;
        std::u16string published;
        std::string name;
    } cases[] = {
        { "empty", u"", "" },
        { "embedded NUL", std::u16string(u"front\0back", 10), "front" },
        { "non-ASCII", u"s\u00e9\u20ac\U0001F600", "s\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" },
        { "lone surrogate", std::u16string { u's', loneHigh }, "s\xEF\xBF\xBD" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(store.putString(detail::elevatedSocketValueName, c.published));
        ConnectionDetails details = detailsFor(1);
        std::string endpoint;
        detail::ResolveBrokerIpcAddress(details, endpoint);
        EXPECT_EQ(details.name, c.name);
        // An empty name still gives an address: the broker folder itself.
        EXPECT_EQ(endpoint, address("/Torvel/Qel/Broker/Elevated/" + c.name));
    }
}

TEST_F(BrokerAddressTest, value_that_grows_between_the_reads_fails)
{
    publishBoth();
    // The first read measures "elevated-socket", 15 units and a terminator, 32 bytes. The value
    // then becomes 35 units, 72 bytes with its terminator, so the second read cannot fit it and
    // the resolution gives up instead of using a cut name.
    grownValue = u"a-socket-name-longer-than-the-first";
    ConnectionDetails details = detailsFor(1);
    std::string endpoint = "previous";
    detail::ResolveBrokerIpcAddress(details, endpoint);
    EXPECT_EQ(endpoint, "");
    EXPECT_EQ(details.name, "set-by-host");
}

TEST_F(BrokerAddressTest, missing_data_folder_empties_the_endpoint_but_keeps_the_name)
{
    publishBoth();
    // Fails the step after the name was read. TearDown restores the entry.
    detail::brokerLookupOps().dataFolder = [](platform::DataFolderBuffer&) { return false; };
    ConnectionDetails details = detailsFor(0);
    std::string endpoint = "previous";
    detail::ResolveBrokerIpcAddress(details, endpoint);
    EXPECT_EQ(endpoint, "");
    // The name is stored before the folder is looked up, so it stays although no address comes of
    // it.
    EXPECT_EQ(details.name, "user-socket");
}
