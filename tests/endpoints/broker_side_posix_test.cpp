// The broker-side calls' POSIX rules: modes by role whatever the umask, and
// the store's rules for writers (absolute root, no links below it, one type
// per value).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/store_fixture.h"
#include "torvel/qel/halvex/broker_side.h"

namespace fs = std::filesystem;
namespace halvex = Torvel::Qel::Halvex;
using halvex::BrokerRole;

namespace {

// The permission bits with setuid, setgid and sticky, without the file type. A missing path gives
// 0, which fails against the modes expected here instead of stopping the test.
mode_t modeOf(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Binds a unix socket at `path` under the current umask; closed with the
// object, the file stays.
struct BoundSocket {
    explicit BoundSocket(const std::string& path)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds. The structure was zeroed, so the path
        // stays terminated; a longer path would be cut.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // bind creates the file, and the umask decides its mode at that moment.
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() { ::close(fd); }
    int fd = -1;
    bool bound = false;
};

// The folder and socket modes depend on the role alone; the umask is varied to show that it has no
// part in them.
struct ModeCase {
    BrokerRole role;
    mode_t umask;
    mode_t folderMode;
    mode_t socketMode;
};

struct BrokerSideModesTest : ::testing::TestWithParam<ModeCase> {
    void SetUp() override { ASSERT_TRUE(store.ok()); }
    void TearDown() override { ::umask(saved); }
    StoreFixture store { u"Software\\Torvel\\QEL\\broker" };
    // umask returns the previous value as it sets the new one, so this both saves the caller's
    // umask and starts the test at 022. It comes after `store`, which is therefore built under the
    // original umask.
    mode_t saved = ::umask(022);
};

// An elevated broker's folder and socket are for its owner alone. For the shared user broker
// everyone may enter the folder, and everyone may write to the socket, which connecting to it
// needs on Linux.
const ModeCase kModes[] = {
    { BrokerRole::elevated, 0, 0700, 0600 },
    { BrokerRole::elevated, 077, 0700, 0600 },
    { BrokerRole::elevated, 022, 0700, 0600 },
    { BrokerRole::sharedUser, 0, 0755, 0666 },
    { BrokerRole::sharedUser, 077, 0755, 0666 },
    { BrokerRole::sharedUser, 027, 0755, 0666 },
};

INSTANTIATE_TEST_SUITE_P(roles_and_umasks, BrokerSideModesTest, ::testing::ValuesIn(kModes));

} // namespace

// Goes through a broker's start in its order: folder, socket path, bind, socket access, published
// name. The process umask stays at the case's value throughout, so each call has to set its modes
// itself.
TEST_P(BrokerSideModesTest, folder_and_socket_get_the_role_s_modes_whatever_the_umask)
{
    ::umask(GetParam().umask);
    std::string folder;
    std::string error;
    ASSERT_TRUE(halvex::CreateBrokerSocketFolder(GetParam().role, folder, error)) << error;
    EXPECT_EQ(modeOf(folder), GetParam().folderMode);
    // The parents it made are searchable by everyone.
    EXPECT_EQ(modeOf(fs::path(folder).parent_path().string()), 0755u);
    EXPECT_EQ(modeOf(store.dataFolder() + "/Torvel"), 0755u);

    std::string path;
    ASSERT_TRUE(halvex::BrokerSocketPath(GetParam().role, "modes", path, error)) << error;
    BoundSocket socket(path);
    ASSERT_TRUE(socket.bound);
    // Must follow the bind, since there is no file to change before it. Under umask 077 the fresh
    // socket has no bits for group or others, so 0666 can come just from this call.
    ASSERT_TRUE(halvex::SetBrokerSocketAccess(GetParam().role, path, error)) << error;
    EXPECT_EQ(modeOf(path), GetParam().socketMode);

    // A second broker of the role finds the folder and puts its mode right
    // (a mode that lets others write is refused instead).
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
    // 0750 is wrong for both roles but gives nobody else write access, so the call corrects it
    // instead of refusing.
    ASSERT_TRUE(halvex::CreateBrokerSocketFolder(GetParam().role, folder, error)) << error;
    EXPECT_EQ(modeOf(folder), GetParam().folderMode);

    // The published value and every store folder the call makes are
    // readable by every client, whatever the umask.
    const std::string root = std::string(std::getenv("QELHALVEX_STORE_ROOT")) + "/made/here";
    ::setenv("QELHALVEX_STORE_ROOT", root.c_str(), 1);
    ASSERT_TRUE(halvex::PublishBrokerSocketName(GetParam().role, "modes", error)) << error;
    fs::path value = halvex::BrokerValueLocation(GetParam().role);
    EXPECT_EQ(modeOf(value), 0644u);
    // Climbs from the value's folder up to and including "made". It stops at the store's original
    // root, two levels above the new one, which the call did not make.
    for (fs::path made = value.parent_path(); made != fs::path(root).parent_path().parent_path();
         made = made.parent_path())
        EXPECT_EQ(modeOf(made), 0755u) << made;
}

// The file must be left alone as well as refused: applying the shared user role's 0666 would have
// set the write bit for others.
TEST(BrokerSidePosixTest, refuses_a_socket_access_change_on_anything_but_a_socket)
{
    StoreFixture store(u"Software\\Torvel\\QEL\\broker");
    ASSERT_TRUE(store.ok());
    const std::string file = store.dataFolder() + "/plain-file";
    std::ofstream(file) << "x";
    std::string error;
    EXPECT_FALSE(halvex::SetBrokerSocketAccess(BrokerRole::sharedUser, file, error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_EQ(modeOf(file) & 0002, 0u);
}

TEST(BrokerSidePosixTest, publishing_follows_the_readers_rules)
{
    StoreFixture store(u"");
    ASSERT_TRUE(store.ok());
    const fs::path root = std::getenv("QELHALVEX_STORE_ROOT");
    const fs::path key = root / "Software/Torvel/QEL/broker";
    std::string error;

    // One type per value: the other type's file goes; no temporary file stays.
    fs::create_directories(key);
    // A leftover of the expandable type under the same value name. If it stayed, one value would
    // have two types.
    std::ofstream(key / "razudez-usersocket.expand_sz") << "%OLD%";
    ASSERT_TRUE(halvex::PublishBrokerSocketName(BrokerRole::sharedUser, "new-broker", error)) << error;
    EXPECT_FALSE(fs::exists(key / "razudez-usersocket.expand_sz"));
    std::string name;
    ASSERT_TRUE(halvex::ReadBrokerSocketName(BrokerRole::sharedUser, name));
    EXPECT_EQ(name, "new-broker");
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(key)) {
        (void)entry;
        ++files;
    }
    // Counts whatever is in the key's folder, so a temporary file left under any name would make
    // it 2.
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(halvex::BrokerValueLocation(BrokerRole::sharedUser), (key / "razudez-usersocket.sz").string());

    // A link below the root is not followed, for writing as for reading.
    const fs::path elsewhere = root.parent_path() / "elsewhere";
    fs::create_directories(elsewhere);
    // Removes the folders made above, so that a link can take the place of QEL in the middle of
    // the path.
    fs::remove_all(root / "Software/Torvel/QEL");
    fs::create_directory_symlink(elsewhere, root / "Software/Torvel/QEL");
    EXPECT_FALSE(halvex::PublishBrokerSocketName(BrokerRole::elevated, "via-link", error));
    EXPECT_NE(error.find("cannot publish"), std::string::npos) << error;
    // The publish must fail before it makes the broker folder behind the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove_all(elsewhere);
}

TEST(BrokerSidePosixTest, a_missing_store_root_is_made_and_a_relative_one_refused)
{
    StoreFixture store(u"");
    ASSERT_TRUE(store.ok());
    const std::string saved = std::getenv("QELHALVEX_STORE_ROOT");
    std::string error;

    ::setenv("QELHALVEX_STORE_ROOT", (saved + "/not/yet/there").c_str(), 1);
    // Creates the root with its missing parents, and the key's folders below it.
    EXPECT_TRUE(halvex::PublishBrokerSocketName(BrokerRole::elevated, "fresh", error)) << error;
    std::string name;
    EXPECT_TRUE(halvex::ReadBrokerSocketName(BrokerRole::elevated, name));
    EXPECT_EQ(name, "fresh");

    ::setenv("QELHALVEX_STORE_ROOT", "relative/store", 1);
    EXPECT_FALSE(halvex::PublishBrokerSocketName(BrokerRole::elevated, "fresh", error));
    // A relative root would have been made below the current directory, which is where this looks.
    EXPECT_FALSE(fs::exists("relative"));
    ::setenv("QELHALVEX_STORE_ROOT", saved.c_str(), 1);
}

// The data folder itself is not made by the call, unlike the store root: its absence is an error.
TEST(BrokerSidePosixTest, a_missing_data_folder_is_named_in_the_error)
{
    StoreFixture store(u"");
    ASSERT_TRUE(store.ok());
    const std::string saved = std::getenv("QELHALVEX_DATA_DIR");
    ::setenv("QELHALVEX_DATA_DIR", "/nonexistent/qel-data", 1);
    std::string folder;
    std::string error;
    EXPECT_FALSE(halvex::CreateBrokerSocketFolder(BrokerRole::elevated, folder, error));
    // Both the variable and its value must appear, so the reader of the message learns which
    // setting to change and what it is now.
    EXPECT_NE(error.find("QELHALVEX_DATA_DIR"), std::string::npos) << error;
    EXPECT_NE(error.find("/nonexistent/qel-data"), std::string::npos) << error;
    ::setenv("QELHALVEX_DATA_DIR", saved.c_str(), 1);
}
