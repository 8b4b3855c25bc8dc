/*
 * Finds the data folder, and makes and locks folders and handles socket files with POSIX calls.
 * MakeAccessFolder and TakeFolderLock share openAccessFolder, which splits a path into names for
 * OpenOwnedFolder; the lock file is then opened relative to the descriptor that comes back. A
 * taken lock lives in the two descriptors of FolderLock until ReleaseFolderLock, which needs the
 * same file name. The socket functions work on paths alone.
 */
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/owned_tree.h"
#include "platform/posix/setting.h"

namespace Torvel::Qel::Halvex::platform {

// The header's extern declaration gives this const external linkage; without it the name would be
// local to this file.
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
    // The NUL needs a byte of its own, so at most 259 characters pass.
    if (folder.size() >= kDataFolderCapacity)
        return false;
    std::memcpy(buffer, folder.data(), folder.size());
    buffer[folder.size()] = '\0';

    struct stat info;
    // An empty buffer stands for the root folder, and stat fails on an empty path, so "/" is
    // passed instead.
    return ::stat(folder.empty() ? "/" : buffer, &info) == 0 && S_ISDIR(info.st_mode);
}

std::string DataFolderSource()
{
    const char* configured = std::getenv(kDataFolderVariable);
    if (configured == nullptr || *configured == '\0')
        return std::string("the default ") + kDefaultDataFolder + " (" + kDataFolderVariable + " is unset)";
    return std::string(kDataFolderVariable) + "='" + configured + "'";
}

namespace {

mode_t modeFor(FolderAccess access)
{
    return access == FolderAccess::ownerOnly ? 0700 : 0755;
}

// Opens `path` below `root` by OpenOwnedFolder's rules, making what is
// missing. Throws std::bad_alloc only.
TreeStatus openAccessFolder(const std::string& root, const std::string& path, FolderAccess access,
    Descriptor& folder, int& systemError, std::string& problem)
{
    // Preset for the malformed-path returns below, where no system call sets an errno.
    systemError = EINVAL;
    // With root "/var/lib", "/var/lib/a" passes, while "/var/lib/" has no name after the root and
    // "/var/library" has no slash there. An empty root stands for "/", the form MachineDataFolder
    // gives it.
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/'
        || (!root.empty() && root.front() != '/'))
        return TreeStatus::other;
    std::vector<std::string> names;
    // "/var/lib/a/b" below "/var/lib" yields "a" and "b". A doubled or trailing slash yields an
    // empty name and fails, as do "." and "..", so no name can climb out of `root`.
    for (std::string::size_type start = root.size() + 1;;) {
        const std::string::size_type slash = path.find('/', start);
        names.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (names.back().empty() || names.back() == "." || names.back() == "..")
            return TreeStatus::other;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return OpenOwnedFolder(root, names, true, 0755, modeFor(access), folder, systemError, problem);
}

// Inode numbers repeat across file systems, so the device must match too.
bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The text a holder wrote; it writes its id just after it has the lock.
std::string holderText(int fd)
{
    char text[32] = {};
    ssize_t got = 0;
    // Bridges the gap between the holder's flock and its write: up to 50 tries 2 ms apart, about
    // 100 ms, before the text is given up as empty.
    for (int wait = 0; wait < 50 && (got = ::pread(fd, text, sizeof text - 1, 0)) <= 0; ++wait)
        ::usleep(2000);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

LockStatus takeLock(const std::string& root, const std::string& path, FolderAccess access,
    const std::string& name, FolderLock& lock, int& systemError, std::string& detail)
{
    Descriptor folder;
    const TreeStatus opened = openAccessFolder(root, path, access, folder, systemError, detail);
    if (opened == TreeStatus::refused)
        return LockStatus::refused;
    if (opened != TreeStatus::success)
        return LockStatus::other;
    const std::string filePath = path + "/" + name;
    // A holder removes the file before it lets go, so a file locked here
    // may have been replaced meanwhile: retry until the locked file is the
    // one at the path.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // There is no O_TRUNC because the file may belong to a current holder, whose id must stay
        // readable. O_NOFOLLOW makes a link at the name fail.
        Descriptor file(::openat(
            folder.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
        struct stat info { };
        if (file.get() < 0) {
            systemError = errno;
            // The open may have failed because of what lies at the name, so that is examined for a
            // clearer message. If it is fit or cannot be examined, the errno saved above stands.
            if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                && !(detail = UnfitFileProblem(filePath, info)).empty())
                return LockStatus::refused;
            return LockStatus::other;
        }
        // Checked on what was opened: a link made after a look at the path
        // cannot slip in.
        if (::fstat(file.get(), &info) != 0) {
            systemError = errno;
            return LockStatus::other;
        }
        detail = UnfitFileProblem(filePath, info);
        if (!detail.empty())
            return LockStatus::refused;
        // LOCK_NB makes a lock held elsewhere fail with EWOULDBLOCK at once instead of waiting for
        // it.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            systemError = errno;
            if (systemError != EWOULDBLOCK)
                return LockStatus::other;
            detail = holderText(file.get());
            return LockStatus::held;
        }
        // Suppose A opens the file, then holder B unlinks it and lets go: A now locks a file
        // without a name, while C can create and lock a new one at the path. Comparing the two
        // sends A round again.
        struct stat named { };
        if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(info, named))
            continue;
        const std::string pid = std::to_string(::getpid());
        // Truncating first matters when the new id is shorter: 123 written over 45678 would read
        // as 12378.
        if (::fchmod(file.get(), 0644) != 0 || ::ftruncate(file.get(), 0) != 0
            || ::pwrite(file.get(), pid.data(), pid.size(), 0) < 0) {
            // The lock holds all the same; only the message of a second
            // holder lacks the process id.
        }
        // The flock lasts as long as this open file, so the descriptor must outlive the call. The
        // folder's descriptor goes along so that the release looks up the name in the same folder.
        lock.file = file.release();
        lock.folder = folder.release();
        systemError = 0;
        return LockStatus::taken;
    }
    // Each of the 100 attempts locked a file that was no longer the one at the path.
    systemError = EAGAIN;
    return LockStatus::other;
}

} // namespace

bool MakeAccessFolder(const std::string& root, const std::string& path, FolderAccess access, int& systemError,
    std::string& problem) noexcept
{
    try {
        problem.clear();
        Descriptor folder;
        const TreeStatus status = openAccessFolder(root, path, access, folder, systemError, problem);
        if (status == TreeStatus::refused)
            systemError = 0;
        return status == TreeStatus::success;
    } catch (...) {
        // The helper throws only std::bad_alloc, hence the fixed errno.
        systemError = ENOMEM;
        return false;
    }
}

LockStatus TakeFolderLock(const std::string& root, const std::string& path, FolderAccess access,
    const std::string& name, FolderLock& lock, int& systemError, std::string& detail) noexcept
{
    try {
        detail.clear();
        return takeLock(root, path, access, name, lock, systemError, detail);
    } catch (...) {
        systemError = ENOMEM;
        return LockStatus::other;
    }
}

void ReleaseFolderLock(FolderLock& lock, const std::string& name) noexcept
{
    // A lock never taken, or already released, has -1 here.
    if (lock.file < 0)
        return;
    const int file = static_cast<int>(lock.file);
    const int folder = static_cast<int>(lock.folder);
    // The name is removed while the lock is still held. After the close, another process could
    // already have locked the file at that name, and the unlink would take it away.
    struct stat held { };
    struct stat named { };
    // Only the file this lock holds; never one put in its place.
    if (::fstat(file, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(held, named))
        (void)::unlinkat(folder, name.c_str(), 0);
    (void)::close(file);
    (void)::close(folder);
    // Descriptor numbers are reused by the system, so a second release must not find the old ones.
    lock.file = -1;
    lock.folder = -1;
}

bool SetSocketAccess(const std::string& path, FolderAccess access, int& systemError) noexcept
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        systemError = errno;
        return false;
    }
    // lstat does not follow a final link, so a link to a socket ends here with ENOTSOCK, whereas
    // chmod would follow it.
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
    // Without AT_EACCESS the test would use the real ids, which can differ from the effective ones
    // that connect is judged by.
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
    // errno is put back on return, so a caller can still read the error of an earlier call.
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
    // Both sides must be known: two unknown identities hold equal zeros and would otherwise match.
    const bool same
        = identity.known && now.known && now.device == identity.device && now.inode == identity.inode;
    const bool removed = same && ::unlink(path) == 0;
    errno = saved;
    return removed;
}

} // namespace Torvel::Qel::Halvex::platform
