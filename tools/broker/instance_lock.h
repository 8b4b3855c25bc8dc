#ifndef QEL_TOOLS_BROKER_INSTANCE_LOCK_H
#define QEL_TOOLS_BROKER_INSTANCE_LOCK_H

#include <cstdint>
#include <string>

namespace qelbroker {

// The id of this process.
int OwnProcessId();

// A lock file that one broker process at a time holds: the lock goes with
// the process, so a broker that was killed leaves nothing that keeps the
// next one out. POSIX: flock on the file, which holds the holder's process
// id and is removed on Release. Windows: the file opened without sharing.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock file `path`. False with `error` set when another
    // process holds it (naming that process where the platform tells it) or
    // the file cannot be made.
    bool Acquire(const std::string& path, std::string& error);
    // Removes the file and lets the lock go; does nothing when not held.
    void Release();

private:
    std::intptr_t handle = -1;
    std::string path;
};

// True when something accepts connections on the ipc socket file `path`
// (POSIX; always false on Windows, where the lock alone decides).
bool SocketAnswers(const std::string& path);

} // namespace qelbroker

#endif
