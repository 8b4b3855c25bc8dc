// The POSIX store's own rules: its folder layout, what it refuses, how it
// reads the bytes on disk, and where the data folder comes from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "endpoints/broker_address.h"
#include "platform/folders.h"
#include "platform/machine_store.h"
#include "support/store_fixture.h"

namespace fs = std::filesystem;
namespace platform = Torvel::Qel::Halvex::platform;
namespace detail = Torvel::Qel::Halvex::detail;
using platform::StoreStatus;

namespace {

const std::u16string kTestKey = u"Software\\Torvel\\QEL\\store";

// Looks the variable up on each call and needs it to be set, so the tests construct their
// StoreFixture before calling this.
fs::path storeRoot()
{
    return std::getenv("QELHALVEX_STORE_ROOT");
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    // Binary mode keeps the bytes as given. An existing file is truncated, and the temporary
    // stream closes at the end of the statement, so a read that follows sees the new content.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Measures, then reads, and returns the first status that is not success. The text is assigned
// only on success, so a failed read leaves the caller's string alone.
StoreStatus read(const std::u16string& key, const std::u16string& value, std::u16string* text = nullptr)
{
    std::uint32_t size = 0;
    const StoreStatus probe = platform::ReadMachineString(key, value, nullptr, size);
    if (probe != StoreStatus::success)
        return probe;
    std::u16string data(size / sizeof(char16_t), u'\0');
    const StoreStatus status = platform::ReadMachineString(key, value, &data[0], size);
    // The size includes the NUL, which is dropped here: an empty value measures 2 bytes, becomes
    // one unit and ends as an empty string.
    if (text != nullptr && status == StoreStatus::success)
        *text = data.substr(0, data.size() - 1);
    return status;
}

} // namespace

// The layout as docs/store.md gives it, written the way an administrator
// would, read by the resolution with its default platform calls.
TEST(PosixStoreTest, documented_layout_reaches_the_resolution)
{
    StoreFixture store(u"");
    ASSERT_TRUE(store.ok());
    // Each part of the key path is a folder, and the value is a file named after it with its type
    // as the extension.
    writeFile(storeRoot() / "Software/Torvel/QEL/broker/razudez-elevatedsocket.sz", "broker-1");

    Torvel::Qel::Halvex::ConnectionDetails details;
    // The elevated flag leads to the elevatedsocket value and to the Elevated folder in the
    // endpoint.
    details.elevated = 1;
    std::string endpoint;
    detail::ResolveBrokerIpcAddress(details, endpoint);
    EXPECT_EQ(details.name, "broker-1");
    EXPECT_EQ(endpoint, "ipc://" + store.dataFolder() + "/Torvel/Qel/Broker/Elevated/broker-1");
}

TEST(PosixStoreTest, key_paths_stay_inside_the_root)
{
    StoreFixture store(kTestKey);
    ASSERT_TRUE(store.ok());
    // The outside file really exists, so an escape would read it and succeed instead of failing
    // merely because nothing is there.
    writeFile(storeRoot().parent_path() / "outside/value.sz", "secret");
    writeFile(storeRoot() / "Software/value.sz", "inside");
    // This key name looks harmless by itself; only following the link leaves the root.
    fs::create_directory_symlink(storeRoot().parent_path() / "outside", storeRoot() / "Software/link");

    const std::u16string escapes[] = {
        u"..\\outside",
        u"Software\\..\\..\\outside",
        u"Software\\.\\..\\..\\outside",
        u"\\outside",
        u"Software\\\\..\\outside",
        u"Software\\",
        u"Software/../../outside",
        u"Software\\link",
    };
    for (const std::u16string& key : escapes) {
        SCOPED_TRACE(std::string(key.begin(), key.end()));
        platform::MachineKey opened;
        EXPECT_NE(platform::OpenMachineKey(key, opened), StoreStatus::success);
        EXPECT_NE(read(key, u"value"), StoreStatus::success);
    }
    // A backslash in a value name does not climb folders; the name just matches no file. A slash
    // would be a POSIX separator and gets a different status.
    EXPECT_EQ(read(u"Software", u"..\\..\\outside\\value"), StoreStatus::notFound);
    EXPECT_EQ(read(u"Software", u"../../outside/value"), StoreStatus::other);
    EXPECT_EQ(read(u"Software", u"value"), StoreStatus::success) << "the store itself still reads";
}

TEST(PosixStoreTest, root_must_be_absolute)
{
    StoreFixture store(kTestKey);
    ASSERT_TRUE(store.ok());
    ::setenv("QELHALVEX_STORE_ROOT", "relative/registry", 1);
    platform::MachineKey key;
    // A relative root is reported as an error, not as a missing key, which a caller could take for
    // an absent setting.
    EXPECT_EQ(platform::OpenMachineKey(kTestKey, key), StoreStatus::other);
}

TEST(PosixStoreTest, one_type_file_per_value)
{
    StoreFixture store(kTestKey);
    ASSERT_TRUE(store.ok());
    const fs::path key = storeRoot() / "Software/Torvel/QEL/store";
    writeFile(key / "both.sz", "a");
    writeFile(key / "both.dword", "1");
    writeFile(key / "backup.sz~", "a");
    fs::create_directory(key / "folder.sz");

    // Two types for one value are ambiguous, so neither file is preferred.
    EXPECT_EQ(read(kTestKey, u"both"), StoreStatus::other);
    EXPECT_EQ(read(kTestKey, u"backup"), StoreStatus::notFound) << "unknown extensions are not values";
    // A folder with a value's name is an error, not an absent value.
    EXPECT_EQ(read(kTestKey, u"folder"), StoreStatus::other);
}

TEST(PosixStoreTest, decodes_the_bytes_on_disk)
{
    StoreFixture store(kTestKey);
    ASSERT_TRUE(store.ok());
    const fs::path key = storeRoot() / "Software/Torvel/QEL/store";
    const char16_t fffd = 0xFFFD;
    // Malformed bytes become U+FFFD and do not fail the read. A truncated sequence gives one,
    // while the overlong C0 AF and the out-of-range F4 90 80 80 give one for each byte. An encoded
    // lone surrogate passes through as 0xD800. The literal after \xFF is split because the escape
    // would otherwise take the 'b' as another hex digit.
    const struct {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        { "", u"" },
        { "name\n", u"name\n" },
        { "\xC3\xA9\xE2\x82\xAC", u"\u00e9\u20ac" },
        { "\xF0\x9F\x98\x80", u"\U0001F600" },
        { "\xED\xA0\x80", std::u16string(1, char16_t(0xD800)) },
        { "a\xFF"
          "b",
            std::u16string { u'a', fffd, u'b' } },
        { "a\xE2\x82", std::u16string { u'a', fffd } },
        { "\xC0\xAF", std::u16string { fffd, fffd } },
        { "\xF4\x90\x80\x80", std::u16string { fffd, fffd, fffd, fffd } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        writeFile(key / "value.sz", c.bytes);
        // The marker shows that even the empty file assigns the text.
        std::u16string text = u"untouched";
        EXPECT_EQ(read(kTestKey, u"value", &text), StoreStatus::success);
        EXPECT_EQ(text, c.text);
    }

    // One byte over 1 MiB is refused.
    writeFile(key / "large.sz", std::string(1024 * 1024 + 1, 'x'));
    EXPECT_EQ(read(kTestKey, u"large"), StoreStatus::other);
}

TEST(PosixStoreTest, data_folder_from_the_environment)
{
    StoreFixture store(kTestKey);
    ASSERT_TRUE(store.ok());
    const std::string data = store.dataFolder();
    // Trailing slashes are dropped, so "/" becomes an empty but available folder to which "/name"
    // can still be appended. The last path is one character longer than the whole buffer, before
    // counting its NUL.
    const struct {
        std::string configured;
        bool available;
        std::string folder;
    } cases[] = {
        { data, true, data },
        { data + "//", true, data },
        { "/", true, "" },
        { data + "/absent", false, "" },
        { "relative", false, "" },
        { "/" + std::string(platform::kDataFolderCapacity, 'x'), false, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        ::setenv("QELHALVEX_DATA_DIR", c.configured.c_str(), 1);
        platform::DataFolderBuffer buffer = {};
        EXPECT_EQ(platform::MachineDataFolder(buffer), c.available);
        if (c.available) {
            // The folder is compared only for available rows; the buffer's content after a failure
            // is not checked.
            EXPECT_EQ(std::string(buffer), c.folder);
        }
    }
}
