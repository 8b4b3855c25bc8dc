// MayConnectToSocket against file and folder modes, as a user the modes
// refuse: the test's own user when it is not root, else a forked child that
// has dropped to nobody.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.h"
#include "support/as_nobody.h"

namespace {

using Torvel::Qel::Halvex::platform::ConnectPermission;
using Torvel::Qel::Halvex::platform::MayConnectToSocket;

using qeltest::kNobody;

struct AccessCase {
    const char* name;
    mode_t folderMode;
    mode_t fileMode; // 0: no file is made
    ConnectPermission expected;
    int expectedError;
};

// Modes that refuse the owner as well, so that the cases hold for any user
// but root.
const AccessCase kCases[] = {
    { "writable socket in a searchable folder", 0755, 0666, ConnectPermission::mayConnect, 0 },
    { "socket nobody may write", 0755, 0444, ConnectPermission::denied, EACCES },
    { "writable socket in a folder nobody may search", 0666, 0666, ConnectPermission::denied, EACCES },
    { "no socket in a searchable folder", 0755, 0, ConnectPermission::mayConnect, 0 },
    { "no socket in a folder nobody may search", 0666, 0, ConnectPermission::denied, EACCES },
};

class ConnectPermissionPosixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qelhalvex-access.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // nobody must reach the case folders.
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        int index = 0;
        for (const AccessCase& c : kCases) {
            const std::string folder = root + "/" + std::to_string(index++);
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            const std::string file = folder + "/socket";
            if (c.fileMode != 0) {
                const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                ASSERT_GE(fd, 0);
                ::close(fd);
                ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
            }
            ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
            paths.push_back(file);
        }
    }
    void TearDown() override
    {
        for (std::size_t i = 0; i < paths.size(); ++i)
            (void)::chmod((root + "/" + std::to_string(i)).c_str(), 0700);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::string root;
    std::vector<std::string> paths;
};

// What MayConnectToSocket gives for each case, as "<denied> <errno>" lines.
std::string outcomes(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths) {
        int systemError = -1;
        const bool denied = MayConnectToSocket(path.c_str(), systemError) == ConnectPermission::denied;
        text += std::to_string(denied ? 1 : 0) + " " + std::to_string(systemError) + "\n";
    }
    return text;
}

// As nobody, in a child: its outcomes; empty when no child could run as
// nobody or it did not finish.
std::string outcomesAsNobody(const std::vector<std::string>& paths)
{
    const qeltest::NobodyOutcome outcome = qeltest::RunAsNobody([&] { return outcomes(paths); });
    return outcome.run == qeltest::NobodyRun::done ? outcome.text : std::string();
}

// One "<denied> <errno>" line per case, in the table's order.
std::string expectedOutcomes(bool asRoot)
{
    std::string text;
    for (const AccessCase& c : kCases)
        text += asRoot || c.expected == ConnectPermission::mayConnect
            ? "0 0\n"
            : "1 " + std::to_string(c.expectedError) + "\n";
    return text;
}

std::string caseNames()
{
    std::string names;
    for (const AccessCase& c : kCases)
        names += std::string("\n  ") + c.name;
    return names;
}

TEST_F(ConnectPermissionPosixTest, modes_that_refuse_this_user_give_denied_and_their_errno)
{
    const std::string text = ::geteuid() == 0 ? outcomesAsNobody(paths) : outcomes(paths);
    if (text.empty())
        GTEST_SKIP() << "root could not run a child as nobody (uid " << kNobody << ")";
    EXPECT_EQ(text, expectedOutcomes(false)) << "cases, one a line:" << caseNames();
}

// An elevated broker's own clients run as root, which every mode admits.
TEST_F(ConnectPermissionPosixTest, root_may_connect_whatever_the_modes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    EXPECT_EQ(outcomes(paths), expectedOutcomes(true)) << "cases, one a line:" << caseNames();
}

} // namespace
