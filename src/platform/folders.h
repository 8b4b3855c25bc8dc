#ifndef QELHALVEX_PLATFORM_FOLDERS_H
#define QELHALVEX_PLATFORM_FOLDERS_H

#include <cstddef>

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

} // namespace Torvel::Qel::Halvex::platform

#endif
