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

} // namespace Torvel::Qel::Halvex::platform
