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
    return isElevated(role) ? platform::FolderAccess::ownerOnly : platform::FolderAccess::everyone;
}

bool isPlainFileName(const std::string& name)
{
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

bool BrokerSocketFolder(BrokerRole role, std::string& folder, std::string& error)
{
    platform::DataFolderBuffer buffer = {};
    if (!platform::MachineDataFolder(buffer)) {
        error = "the machine-wide data folder from " + platform::DataFolderSource()
            + " is not available: it must be an existing folder, named by an absolute path";
        return false;
    }
    folder = detail::BrokerFolderBelow(
        std::string(buffer, std::find(buffer, buffer + platform::kDataFolderCapacity, '\0')),
        isElevated(role));
    return true;
}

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

bool CreateBrokerSocketFolder(BrokerRole role, std::string& folder, std::string& error)
{
    if (!BrokerSocketFolder(role, folder, error))
        return false;
    int systemError = 0;
    if (!platform::MakeAccessFolder(folder, access(role), systemError)) {
        error = "cannot create the broker folder " + folder + ": " + platform::SystemErrorText(systemError);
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
    if (platform::WriteMachineString(detail::brokerKeyPath, valueName(role), socketName, systemError)
        != platform::StoreStatus::success) {
        error = "cannot publish the socket name in " + BrokerValueLocation(role) + ": "
            + platform::SystemErrorText(systemError);
        return false;
    }
    return true;
}

bool ReadBrokerSocketName(BrokerRole role, std::string& socketName)
{
    std::u16string text;
    if (!detail::ReadRegistryString(detail::brokerKeyPath, valueName(role), text))
        return false;
    socketName = detail::WideToUtf8(text);
    return true;
}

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
    const platform::StoreStatus status
        = platform::DeleteMachineValue(detail::brokerKeyPath, valueName(role), systemError);
    if (status != platform::StoreStatus::success && status != platform::StoreStatus::notFound) {
        error = "cannot remove " + BrokerValueLocation(role) + ": " + platform::SystemErrorText(systemError);
        return false;
    }
    return true;
}

} // namespace Torvel::Qel::Halvex
