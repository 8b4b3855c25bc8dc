/*
 * Keeps a broker's socket name as a small text file in a folder tree. Publishing writes a
 * temporary file beside the target, removes files of the value's other types, then renames the
 * temporary one into place. Withdrawing reads the file back and unlinks it only if the bytes equal
 * the caller's own name. Both find the file through the same root and key folder, so they must run
 * with the same root setting.
 */
#include "broker/store_publisher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "endpoints/broker_address.h"
#include "platform/posix/setting.h"
#include "platform/process.h"

// The POSIX store is a folder tree (docs/store.md): each key a folder below
// the root, each value a file "<value name>.<type>" holding UTF-8 text.

namespace qelbroker {

namespace fs = std::filesystem;
namespace halvex = Torvel::Qel::Halvex;

namespace {

constexpr const char* kRootVariable = "QELHALVEX_STORE_ROOT";
constexpr const char* kDefaultRoot = "/var/lib/torvel/registry";
constexpr const char* kPlainString = ".sz";
constexpr const char* kOtherTypes[] = { ".expand_sz", ".multi_sz", ".dword", ".qword", ".binary" };

std::string storeRoot()
{
    return halvex::platform::SettingOr(kRootVariable, kDefaultRoot);
}

// The key's folder: the key path's '\' become '/' below the root.
fs::path keyFolder()
{
    std::string relative = halvex::detail::WideToUtf8(halvex::detail::brokerKeyPath);
    for (char& c : relative)
        if (c == '\\')
            c = '/';
    return fs::path(storeRoot()) / relative;
}

std::string describeErrno(const std::string& what, const fs::path& path, int error)
{
    return what + " " + path.string() + ": " + std::strerror(error);
}

// A write may take fewer bytes than it was given, so the loop goes on from where the last one
// ended: if 16 of 40 bytes were taken, the next call offers 24 from offset 16. A call interrupted
// by a signal is repeated. On failure errno is left for the caller.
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

} // namespace

std::string PublishedLocation(const std::string& valueName)
{
    return (keyFolder() / (valueName + kPlainString)).string();
}

bool PublishSocketName(const std::string& valueName, const std::string& socketName, std::string& error)
{
    const std::string root = storeRoot();
    // A relative root would depend on each process's working directory, so broker and client could
    // look in different places.
    if (root.front() != '/') {
        error = "the store root '" + root + "' (" + kRootVariable + ") is not an absolute path";
        return false;
    }
    const fs::path folder = keyFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot create the store key folder " + folder.string() + ": " + ec.message();
        return false;
    }

    // Written under another name first: the rename makes the whole value
    // appear at once.
    const fs::path temporary
        = folder / ("." + valueName + "." + std::to_string(halvex::platform::CurrentProcessId()) + ".tmp");
    // O_TRUNC reuses a file left under the same process id, and O_NOFOLLOW makes the open fail if
    // the name is a symbolic link. Mode 0644, less the umask, lets other accounts read the value.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = describeErrno("cannot create", temporary, errno);
        return false;
    }
    const bool written = writeAll(fd, socketName);
    // Saved now because close may overwrite errno. Close can itself report a failed write, so it
    // is checked before the file is put in place.
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        error = describeErrno("cannot write", temporary, written ? errno : writeError);
        (void)::unlink(temporary.c_str());
        return false;
    }

    // A value has one type; setting it replaces whatever type it had.
    for (const char* type : kOtherTypes)
        fs::remove(folder / (valueName + type), ec);

    // The target shares the temporary file's folder, so the rename replaces an older value in one
    // step.
    const fs::path target = folder / (valueName + kPlainString);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = describeErrno("cannot rename the value into", target, errno);
        (void)::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool WithdrawSocketName(const std::string& valueName, const std::string& socketName, std::string& error)
{
    const fs::path target = keyFolder() / (valueName + kPlainString);
    std::ifstream file(target, std::ios::binary);
    if (!file)
        return true;
    const std::string held((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    if (held != socketName) {
        error = target.string() + " now holds '" + held + "', not ours: left in place";
        return true;
    }
    // ENOENT means that the file went away after it was read, which is the outcome wanted here.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        error = describeErrno("cannot remove", target, errno);
        return false;
    }
    return true;
}

} // namespace qelbroker
