#ifndef QEL_TOOLS_BROKER_STORE_PUBLISHER_H
#define QEL_TOOLS_BROKER_STORE_PUBLISHER_H

#include <string>

namespace qelbroker {

// Writes the broker's socket name into the machine-wide store, where clients
// read it: the plain string value `valueName` of the key
// Software\Torvel\QEL\broker. POSIX: the store's folder tree (docs/store.md),
// written to a temporary file and renamed, so that a reader never sees half
// a value. Windows: the registry under HKEY_LOCAL_MACHINE (REG_SZ).
// Replaces the value whatever type it had. False with `error` set on failure.
bool PublishSocketName(const std::string& valueName, const std::string& socketName, std::string& error);

// Removes the value `valueName` if it still holds `socketName`; a value that
// another broker has since replaced is left alone (`error` says so). True
// when the value is gone or was not ours.
bool WithdrawSocketName(const std::string& valueName, const std::string& socketName, std::string& error);

// Where the value lives, for messages: the file on POSIX, the registry path
// on Windows.
std::string PublishedLocation(const std::string& valueName);

} // namespace qelbroker

#endif
