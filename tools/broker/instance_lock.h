#ifndef QEL_TOOLS_BROKER_INSTANCE_LOCK_H
#define QEL_TOOLS_BROKER_INSTANCE_LOCK_H

#include <string>

namespace qelbroker {

// The id of this process.
int OwnProcessId();

// True when something accepts connections on the ipc socket file `path`
// (POSIX; always false on Windows, where the lock alone decides).
bool SocketAnswers(const std::string& path);

} // namespace qelbroker

#endif
