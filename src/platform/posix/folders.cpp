#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/setting.h"

namespace Torvel::Qel::Halvex::platform {

const char kFolderSeparator = '/';

namespace {
constexpr const char* kDataFolderVariable = "QELHALVEX_DATA_DIR";
constexpr const char* kDefaultDataFolder = "/var/lib";
} // namespace

bool MachineDataFolder(DataFolderBuffer& buffer) noexcept
{
    std::string_view folder = SettingOr(kDataFolderVariable, kDefaultDataFolder);
    // Relative paths would make the socket's place depend on the current
    // folder of each process.
    if (folder.front() != '/')
        return false;
    // The socket path adds its own separator; "/" itself becomes "".
    while (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    if (folder.size() >= kDataFolderCapacity)
        return false;
    std::memcpy(buffer, folder.data(), folder.size());
    buffer[folder.size()] = '\0';

    struct stat info;
    return ::stat(folder.empty() ? "/" : buffer, &info) == 0 && S_ISDIR(info.st_mode);
}

std::string DataFolderSource()
{
    const char* configured = std::getenv(kDataFolderVariable);
    if (configured == nullptr || *configured == '\0')
        return std::string("the default ") + kDefaultDataFolder + " (" + kDataFolderVariable + " is unset)";
    return std::string(kDataFolderVariable) + "='" + configured + "'";
}

bool MakeAccessFolder(const std::string& path, FolderAccess access, int& systemError) noexcept
{
    systemError = EINVAL;
    if (path.empty() || path.front() != '/')
        return false;
    try {
        // Parents first; those made here get 0755 whatever the umask.
        for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            const std::string parent = path.substr(0, slash);
            if (::mkdir(parent.c_str(), 0755) == 0)
                (void)::chmod(parent.c_str(), 0755);
            else if (errno != EEXIST) {
                systemError = errno;
                return false;
            }
        }
    } catch (...) {
        systemError = ENOMEM;
        return false;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        systemError = errno;
        return false;
    }
    // Through a descriptor of the folder itself, so a link put in its
    // place is refused rather than followed.
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        systemError = errno;
        return false;
    }
    const bool done = ::fchmod(folder, access == FolderAccess::ownerOnly ? 0700 : 0755) == 0;
    systemError = done ? 0 : errno;
    (void)::close(folder);
    return done;
}

bool SetSocketAccess(const std::string& path, FolderAccess access, int& systemError) noexcept
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        systemError = errno;
        return false;
    }
    if (!S_ISSOCK(info.st_mode)) {
        systemError = ENOTSOCK;
        return false;
    }
    if (::chmod(path.c_str(), access == FolderAccess::ownerOnly ? 0600 : 0666) != 0) {
        systemError = errno;
        return false;
    }
    systemError = 0;
    return true;
}

ConnectPermission MayConnectToSocket(const char* path, int& systemError) noexcept
{
    systemError = 0;
    if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0)
        return ConnectPermission::mayConnect;
    const int error = errno;
    if (error != EACCES && error != EPERM)
        return ConnectPermission::mayConnect;
    systemError = error;
    return ConnectPermission::denied;
}

SocketFileIdentity IdentifySocketFile(const char* path) noexcept
{
    const int saved = errno;
    SocketFileIdentity identity;
    struct stat info;
    if (::lstat(path, &info) == 0 && S_ISSOCK(info.st_mode)) {
        identity.known = true;
        identity.device = static_cast<unsigned long long>(info.st_dev);
        identity.inode = static_cast<unsigned long long>(info.st_ino);
    }
    errno = saved;
    return identity;
}

bool RemoveSocketFileIfSame(const char* path, const SocketFileIdentity& identity) noexcept
{
    const int saved = errno;
    const SocketFileIdentity now = IdentifySocketFile(path);
    const bool same
        = identity.known && now.known && now.device == identity.device && now.inode == identity.inode;
    const bool removed = same && ::unlink(path) == 0;
    errno = saved;
    return removed;
}

} // namespace Torvel::Qel::Halvex::platform
