#include "endpoints/broker_address.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

#include "endpoints/last_error.h"
#include "endpoints/transport.h"
#include "platform/text.h"

namespace Torvel::Qel::Halvex::detail {

const std::u16string brokerKeyPath = u"Software\\Torvel\\QEL\\broker";
const std::u16string elevatedSocketValueName = u"razudez-elevatedsocket";
const std::u16string userSocketValueName = u"razudez-usersocket";

namespace {

// Written with '\'; FolderPiece puts in the platform's separator.
const char kProductFolder[] = "\\Torvel\\Qel";
const char kElevatedFolder[] = "\\Broker\\Elevated\\";
const char kSharedUserFolder[] = "\\Broker\\SharedUser\\";

std::string FolderPiece(const char* piece)
{
    std::string text(piece);
    std::replace(text.begin(), text.end(), '\\', platform::kFolderSeparator);
    return text;
}

// Where the client looked, for the reason. Finding the place must not add a
// way for the resolution to fail.
void recordNoSocketName(const std::u16string& valueName) noexcept
{
    try {
        RecordFailure(FailureReason::NoBrokerAddress,
            { "no socket name published at ", platform::MachineValueLocation(brokerKeyPath, valueName) });
    } catch (const std::exception&) {
        RecordFailure(FailureReason::NoBrokerAddress, { "no socket name published" });
    }
}

platform::StoreStatus probeKey(const std::u16string& keyPath)
{
    platform::MachineKey key;
    // Only a probe: the key is closed when `key` goes.
    return platform::OpenMachineKey(keyPath, key);
}

} // namespace

const std::u16string& SocketValueName(bool elevated) noexcept
{
    return elevated ? elevatedSocketValueName : userSocketValueName;
}

std::string BrokerFolderBelow(const std::string& dataFolder, bool elevated)
{
    std::string folder = dataFolder + FolderPiece(kProductFolder)
        + FolderPiece(elevated ? kElevatedFolder : kSharedUserFolder);
    folder.pop_back();
    return folder;
}

BrokerLookupOps defaultBrokerLookupOps() noexcept
{
    return BrokerLookupOps { &probeKey, &platform::ReadMachineString, &platform::MachineDataFolder,
        &platform::Utf16ToUtf8 };
}

BrokerLookupOps& brokerLookupOps() noexcept
{
    static BrokerLookupOps ops = defaultBrokerLookupOps();
    return ops;
}

bool ReadRegistryString(std::u16string subKeyPath, std::u16string valueName, std::u16string& value)
{
    const BrokerLookupOps& ops = brokerLookupOps();
    std::uint32_t byteCount = 0;
    platform::StoreStatus status = ops.readString(subKeyPath, valueName, nullptr, byteCount);
    if (status == platform::StoreStatus::success || status == platform::StoreStatus::moreData) {
        // Two units more than the byte count asks for, all cleared: the text
        // ends in a NUL whatever the second read writes.
        std::unique_ptr<char16_t[]> buffer(new char16_t[std::size_t(byteCount) + 2]());
        status = ops.readString(subKeyPath, valueName, buffer.get(), byteCount);
        if (status == platform::StoreStatus::success)
            value = buffer.get();
    }
    return status == platform::StoreStatus::success;
}

std::string WideToUtf8(const std::u16string& text) noexcept
{
    std::string result;
    if (text.empty())
        return result;
    const BrokerLookupOps& ops = brokerLookupOps();
    const int length = static_cast<int>(text.size());
    const int needed = ops.utf16ToUtf8(text.data(), length, nullptr, 0);
    if (needed <= 0)
        return result;
    try {
        result.resize(static_cast<std::size_t>(needed));
        (void)ops.utf16ToUtf8(text.data(), length, &result[0], needed);
    } catch (const std::exception&) {
        // resize leaves the text as it was: empty.
    }
    return result;
}

void ResolveBrokerIpcAddress(ConnectionDetails& details, std::string& endpoint)
{
    // No address of an earlier resolution survives one that fails.
    endpoint.clear();
    try {
        const BrokerLookupOps& ops = brokerLookupOps();
        const bool elevated = details.elevated == 1;
        const std::u16string& valueName = SocketValueName(elevated);
        if (ops.probeKey(brokerKeyPath) != platform::StoreStatus::success) {
            recordNoSocketName(valueName);
            return;
        }

        std::u16string socketName;
        if (!ReadRegistryString(brokerKeyPath, valueName, socketName)) {
            recordNoSocketName(valueName);
            return;
        }
        details.name = WideToUtf8(socketName);

        platform::DataFolderBuffer folder = {};
        if (!ops.dataFolder(folder)) {
            RecordFailure(FailureReason::NoBrokerAddress,
                { "no machine-wide data folder to find the socket '", details.name, "' in" });
            return;
        }
        const std::string dataFolder(folder, std::find(folder, folder + platform::kDataFolderCapacity, '\0'));
        endpoint = IpcTransport().connectPrefix + BrokerFolderBelow(dataFolder, elevated)
            + platform::kFolderSeparator + details.name;
    } catch (const std::bad_array_new_length&) {
        // Ends the resolution where it stood; anything else reaches Connect's
        // caller.
    }
}

} // namespace Torvel::Qel::Halvex::detail
