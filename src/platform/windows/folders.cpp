#include "platform/folders.h"

#include <shlobj.h>
#include <windows.h>

namespace Torvel::Qel::Halvex::platform {

const char kFolderSeparator = '\\';

static_assert(kDataFolderCapacity == MAX_PATH, "SHGetSpecialFolderPathA writes up to MAX_PATH bytes");

bool MachineDataFolder(DataFolderBuffer& buffer) noexcept
{
    return ::SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_COMMON_APPDATA, FALSE) != FALSE;
}

std::string DataFolderSource()
{
    return "the shell folder CSIDL_COMMON_APPDATA";
}

bool MakeAccessFolder(const std::string& path, FolderAccess, int& systemError) noexcept
{
    try {
        // Each prefix that ends before a separator, then the whole path.
        for (std::string::size_type at = path.find_first_of("\\/", 3);;
             at = path.find_first_of("\\/", at + 1)) {
            const std::string part = path.substr(0, at);
            if (!part.empty() && ::CreateDirectoryA(part.c_str(), nullptr) == FALSE
                && ::GetLastError() != ERROR_ALREADY_EXISTS) {
                systemError = static_cast<int>(::GetLastError());
                return false;
            }
            if (at == std::string::npos)
                break;
        }
    } catch (...) {
        systemError = ERROR_OUTOFMEMORY;
        return false;
    }
    systemError = 0;
    return true;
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

bool RemoveSocketFileIfSame(const char*, const SocketFileIdentity&) noexcept
{
    return false;
}

} // namespace Torvel::Qel::Halvex::platform
