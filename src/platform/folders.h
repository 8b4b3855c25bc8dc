#ifndef QELHALVEX_PLATFORM_FOLDERS_H
#define QELHALVEX_PLATFORM_FOLDERS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Torvel::Qel::Halvex::platform {

// The separator between folder names in a path: '\' on Windows, '/' on
// POSIX. Socket paths are built with it.
extern const char kFolderSeparator;

// Room for a folder path, its terminating NUL included (MAX_PATH).
constexpr std::size_t kDataFolderCapacity = 260;
using DataFolderBuffer = char[kDataFolderCapacity];

// Writes the path of the machine-wide application-data folder, NUL-terminated
// narrow text without a trailing separator, into `buffer` and returns true.
// Returns false when the folder does not exist or its path does not fit; the
// buffer's contents are then unspecified. The folder is never created.
//
// Windows: SHGetSpecialFolderPathA with CSIDL_COMMON_APPDATA (the ANSI code
// page's form of the path). POSIX: the environment variable
// QELHALVEX_DATA_DIR when it is set and not empty, else /var/lib; it must be
// an absolute path to an existing folder (see docs/store.md). May be called
// from any thread that does not race a change of the environment.
bool MachineDataFolder(DataFolderBuffer& buffer) noexcept;

// Where MachineDataFolder takes the folder from, for messages: on POSIX
// "QELHALVEX_DATA_DIR='<value>'" or "the default /var/lib (QELHALVEX_DATA_DIR
// is unset)"; on Windows the shell folder's name.
std::string DataFolderSource();

// Who may reach the sockets in a broker's folder.
enum class FolderAccess {
    // The owner (and root) only.
    ownerOnly,
    // Every local user.
    everyone,
};

// Makes the folder `path` (absolute; `root` followed by folder names) and
// its missing parents below `root`. POSIX: every folder from `root` down
// is opened relative to its parent without following links; `root` must be
// owned by the effective user or root and, when others may write it, be
// sticky; each folder below it that exists must be a folder of the
// effective user or root that neither group nor others may write. The
// parents get 0755 and `path` itself 0700 (ownerOnly) or 0755 (everyone),
// whatever the umask, also when they existed. A path that breaks these
// rules gives false with `systemError` 0 and `problem` naming the path and
// the fix. Windows: the folders inherit their parent's access. Other
// failures: false with errno (POSIX) or the Windows error code in
// `systemError`.
bool MakeAccessFolder(const std::string& root, const std::string& path, FolderAccess access, int& systemError,
    std::string& problem) noexcept;

// A lock file that one process at a time holds in a folder made by
// MakeAccessFolder; it goes with the process, so a holder that was killed
// keeps no one out. Move-free; released exactly once.
struct FolderLock {
    // POSIX: the locked file's and its folder's descriptors; Windows: the
    // file's HANDLE in `file`.
    std::intptr_t file = -1;
    std::intptr_t folder = -1;
};

enum class LockStatus {
    taken,
    // Another process holds the lock; `detail` is its process id as it
    // wrote it, or empty.
    held,
    // The folder or the file breaks the rules of MakeAccessFolder, or the
    // file is not a regular file with one name owned by the effective
    // user (POSIX); `detail` names the path and the fix.
    refused,
    // Anything else; `systemError` holds errno or the Windows error code.
    other,
};

// Makes the folder as MakeAccessFolder does and takes the lock file `name`
// in it into `lock`, which must not hold one. POSIX: the file is opened
// relative to its folder without following a link and checked after the
// open, locked with flock, made 0644, and gets this process's id. Windows:
// the file opened without sharing and deleted on close. Throws nothing.
LockStatus TakeFolderLock(const std::string& root, const std::string& path, FolderAccess access,
    const std::string& name, FolderLock& lock, int& systemError, std::string& detail) noexcept;

// Removes the lock file and lets the lock go; does nothing when `lock`
// holds none.
void ReleaseFolderLock(FolderLock& lock, const std::string& name) noexcept;

// Sets who may connect to the socket file `path`: 0600 (ownerOnly) or 0666
// (everyone) on POSIX, whatever the umask was at bind. Windows: nothing to
// do; the folder's access holds. False with `systemError` set as above.
bool SetSocketAccess(const std::string& path, FolderAccess access, int& systemError) noexcept;

// What MayConnectToSocket found out.
enum class ConnectPermission {
    // Not refused: allowed, or another outcome (no such file, ...), which
    // is left to the connect.
    mayConnect,
    // This process may not connect: no write permission on the socket file
    // or no search permission on a folder above it.
    denied,
};

// Whether this process, with its effective ids, may connect to the socket
// file `path` (NUL-terminated). POSIX: faccessat(W_OK, AT_EACCESS); EACCES or
// EPERM give denied, with that errno in `systemError` (see SystemErrorText);
// any other outcome gives mayConnect and `systemError` 0. Windows: always
// mayConnect. Any thread may call it.
ConnectPermission MayConnectToSocket(const char* path, int& systemError) noexcept;

// Which socket file a path named when it was looked at: on POSIX its device
// and inode. `known` is false when there was no socket file to name.
struct SocketFileIdentity {
    bool known = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

// The identity of the socket file `path` (NUL-terminated), a final link not
// followed. POSIX: lstat; unknown when it fails or `path` is not a socket.
// Windows: always unknown (nothing is removed there). Any thread may call it.
SocketFileIdentity IdentifySocketFile(const char* path) noexcept;

// Removes the socket file `path` only while it is still the file `identity`
// names (same device and inode, still a socket), so that a socket another
// process has since bound at the path stays. True when removed. A check and
// a removal: a file put in its place between the two is removed. POSIX:
// lstat, then unlink; Windows: does nothing and returns false. Any thread
// may call it.
bool RemoveSocketFileIfSame(const char* path, const SocketFileIdentity& identity) noexcept;

} // namespace Torvel::Qel::Halvex::platform

#endif
