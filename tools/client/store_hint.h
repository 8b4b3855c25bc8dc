#ifndef QEL_TOOLS_CLIENT_STORE_HINT_H
#define QEL_TOOLS_CLIENT_STORE_HINT_H

#include <string>

namespace qelclient {

// Why an ipc client may have missed its broker, for a failure message.
// `socketName` is the name the library read from the store (empty when it
// read none). On POSIX it names the store value or socket file that cannot
// be reached, with the system's error, or a store root or data folder that
// is not an absolute path; on Windows the registry key to look at.
std::string StoreHint(int elevated, const std::string& socketName);

} // namespace qelclient

#endif
