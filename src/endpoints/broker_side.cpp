/*
 * Works out, for a broker role, where its socket lives and who may reach it, and keeps the
 * machine-wide record of the socket's name. The role is turned into a value name, a folder below
 * the data folder and an access level, which the functions here share. Failures come back as false
 * with a sentence in the error argument, except that reading the name gives no reason.
 * BrokerRoleLock holds a lock file in the role's folder, so a second broker of that role is turned
 * away.
 */
#include "torvel/qel/halvex/broker_side.h"

#include <algorithm>

#include "endpoints/broker_address.h"
#include "platform/folders.h"
#include "platform/machine_store.h"

namespace Torvel::Qel::Halvex {

namespace {

bool isElevated(BrokerRole role)
{
    return role == BrokerRole::elevated;
}

const std::u16string& valueName(BrokerRole role)
{
    return detail::SocketValueName(isElevated(role));
}

platform::FolderAccess access(BrokerRole role)
{
    // The folder, the socket and the lock all take their access from here, so the three agree for
    // a role.
    return isElevated(role) ? platform::FolderAccess::ownerOnly : platform::FolderAccess::everyone;
}

bool isPlainFileName(const std::string& name)
{
    // The explicit length 3 keeps the NUL in the set; without it the string would end after the
    // backslash. "../x" is refused for its slash, while "..x" passes.
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

} // namespace

std::string BrokerValueName(BrokerRole role)
{
    return detail::WideToUtf8(valueName(role));
}

std::string BrokerValueLocation(BrokerRole role)
{
    return platform::MachineValueLocation(detail::brokerKeyPath, valueName(role));
}

namespace {

// The data folder and the role's socket folder below it.
bool socketFolder(BrokerRole role, std::string& dataFolder, std::string& folder, std::string& error)
{
    platform::DataFolderBuffer buffer = {};
    if (!platform::MachineDataFolder(buffer)) {
        error = "the machine-wide data folder from " + platform::DataFolderSource()
            + " is not available: it must be an existing folder, named by an absolute path";
        return false;
    }
    // Stops at the first NUL or at the capacity, so a buffer filled to the end is not read past.
    dataFolder.assign(buffer, std::find(buffer, buffer + platform::kDataFolderCapacity, '\0'));
    folder = detail::BrokerFolderBelow(dataFolder, isElevated(role));
    return true;
}

// The system's text, or the rule a path broke.
std::string why(int systemError, const std::string& problem)
{
    return problem.empty() ? platform::SystemErrorText(systemError) : problem;
}

const char kLockFileName[] = ".qel-broker.lock";

} // namespace

bool BrokerSocketFolder(BrokerRole role, std::string& folder, std::string& error)
{
    std::string dataFolder;
    return socketFolder(role, dataFolder, folder, error);
}

// The name is tested before the folder is looked up, and path is assigned only on success.
bool BrokerSocketPath(BrokerRole role, const std::string& socketName, std::string& path, std::string& error)
{
    if (!isPlainFileName(socketName)) {
        error = "'" + socketName + "' is not a plain file name for a socket";
        return false;
    }
    std::string folder;
    if (!BrokerSocketFolder(role, folder, error))
        return false;
    path = folder + platform::kFolderSeparator + socketName;
    return true;
}

std::string BrokerIpcAddress(const std::string& socketPath)
{
    return "ipc://" + socketPath;
}

// When making the folder fails, folder already holds the path that was tried.
bool CreateBrokerSocketFolder(BrokerRole role, std::string& folder, std::string& error)
{
    std::string dataFolder;
    if (!socketFolder(role, dataFolder, folder, error))
        return false;
    int systemError = 0;
    std::string problem;
    if (!platform::MakeAccessFolder(dataFolder, folder, access(role), systemError, problem)) {
        error = "cannot create the broker folder " + folder + ": " + why(systemError, problem);
        return false;
    }
    return true;
}

bool SetBrokerSocketAccess(BrokerRole role, const std::string& socketPath, std::string& error)
{
    int systemError = 0;
    if (!platform::SetSocketAccess(socketPath, access(role), systemError)) {
        error = "cannot set who may connect to " + socketPath + ": " + platform::SystemErrorText(systemError);
        return false;
    }
    return true;
}

bool PublishBrokerSocketName(BrokerRole role, const std::string& socketName, std::string& error)
{
    int systemError = 0;
    std::string problem;
    if (platform::WriteMachineString(detail::brokerKeyPath, valueName(role), socketName, systemError, problem)
        != platform::StoreStatus::success) {
        error = "cannot publish the socket name in " + BrokerValueLocation(role) + ": "
            + why(systemError, problem);
        return false;
    }
    return true;
}

// On false, socketName keeps its old value.
bool ReadBrokerSocketName(BrokerRole role, std::string& socketName)
{
    std::u16string text;
    if (!detail::ReadRegistryString(detail::brokerKeyPath, valueName(role), text))
        return false;
    socketName = detail::WideToUtf8(text);
    return true;
}

// Withdraws the name only while the value still holds it, so a broker that ends does not remove
// its successor's. With "b" stored and "a" asked for, the result is true and error carries a note,
// so a filled error alone does not mean failure.
bool WithdrawBrokerSocketName(BrokerRole role, const std::string& socketName, std::string& error)
{
    std::string held;
    if (!ReadBrokerSocketName(role, held))
        return true;
    if (held != socketName) {
        error = BrokerValueLocation(role) + " now holds '" + held + "', not '" + socketName
            + "': left in place";
        return true;
    }
    int systemError = 0;
    std::string problem;
    const platform::StoreStatus status
        = platform::DeleteMachineValue(detail::brokerKeyPath, valueName(role), systemError, problem);
    // The value may vanish between the read and the delete; that counts as withdrawn.
    if (status != platform::StoreStatus::success && status != platform::StoreStatus::notFound) {
        error = "cannot remove " + BrokerValueLocation(role) + ": " + why(systemError, problem);
        return false;
    }
    return true;
}

BrokerRoleLock::~BrokerRoleLock()
{
    Release();
}

// Lets go of a lock already held before trying, so after a failure this object holds none, not
// even the earlier one.
bool BrokerRoleLock::Acquire(BrokerRole role, std::string& error)
{
    Release();
    std::string dataFolder;
    std::string folder;
    if (!socketFolder(role, dataFolder, folder, error))
        return false;
    const std::string path = folder + platform::kFolderSeparator + kLockFileName;
    platform::FolderLock lock;
    int systemError = 0;
    std::string detail;
    switch (platform::TakeFolderLock(
        dataFolder, folder, access(role), kLockFileName, lock, systemError, detail)) {
    case platform::LockStatus::taken:
        file = lock.file;
        // The local path string hides the member of the same name, hence this->.
        this->folder = lock.folder;
        return true;
    case platform::LockStatus::held:
        // For a held lock, detail is the holder's process number, or empty when that is not known.
        error = "another broker (process " + (detail.empty() ? std::string("?") : detail) + ") holds " + path
            + "; stop it first";
        return false;
    case platform::LockStatus::refused:
        error = "cannot take the broker lock: " + detail;
        return false;
    case platform::LockStatus::other:
        break;
    }
    error = "cannot lock " + path + ": " + why(systemError, detail);
    return false;
}

// Also runs when nothing is held, as after an earlier Release; the -1 values keep a second call
// from passing on old handles.
void BrokerRoleLock::Release() noexcept
{
    platform::FolderLock lock;
    lock.file = file;
    lock.folder = folder;
    platform::ReleaseFolderLock(lock, kLockFileName);
    file = -1;
    folder = -1;
}

} // namespace Torvel::Qel::Halvex
