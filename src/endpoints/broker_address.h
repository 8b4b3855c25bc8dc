#ifndef QELHALVEX_ENDPOINTS_BROKER_ADDRESS_H
#define QELHALVEX_ENDPOINTS_BROKER_ADDRESS_H

#include <cstdint>
#include <string>

#include "platform/folders.h"
#include "platform/machine_store.h"
#include "torvel/qel/halvex/connection_details.h"

namespace Torvel::Qel::Halvex::detail {

// Where brokers publish the names of their listening sockets: a key below
// the machine-wide hive and one value per broker.
extern const std::u16string brokerKeyPath;
extern const std::u16string elevatedSocketValueName;
extern const std::u16string userSocketValueName;

// The value a broker of each kind publishes its socket name under.
const std::u16string& SocketValueName(bool elevated) noexcept;

// The folder of a broker's sockets below the machine-wide data folder
// `dataFolder`: dataFolder + "\Torvel\Qel" + "\Broker\Elevated" or
// "\Broker\SharedUser", with the platform's folder separator for '\'.
// Socket names follow a separator of their own.
std::string BrokerFolderBelow(const std::string& dataFolder, bool elevated);

// Reads the plain string value `valueName` of the machine-wide key
// `subKeyPath`, size first, then the data. True: `value` holds the text up to
// its first NUL. False (missing key or value, another type, a value that
// grew between the two reads, no access): `value` is not touched.
// Throws std::bad_alloc.
bool ReadRegistryString(std::u16string subKeyPath, std::u16string valueName, std::u16string& value);

// The UTF-8 form of `text`, lone surrogates as U+FFFD; empty when `text` is
// empty or cannot be converted.
std::string WideToUtf8(const std::u16string& text) noexcept;

// Forms the broker's inter-process address from the published socket name:
// "ipc://" + machine-wide data folder + "\Torvel\Qel" + "\Broker\Elevated\"
// (`elevated` 1) or "\Broker\SharedUser\" (any other value) + socket name,
// with the platform's folder separator in place of '\'.
// `endpoint` is emptied first, so that a failure leaves no earlier address.
// - Key missing or unreadable: `endpoint` is empty, `details` not touched.
// - Value missing, not a plain string or unreadable: `endpoint` is empty.
// - Data folder unavailable: `endpoint` is empty, `details.name` holds the
//   socket name.
// - Otherwise `details.name` holds the socket name in UTF-8 and `endpoint`
//   the address.
// Throws std::bad_alloc and std::length_error from text handling.
void ResolveBrokerIpcAddress(ConnectionDetails& details, std::string& endpoint);

// The platform calls the resolution makes. Tests replace them to reach
// outcomes the OS will not produce on demand (a value that grows between
// its two reads, a data folder that is missing) or to look at the calls.
struct BrokerLookupOps {
    // Opens `keyPath` for reading and closes it again.
    platform::StoreStatus (*probeKey)(const std::u16string& keyPath);
    platform::StoreStatus (*readString)(const std::u16string& keyPath, const std::u16string& valueName,
        char16_t* data, std::uint32_t& byteCount);
    bool (*dataFolder)(platform::DataFolderBuffer& buffer);
    int (*utf16ToUtf8)(const char16_t* text, int length, char* out, int capacity);
};

BrokerLookupOps& brokerLookupOps() noexcept;
BrokerLookupOps defaultBrokerLookupOps() noexcept;

} // namespace Torvel::Qel::Halvex::detail

#endif
