/*
 * Makes data folders and guards one with a lock file whose open, unshared handle is the lock
 * itself. TakeFolderLock first has MakeAccessFolder create the path, then opens the file and
 * stores the handle in the FolderLock, where ReleaseFolderLock finds it. Failures come back as
 * Windows error codes in systemError. The socket functions at the end do no system work and give
 * fixed answers.
 */
#include "platform/folders.h"

#include <shlobj.h>
#include <windows.h>

namespace Torvel::Qel::Halvex::platform {

const char kFolderSeparator = '\\';

static_assert(kDataFolderCapacity == MAX_PATH, "SHGetSpecialFolderPathA writes up to MAX_PATH bytes");

bool MachineDataFolder(DataFolderBuffer& buffer) noexcept
{
    // The final FALSE asks the shell not to create the folder if it is missing.
    return ::SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_COMMON_APPDATA, FALSE) != FALSE;
}

std::string DataFolderSource()
{
    return "the shell folder CSIDL_COMMON_APPDATA";
}

bool MakeAccessFolder(const std::string&, const std::string& path, FolderAccess, int& systemError,
    std::string& problem) noexcept
{
    try {
        problem.clear();
        // Each prefix that ends before a separator, then the whole path.
        for (std::string::size_type at = path.find_first_of("\\/", 3);;
             at = path.find_first_of("\\/", at + 1)) {
            // The search starts at 3 to step over a drive prefix: "C:\Data\a" gives "C:\Data",
            // then the whole path, since substr with npos takes everything.
            const std::string part = path.substr(0, at);
            if (!part.empty() && ::CreateDirectoryA(part.c_str(), nullptr) == FALSE
                && ::GetLastError() != ERROR_ALREADY_EXISTS) {
                systemError = static_cast<int>(::GetLastError());
                return false;
            }
            // Tested after the creation so that the last component is made too; going on would
            // wrap npos + 1 to 0 and start over.
            if (at == std::string::npos)
                break;
        }
    } catch (...) {
        // Building the strings may throw, and an exception leaving a noexcept function would end
        // the process.
        systemError = ERROR_OUTOFMEMORY;
        return false;
    }
    systemError = 0;
    return true;
}

LockStatus TakeFolderLock(const std::string& root, const std::string& path, FolderAccess access,
    const std::string& name, FolderLock& lock, int& systemError, std::string& detail) noexcept
{
    if (!MakeAccessFolder(root, path, access, systemError, detail))
        return LockStatus::other;
    try {
        const std::string filePath = path + kFolderSeparator + name;
        // No sharing: a second opener fails until this process closes the
        // file or ends; the file goes with the last handle.
        const HANDLE file = ::CreateFileA(filePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            systemError = static_cast<int>(::GetLastError());
            // A sharing violation means another handle has the file open, so the lock is held
            // rather than broken.
            return systemError == ERROR_SHARING_VIOLATION ? LockStatus::held : LockStatus::other;
        }
        // Overwrites the old value without closing it, so lock must not hold a file on entry.
        lock.file = reinterpret_cast<std::intptr_t>(file);
        systemError = 0;
        return LockStatus::taken;
    } catch (...) {
        systemError = ERROR_OUTOFMEMORY;
        return LockStatus::other;
    }
}

void ReleaseFolderLock(FolderLock& lock, const std::string&) noexcept
{
    if (lock.file == -1)
        return;
    (void)::CloseHandle(reinterpret_cast<HANDLE>(lock.file));
    // -1 marks an empty lock, so a second release does nothing instead of closing a handle value
    // that may have been reused.
    lock.file = -1;
}

bool SetSocketAccess(const std::string&, FolderAccess, int& systemError) noexcept
{
    systemError = 0;
    return true;
}

ConnectPermission MayConnectToSocket(const char*, int& systemError) noexcept
{
    systemError = 0;
    return ConnectPermission::mayConnect;
}

SocketFileIdentity IdentifySocketFile(const char*) noexcept
{
    return SocketFileIdentity();
}

// Removes nothing, hence false for every path.
bool RemoveSocketFileIfSame(const char*, const SocketFileIdentity&) noexcept
{
    return false;
}

} // namespace Torvel::Qel::Halvex::platform
