#ifndef QEL_TOOLS_CLIENT_STORE_HINT_H
#define QEL_TOOLS_CLIENT_STORE_HINT_H

#include <string>

namespace qelclient {

// Where an ipc client looks for its broker, for a failure message: the
// store root and data folder in force on POSIX, the registry key on Windows.
std::string StoreHint();

} // namespace qelclient

#endif
