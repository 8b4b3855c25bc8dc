// IdentifySocketFile and RemoveSocketFileIfSame on real files in a private
// temporary folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/folders.h"

namespace {

namespace platform = Torvel::Qel::Halvex::platform;
namespace fs = std::filesystem;

// Gives each test its own new folder, so socket names cannot clash between tests or runs.
struct SocketFileTest : ::testing::Test {
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qelhalvex-socket-file-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, so it needs a writable string.
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // A socket file bound at `path`; the descriptor is closed at once, the
    // file stays.
    static bool bindSocket(const std::string& path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the last byte is never copied over, so the path stays
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Binding alone creates the file; no listen is needed. The descriptor is tested first, so
        // a failed socket call never reaches bind.
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return bound;
    }

    std::string folder;
};

} // namespace

TEST_F(SocketFileTest, only_a_socket_file_has_an_identity)
{
    const std::string socket = folder + "/s";
    const std::string plain = folder + "/plain";
    const std::string link = folder + "/link";
    ASSERT_TRUE(bindSocket(socket));
    {
        std::ofstream(plain) << "x";
    }
    // The link leads to a real socket, so it is refused only if the link itself is examined and
    // not its target.
    fs::create_symlink(socket, link);

    // An arbitrary marker: neither the successful call nor the failing ones may leave errno
    // changed, as checked at the end.
    errno = 1234;
    EXPECT_TRUE(platform::IdentifySocketFile(socket.c_str()).known);
    for (const std::string& path : { plain, link, folder + "/missing", folder }) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(platform::IdentifySocketFile(path.c_str()).known);
    }
    EXPECT_EQ(errno, 1234);
}

TEST_F(SocketFileTest, removes_the_file_only_while_it_is_the_same_socket)
{
    const std::string path = folder + "/s";
    ASSERT_TRUE(bindSocket(path));
    const platform::SocketFileIdentity first = platform::IdentifySocketFile(path.c_str());
    ASSERT_TRUE(first.known);

    // Replaced by another socket at the same path: not the one remembered.
    ASSERT_TRUE(fs::remove(path));
    // A file made in between takes the freed inode, so that the new socket
    // gets another.
    {
        std::ofstream(folder + "/keep-inode-busy") << "x";
    }
    ASSERT_TRUE(bindSocket(path));
    const platform::SocketFileIdentity second = platform::IdentifySocketFile(path.c_str());
    // With the same device and inode the two sockets cannot be told apart by these fields, so the
    // checks below would prove nothing.
    if (second.inode == first.inode && second.device == first.device)
        GTEST_SKIP() << "the file system gave the new socket the old inode";
    // The stale identity must not remove the newer socket, which may belong to someone else by
    // then.
    EXPECT_FALSE(platform::RemoveSocketFileIfSame(path.c_str(), first));
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));

    // An identity that was never filled in matches nothing. The successful removal next also
    // proves that both refusals left the file in place.
    EXPECT_FALSE(platform::RemoveSocketFileIfSame(path.c_str(), platform::SocketFileIdentity()));
    EXPECT_TRUE(platform::RemoveSocketFileIfSame(path.c_str(), second));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    // Once the file is gone the result is false: true means that this call removed it.
    EXPECT_FALSE(platform::RemoveSocketFileIfSame(path.c_str(), second));
}
