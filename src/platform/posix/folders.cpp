#include "platform/folders.h"

#include <cstring>
#include <string_view>
#include <sys/stat.h>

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

} // namespace Torvel::Qel::Halvex::platform
