// Paths below the data folder and the store root are the broker's own: a
// link, a foreign owner or a mode that lets others write, planted anywhere
// below either root, makes the broker-side calls fail with the path named
// and touch nothing there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/as_nobody.h"
#include "support/store_fixture.h"
#include "torvel/qel/halvex/broker_side.h"

namespace fs = std::filesystem;
namespace halvex = Torvel::Qel::Halvex;
using halvex::BrokerRole;

namespace {

// Looks at the path itself, not at what a link leads to. If there is nothing there the mode is 0,
// which no existing file has, since the mode includes the type bits.
struct stat statOf(const fs::path& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        info.st_mode = 0;
    return info;
}

// Which of the two trees, and the call that writes below its root.
enum class Tree { data, store };

// Read from the environment at each call, so it follows the fixture of the running test. Both
// variables must be set: a string cannot be made from a null pointer.
std::string rootOf(Tree tree)
{
    return std::getenv(tree == Tree::data ? "QELHALVEX_DATA_DIR" : "QELHALVEX_STORE_ROOT");
}

// Runs the broker-side call that makes or writes something below the given root; `error` receives
// its message. The data tree is written by making the role's socket folder, the store tree by
// publishing a name.
bool writeBelow(Tree tree, BrokerRole role, std::string& error)
{
    if (tree == Tree::data) {
        std::string folder;
        return halvex::CreateBrokerSocketFolder(role, folder, error);
    }
    return halvex::PublishBrokerSocketName(role, "planted-on", error);
}

// caseName uses these values as indexes into its list of names, so both must keep the same order.
enum class Plant { link, foreignOwner, groupWritable, otherWritable, file };

struct PlantCase {
    Tree tree;
    // Below the root; its parents are made as the broker makes them.
    const char* component;
    Plant plant;
    // What the error says besides the path.
    const char* says;
};

// Each row plants one bad component at some depth, from the first folder below the root to the
// last. The uid in the expected texts is that of qeltest::kNobody written out, and must agree with
// it.
const PlantCase kPlants[] = {
    { Tree::data, "Torvel", Plant::link, "link" },
    { Tree::data, "Torvel/Qel", Plant::link, "link" },
    { Tree::data, "Torvel/Qel/Broker", Plant::link, "link" },
    { Tree::data, "Torvel/Qel/Broker/SharedUser", Plant::link, "link" },
    { Tree::data, "Torvel/Qel/Broker", Plant::foreignOwner, "owned by uid 65534" },
    { Tree::data, "Torvel/Qel/Broker/SharedUser", Plant::foreignOwner, "owned by uid 65534" },
    { Tree::data, "Torvel/Qel", Plant::groupWritable, "writable by its group or others" },
    { Tree::data, "Torvel/Qel/Broker/SharedUser", Plant::otherWritable, "writable by its group or others" },
    { Tree::data, "Torvel/Qel/Broker", Plant::file, "not a folder" },
    { Tree::store, "Software", Plant::link, "link" },
    { Tree::store, "Software/Torvel/QEL/broker", Plant::link, "link" },
    { Tree::store, "Software/Torvel", Plant::foreignOwner, "owned by uid 65534" },
    { Tree::store, "Software/Torvel/QEL/broker", Plant::otherWritable, "writable by its group or others" },
    { Tree::store, "Software/Torvel/QEL", Plant::file, "not a folder" },
};

// Builds a readable test name. googletest takes only letters, digits and underscores there, so
// slashes are replaced: a link at Torvel/Qel in the data tree becomes data_link_at_Torvel_Qel.
std::string caseName(const ::testing::TestParamInfo<PlantCase>& info)
{
    static const char* const kPlantNames[]
        = { "link", "foreign_owner", "group_writable", "other_writable", "file" };
    std::string name = std::string(info.param.tree == Tree::data ? "data_" : "store_")
        + kPlantNames[static_cast<int>(info.param.plant)] + "_at_" + info.param.component;
    for (char& c : name)
        c = c == '/' ? '_' : c;
    return name;
}

struct BrokerSidePathsTest : ::testing::TestWithParam<PlantCase> {
    void SetUp() override { ASSERT_TRUE(store.ok()); }
    StoreFixture store { u"" };
};

INSTANTIATE_TEST_SUITE_P(plants, BrokerSidePathsTest, ::testing::ValuesIn(kPlants), caseName);

} // namespace

// Plants the component, runs the call for each role that passes through it, and checks that the
// message names the path, the reason and a way out. Then it checks that neither the component nor
// the link's target has changed.
TEST_P(BrokerSidePathsTest, a_planted_component_is_refused_by_name_and_left_as_it_was)
{
    const PlantCase& plant = GetParam();
    const fs::path root = rootOf(plant.tree);
    const fs::path target = root / plant.component;
    // Just the parents: the component itself must not exist yet, as each plant below makes it in
    // its own way.
    fs::create_directories(target.parent_path());
    // The target of the planted link, beside the data folder and not in it. Anything made through
    // the link would show up here.
    const fs::path elsewhere = fs::path(store.dataFolder()).parent_path() / "elsewhere";
    fs::create_directory(elsewhere);
    // An exact mode, independent of the umask, and one the broker does not give its folders, so a
    // chmod that followed the link is noticed at the end.
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0750), 0);
    switch (plant.plant) {
    case Plant::link:
        fs::create_directory_symlink(elsewhere, target);
        break;
    case Plant::foreignOwner:
        fs::create_directory(target);
        // Giving a folder to another user needs root, so these cases fail at this line for an
        // ordinary user.
        ASSERT_EQ(::chown(target.c_str(), qeltest::kNobody, qeltest::kNobody), 0);
        break;
    case Plant::groupWritable:
    case Plant::otherWritable:
        fs::create_directory(target);
        // Set after creation because the umask would take the write bits away. 0775 lets the group
        // write but not others, 0757 others but not the group, so each bit is tested alone.
        ASSERT_EQ(::chmod(target.c_str(), plant.plant == Plant::groupWritable ? 0775 : 0757), 0);
        break;
    case Plant::file:
        std::ofstream(target) << "x";
        break;
    }
    const struct stat before = statOf(target);

    for (BrokerRole role : { BrokerRole::sharedUser, BrokerRole::elevated }) {
        // The elevated role's path does not pass through SharedUser, so that plant is no obstacle
        // to it and the call would succeed.
        if (role == BrokerRole::elevated
            && std::string(plant.component).find("SharedUser") != std::string::npos)
            continue;
        std::string error;
        EXPECT_FALSE(writeBelow(plant.tree, role, error));
        // The space after the path pins down its end: a message about Torvel/Qel does not pass for
        // one about Torvel.
        EXPECT_NE(error.find(target.string() + " "), std::string::npos) << error;
        EXPECT_NE(error.find(plant.says), std::string::npos) << error;
        EXPECT_NE(error.find("remove it or"), std::string::npos) << error;
    }
    const struct stat after = statOf(target);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(statOf(elsewhere).st_mode & 07777, 0750u);
}

namespace {

// The mode and owner given to the root itself, and whether a call that writes below it may go
// ahead. `says` is looked at just for refused roots.
struct RootCase {
    mode_t mode;
    uid_t owner;
    bool accepted;
    const char* says;
};

// 0777 and 01777 differ by the sticky bit alone, and that bit decides between refusal and
// acceptance.
const RootCase kRoots[] = {
    { 0755, 0, true, "" },
    { 0700, 0, true, "" },
    // /tmp: others may add names, but only the owner of one may move it.
    { 01777, 0, true, "" },
    { 0777, 0, false, "writable by its group or others and not sticky" },
    { 0775, 0, false, "writable by its group or others and not sticky" },
    { 0755, qeltest::kNobody, false, "owned by uid 65534" },
};

struct BrokerSideRootTest : ::testing::TestWithParam<RootCase> {
    void SetUp() override { ASSERT_TRUE(store.ok()); }
    StoreFixture store { u"" };
};

INSTANTIATE_TEST_SUITE_P(roots, BrokerSideRootTest, ::testing::ValuesIn(kRoots));

} // namespace

// The root is held to a looser rule than the folders below it: it may be writable by others if it
// is sticky. Each case is run on both trees, because both calls must apply the same rule.
TEST_P(BrokerSideRootTest, a_root_others_may_rearrange_is_refused)
{
    for (Tree tree : { Tree::data, Tree::store }) {
        SCOPED_TRACE(tree == Tree::data ? "data folder" : "store root");
        const std::string root = rootOf(tree);
        ASSERT_EQ(::chmod(root.c_str(), GetParam().mode), 0);
        ASSERT_EQ(::chown(root.c_str(), GetParam().owner, GetParam().owner), 0);
        std::string error;
        EXPECT_EQ(writeBelow(tree, BrokerRole::sharedUser, error), GetParam().accepted) << error;
        if (!GetParam().accepted) {
            EXPECT_NE(error.find(root + " "), std::string::npos) << error;
            EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
            // The refusal must come before the first folder is made.
            EXPECT_TRUE(fs::is_empty(root));
        }
    }
}

// The attack as a local user makes it: with the data folder open to all (as
// /tmp), nobody makes the role's folder first and binds its own socket there.
TEST(BrokerSidePathsPosixTest, a_folder_another_user_made_in_a_shared_data_folder_is_refused)
{
    StoreFixture store(u"");
    ASSERT_TRUE(store.ok());
    const fs::path data = store.dataFolder();
    // Lets nobody pass through the parent to reach the data folder, without being able to list or
    // change the parent.
    ASSERT_EQ(::chmod(data.parent_path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(data.c_str(), 01777), 0);
    const fs::path planted = data / "Torvel/Qel/Broker/SharedUser";
    // The lambda runs with nobody's rights and reports back by text: empty for success, otherwise
    // the system's message, checked below before the actual test starts.
    const qeltest::NobodyOutcome outcome = qeltest::RunAsNobody([&] {
        std::error_code error;
        fs::create_directories(planted, error);
        // Set explicitly because the umask would have narrowed the mode at creation.
        fs::permissions(planted, fs::perms::all, error);
        return error ? error.message() : std::string();
    });
    if (outcome.run == qeltest::NobodyRun::couldNotStart)
        GTEST_SKIP() << "cannot run as nobody here";
    ASSERT_EQ(outcome.run, qeltest::NobodyRun::done);
    ASSERT_EQ(outcome.text, "");

    std::string folder;
    std::string error;
    EXPECT_FALSE(halvex::CreateBrokerSocketFolder(BrokerRole::sharedUser, folder, error));
    // The check goes from the root downwards, so the message names Torvel, the first folder nobody
    // made, and not the planted one at the end.
    EXPECT_NE(error.find((data / "Torvel").string() + " is owned by uid 65534"), std::string::npos) << error;
    // A refusal leaves the folder as it is: the broker neither takes ownership nor narrows its
    // mode.
    EXPECT_EQ(statOf(planted).st_uid, qeltest::kNobody);
    EXPECT_EQ(statOf(planted).st_mode & 07777, 0777u);
}

namespace {

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string contentsOf(const fs::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Prepares the elevated role's folder, so that a test can put something at the lock file's path
// before any lock is taken. `precious` lies outside the data folder and stands for a file a
// planted link could lead to.
struct LockFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(store.ok());
        std::string error;
        ASSERT_TRUE(halvex::CreateBrokerSocketFolder(BrokerRole::elevated, folder, error)) << error;
        lockFile = fs::path(folder) / ".qel-broker.lock";
        precious = fs::path(store.dataFolder()).parent_path() / "precious";
        std::ofstream(precious) << "precious";
    }
    StoreFixture store { u"" };
    std::string folder;
    fs::path lockFile;
    fs::path precious;
};

// `plant` puts something at the lock file's path, with `precious` as the target for links; `says`
// is the text expected right after the path in the error.
struct LockPlant {
    const char* name;
    void (*plant)(const fs::path& lockFile, const fs::path& precious);
    const char* says;
};

// A hard link is a regular file with the right owner, so its link count of 2 is what gives it
// away. The fifo matters for another reason too: a plain open of one can wait for the other end.
const LockPlant kLockPlants[] = {
    { "hard_link", [](const fs::path& lock, const fs::path& other) { fs::create_hard_link(other, lock); },
        "has 2 names (a hard link)" },
    { "symbolic_link", [](const fs::path& lock, const fs::path& other) { fs::create_symlink(other, lock); },
        "is not a regular file" },
    { "foreign_file",
        [](const fs::path& lock, const fs::path&) {
            std::ofstream(lock) << "65534";
            (void)::chown(lock.c_str(), qeltest::kNobody, qeltest::kNobody);
        },
        "is owned by uid 65534" },
    { "folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
        "is not a regular file" },
    { "fifo", [](const fs::path& lock, const fs::path&) { (void)::mkfifo(lock.c_str(), 0600); },
        "is not a regular file" },
};

// LockFixture is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
struct BrokerRoleLockPlantTest : LockFixture, ::testing::WithParamInterface<LockPlant> { };

INSTANTIATE_TEST_SUITE_P(plants, BrokerRoleLockPlantTest, ::testing::ValuesIn(kLockPlants),
    [](const ::testing::TestParamInfo<LockPlant>& info) { return std::string(info.param.name); });

} // namespace

TEST_P(BrokerRoleLockPlantTest, a_planted_lock_file_is_refused_and_what_it_leads_to_untouched)
{
    GetParam().plant(lockFile, precious);
    const struct stat before = statOf(lockFile);
    // The plants ignore some failures, so this makes sure something is really there; statOf gives
    // mode 0 for a missing file.
    ASSERT_NE(before.st_mode, 0u);

    halvex::BrokerRoleLock lock;
    std::string error;
    EXPECT_FALSE(lock.Acquire(BrokerRole::elevated, error));
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_NE(error.find(lockFile.string() + " " + GetParam().says), std::string::npos) << error;
    // Releasing a lock that was not obtained must do nothing. The checks below would notice if it
    // removed the planted file.
    lock.Release();
    const struct stat after = statOf(lockFile);
    // The same inode shows that the file was not removed and made again under the same name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(contentsOf(precious), "precious");
    // The mode a new file gets under a umask of 022, 0666 without 022. A chmod through either kind
    // of link would change it.
    EXPECT_EQ(statOf(precious).st_mode & 07777, 0644u);
}

// Follows one lock file through its life: left by a dead process, taken over, refused to a second
// holder, released, taken again and finally replaced behind the holder's back.
TEST_F(LockFixture, one_holder_at_a_time_and_a_dead_holder_s_file_is_taken_over)
{
    // A broker that was killed left its file behind, with its id.
    std::ofstream(lockFile) << "999999";
    // Differs from the 0644 expected later, so the test sees that Acquire sets the mode of a file
    // it finds.
    ASSERT_EQ(::chmod(lockFile.c_str(), 0600), 0);

    halvex::BrokerRoleLock first;
    std::string error;
    ASSERT_TRUE(first.Acquire(BrokerRole::elevated, error)) << error;
    EXPECT_TRUE(first.IsHeld());
    const std::string pid = std::to_string(::getpid());
    // The old id must be gone completely: writing 1234 over 999999 without cutting the file would
    // leave 123499.
    EXPECT_EQ(contentsOf(lockFile), pid);
    EXPECT_EQ(statOf(lockFile).st_mode & 07777, 0644u);

    // Both objects live in one process, so the lock must keep objects apart and not just
    // processes.
    halvex::BrokerRoleLock second;
    EXPECT_FALSE(second.Acquire(BrokerRole::elevated, error));
    EXPECT_EQ(error, "another broker (process " + pid + ") holds " + lockFile.string() + "; stop it first");
    // The other role has a lock of its own.
    halvex::BrokerRoleLock shared;
    EXPECT_TRUE(shared.Acquire(BrokerRole::sharedUser, error)) << error;

    first.Release();
    EXPECT_FALSE(fs::exists(lockFile));
    // The refused attempt has left `second` usable: the same object gets the lock once it is free.
    EXPECT_TRUE(second.Acquire(BrokerRole::elevated, error)) << error;
    // A file put in place of the held one is not the holder's to remove.
    fs::remove(lockFile);
    std::ofstream(lockFile) << "someone else";
    // The file `second` locked is gone and another has its name. Release must notice the
    // difference before it removes anything by path.
    second.Release();
    EXPECT_EQ(contentsOf(lockFile), "someone else");
}
