#include "platform/machine_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/owned_tree.h"
#include "platform/posix/setting.h"
#include "platform/text.h"

// The store is a folder tree (docs/store.md): the root stands for the hive,
// each key is a folder, each value a file named after the value with its
// type as the extension, holding the text in UTF-8.

namespace Torvel::Qel::Halvex::platform {

namespace {

constexpr const char* kRootVariable = "QELHALVEX_STORE_ROOT";
constexpr const char* kDefaultRoot = "/var/lib/torvel/registry";
constexpr const char* kPlainStringType = ".sz";
constexpr const char* kOtherTypes[] = { ".expand_sz", ".multi_sz", ".dword", ".qword", ".binary" };
// Larger files are refused rather than read into memory.
constexpr std::size_t kMaxValueBytes = 1024 * 1024;

StoreStatus fromErrno(int error)
{
    return error == ENOENT || error == ENOTDIR ? StoreStatus::notFound : StoreStatus::other;
}

// Throws std::bad_alloc only.
std::string toUtf8(const std::u16string& text)
{
    const int length = static_cast<int>(text.size());
    std::string result(static_cast<std::size_t>(Utf16ToUtf8(text.data(), length, nullptr, 0)), '\0');
    if (!result.empty())
        (void)Utf16ToUtf8(text.data(), length, &result[0], static_cast<int>(result.size()));
    return result;
}

// One key or value name as a file name: it must not be empty, nor "." or
// "..", nor hold a '/' or a NUL, so that a path can never leave its folder.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

// The key names of `keyPath` ('\' between them); the empty path is the hive
// itself. False when the store cannot hold the path.
bool splitKeyPath(const std::u16string& keyPath, std::vector<std::string>& names)
{
    const std::string path = toUtf8(keyPath);
    if (keyPath.empty())
        return true;
    if (path.empty())
        return false;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = path.find('\\', start);
        names.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!isPlainName(names.back()))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// Folders a writer creates: readable and searchable by every reader.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kValueFileMode = 0644;

// mkdir -p for the root, which may lie below links of its own. The folders
// it makes get kFolderMode whatever the umask.
int makeRoot(const std::string& root)
{
    for (std::string::size_type slash = root.find('/', 1);; slash = root.find('/', slash + 1)) {
        const std::string part = root.substr(0, slash);
        if (::mkdir(part.c_str(), kFolderMode) == 0) {
            if (::chmod(part.c_str(), kFolderMode) != 0)
                return errno;
        } else if (errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos)
            return 0;
    }
}

// What a key folder is opened for.
enum class Use { read, remove, write };

// Opens the folder of the key `keyPath`. Links below the root are not
// followed, so the folder found always lies inside the root. A writer or
// remover trusts only folders of its own (OpenOwnedFolder's rules; `problem`
// says what is wrong), and a writer makes what is missing, the root
// included; a reader takes the folders as they are. `systemError` gets
// errno on failure.
StoreStatus openKeyFolder(
    const std::u16string& keyPath, Descriptor& folder, Use use, int& systemError, std::string& problem)
{
    systemError = EINVAL;
    std::vector<std::string> names;
    if (!splitKeyPath(keyPath, names))
        return StoreStatus::other;

    const char* root = SettingOr(kRootVariable, kDefaultRoot);
    if (root[0] != '/')
        return StoreStatus::other;
    if (use != Use::read) {
        const bool create = use == Use::write;
        struct stat info { };
        if (create && ::stat(root, &info) != 0 && errno == ENOENT && (systemError = makeRoot(root)) != 0)
            return StoreStatus::other;
        switch (
            OpenOwnedFolder(root, names, create, kFolderMode, kFolderMode, folder, systemError, problem)) {
        case TreeStatus::success:
            return StoreStatus::success;
        case TreeStatus::notFound:
            return StoreStatus::notFound;
        case TreeStatus::refused:
            systemError = EPERM;
            return StoreStatus::other;
        case TreeStatus::other:
            break;
        }
        return StoreStatus::other;
    }
    folder.reset(::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        systemError = errno;
        return fromErrno(errno);
    }
    for (const std::string& name : names) {
        const int child
            = ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            systemError = errno;
            return fromErrno(errno);
        }
        folder.reset(child);
    }
    systemError = 0;
    return StoreStatus::success;
}

StoreStatus openKeyFolder(const std::u16string& keyPath, Descriptor& folder)
{
    int ignored = 0;
    std::string none;
    return openKeyFolder(keyPath, folder, Use::read, ignored, none);
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

StoreStatus writeString(const std::u16string& keyPath, const std::u16string& valueName,
    const std::string& text, int& systemError, std::string& problem)
{
    const std::string name = toUtf8(valueName);
    if (!isPlainName(name)) {
        systemError = EINVAL;
        return StoreStatus::other;
    }
    Descriptor folder;
    const StoreStatus opened = openKeyFolder(keyPath, folder, Use::write, systemError, problem);
    if (opened != StoreStatus::success)
        return opened;

    // Hidden, and with an extension readers ignore, until the rename makes
    // the whole value appear at once.
    const std::string temporary = "." + name + "." + std::to_string(::getpid()) + ".tmp";
    (void)::unlinkat(folder.get(), temporary.c_str(), 0);
    Descriptor file(::openat(folder.get(), temporary.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kValueFileMode));
    if (file.get() < 0) {
        systemError = errno;
        return StoreStatus::other;
    }
    // Whatever the umask: every reader may read the value.
    const bool written
        = ::fchmod(file.get(), kValueFileMode) == 0 && writeAll(file.get(), text) && ::fsync(file.get()) == 0;
    systemError = errno;
    if (!written || ::close(file.release()) != 0) {
        if (written)
            systemError = errno;
        (void)::unlinkat(folder.get(), temporary.c_str(), 0);
        return StoreStatus::other;
    }
    // A value has one type; setting it replaces whatever type it had.
    for (const char* type : kOtherTypes)
        (void)::unlinkat(folder.get(), (name + type).c_str(), 0);
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), (name + kPlainStringType).c_str()) != 0) {
        systemError = errno;
        (void)::unlinkat(folder.get(), temporary.c_str(), 0);
        return StoreStatus::other;
    }
    systemError = 0;
    return StoreStatus::success;
}

StoreStatus deleteValue(
    const std::u16string& keyPath, const std::u16string& valueName, int& systemError, std::string& problem)
{
    const std::string name = toUtf8(valueName);
    if (!isPlainName(name)) {
        systemError = EINVAL;
        return StoreStatus::other;
    }
    Descriptor folder;
    const StoreStatus opened = openKeyFolder(keyPath, folder, Use::remove, systemError, problem);
    if (opened != StoreStatus::success)
        return opened;
    if (::unlinkat(folder.get(), (name + kPlainStringType).c_str(), 0) != 0) {
        systemError = errno;
        return fromErrno(errno);
    }
    systemError = 0;
    return StoreStatus::success;
}

// Whether `file` exists in `folder` (as anything, described in `info`):
// success, notFound, or other on an error.
StoreStatus lookUp(int folder, const std::string& file, struct stat& info)
{
    if (::fstatat(folder, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return StoreStatus::success;
    return errno == ENOENT ? StoreStatus::notFound : StoreStatus::other;
}

// UTF-8 as ordinary tools write it. Encoded surrogates (generalised UTF-8)
// are taken as the units they encode, so that any UTF-16 text can be stored;
// each maximal ill-formed part becomes one U+FFFD.
std::u16string fromUtf8(const std::string& bytes)
{
    std::u16string units;
    units.reserve(bytes.size());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            units.push_back(lead);
            ++i;
            continue;
        }
        int follow = 0;
        char32_t code = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            code = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            units.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        int taken = 0;
        for (; taken < follow && next < size; ++taken, ++next) {
            const unsigned char byte = static_cast<unsigned char>(bytes[next]);
            if (byte < (taken == 0 ? low : 0x80) || byte > (taken == 0 ? high : 0xBF))
                break;
            code = (code << 6) | (byte & 0x3F);
        }
        i = next;
        if (taken < follow) {
            units.push_back(0xFFFD);
        } else if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
    }
    return units;
}

StoreStatus readFile(int folder, const std::string& file, std::string& bytes)
{
    Descriptor value(::openat(folder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (value.get() < 0)
        return fromErrno(errno);
    struct stat info;
    if (::fstat(value.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return StoreStatus::other;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(value.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return StoreStatus::other;
        if (got == 0)
            return StoreStatus::success;
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (bytes.size() > kMaxValueBytes)
            return StoreStatus::other;
    }
}

StoreStatus readString(
    const std::u16string& keyPath, const std::u16string& valueName, char16_t* data, std::uint32_t& byteCount)
{
    Descriptor folder;
    const StoreStatus opened = openKeyFolder(keyPath, folder);
    if (opened != StoreStatus::success)
        return opened;
    const std::string name = toUtf8(valueName);
    if (!isPlainName(name))
        return StoreStatus::other;

    // A value has one type: one file. A second file under another type
    // leaves the value ambiguous.
    struct stat info;
    const StoreStatus plain = lookUp(folder.get(), name + kPlainStringType, info);
    const bool plainIsFile = plain == StoreStatus::success && S_ISREG(info.st_mode);
    int others = 0;
    for (const char* type : kOtherTypes) {
        const StoreStatus found = lookUp(folder.get(), name + type, info);
        if (found == StoreStatus::other)
            return StoreStatus::other;
        if (found == StoreStatus::success)
            ++others;
    }
    if (plain == StoreStatus::other || (plain == StoreStatus::success && (!plainIsFile || others > 0)))
        return StoreStatus::other;
    if (plain == StoreStatus::notFound)
        return others > 0 ? StoreStatus::wrongType : StoreStatus::notFound;

    std::string bytes;
    const StoreStatus read = readFile(folder.get(), name + kPlainStringType, bytes);
    if (read != StoreStatus::success)
        return read;
    const std::u16string text = fromUtf8(bytes);
    // Fits: at most 2 * kMaxValueBytes + 2.
    const auto needed = static_cast<std::uint32_t>((text.size() + 1) * sizeof(char16_t));
    if (data == nullptr) {
        byteCount = needed;
        return StoreStatus::success;
    }
    if (byteCount < needed) {
        byteCount = needed;
        return StoreStatus::moreData;
    }
    text.copy(data, text.size());
    data[text.size()] = u'\0';
    byteCount = needed;
    return StoreStatus::success;
}

} // namespace

void MachineKey::Close() noexcept
{
    if (!open)
        return;
    open = false;
    (void)::close(static_cast<int>(handle));
    handle = 0;
}

StoreStatus OpenMachineKey(const std::u16string& keyPath, MachineKey& key) noexcept
{
    key.Close();
    try {
        Descriptor folder;
        const StoreStatus status = openKeyFolder(keyPath, folder);
        if (status == StoreStatus::success) {
            key.handle = static_cast<std::uintptr_t>(folder.release());
            key.open = true;
        }
        return status;
    } catch (const std::exception&) {
        return StoreStatus::other;
    }
}

StoreStatus ReadMachineString(const std::u16string& keyPath, const std::u16string& valueName, char16_t* data,
    std::uint32_t& byteCount) noexcept
{
    try {
        return readString(keyPath, valueName, data, byteCount);
    } catch (const std::exception&) {
        return StoreStatus::other;
    }
}

std::string MachineValueLocation(const std::u16string& keyPath, const std::u16string& valueName)
{
    std::string location = SettingOr(kRootVariable, kDefaultRoot);
    std::string key = toUtf8(keyPath);
    std::replace(key.begin(), key.end(), '\\', '/');
    if (!key.empty())
        location += "/" + key;
    return location + "/" + toUtf8(valueName) + kPlainStringType;
}

} // namespace Torvel::Qel::Halvex::platform

namespace Torvel::Qel::Halvex::platform {

StoreStatus WriteMachineString(const std::u16string& keyPath, const std::u16string& valueName,
    const std::string& utf8Text, int& systemError, std::string& problem) noexcept
{
    try {
        problem.clear();
        return writeString(keyPath, valueName, utf8Text, systemError, problem);
    } catch (const std::exception&) {
        systemError = ENOMEM;
        return StoreStatus::other;
    }
}

StoreStatus DeleteMachineValue(const std::u16string& keyPath, const std::u16string& valueName,
    int& systemError, std::string& problem) noexcept
{
    try {
        problem.clear();
        return deleteValue(keyPath, valueName, systemError, problem);
    } catch (const std::exception&) {
        systemError = ENOMEM;
        return StoreStatus::other;
    }
}

std::string SystemErrorText(int systemError)
{
    return std::strerror(systemError);
}

} // namespace Torvel::Qel::Halvex::platform
