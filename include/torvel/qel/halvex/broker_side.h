#ifndef TORVEL_QEL_HALVEX_BROKER_SIDE_H
#define TORVEL_QEL_HALVEX_BROKER_SIDE_H

/// \file
/// What a broker needs to be found by this library's clients over ipc: where
/// its sockets live, who may connect to them, and the store value that names
/// them. The library's client reads the same layout (docs/store.md), so a
/// broker that uses these calls is found by every client of this version.
///
/// Each call may be made from any thread. On POSIX the store root and the
/// data folder come from QELHALVEX_STORE_ROOT and QELHALVEX_DATA_DIR (read on
/// each call; do not change them while a call runs). Calls that can fail
/// return false and put one line saying why, with the system's own wording of
/// its error, into `error`; they throw only std::bad_alloc.

#include <cstdint>
#include <string>

#include "torvel/qel/halvex/export.h"

namespace Torvel::Qel::Halvex {

/// The command of a client's first request, which a broker answers with a
/// ConnectToQelCommandResponse naming the client's callback socket.
inline constexpr char kHandshakeCommand[] = "ConnectTo-Qel";

/// Which broker: the elevated one (reached by clients whose
/// ConnectionDetails::elevated is 1), or the shared-user one (any other
/// value). Each has a store value and a socket folder of its own.
enum class BrokerRole {
    /// The elevated broker: its owner's (and root's) only.
    elevated,
    /// The shared-user broker: open to every local user.
    sharedUser
};

/// The store value the role's socket name is published under:
/// "razudez-elevatedsocket" or "razudez-usersocket".
QELHALVEX_API std::string BrokerValueName(BrokerRole role);

/// Where that value lives, for messages: the file on POSIX, the registry
/// path below HKEY_LOCAL_MACHINE on Windows.
QELHALVEX_API std::string BrokerValueLocation(BrokerRole role);

/// The folder of the role's sockets: `<data folder>/Torvel/Qel/Broker/Elevated`
/// or `.../SharedUser`, with the platform's separator. False when the
/// machine-wide data folder is not available (POSIX: QELHALVEX_DATA_DIR,
/// default /var/lib, must name an existing folder by an absolute path).
QELHALVEX_API bool BrokerSocketFolder(BrokerRole role, std::string& folder, std::string& error);

/// The path of the socket a client of `role` reaches when `socketName` is
/// published: BrokerSocketFolder + separator + socketName. False also when
/// `socketName` is not a plain file name (empty, ".", "..", or holding '/',
/// '\\' or a NUL).
QELHALVEX_API bool BrokerSocketPath(
    BrokerRole role, const std::string& socketName, std::string& path, std::string& error);

/// "ipc://" + `socketPath`: what a broker binds and a client connects to.
QELHALVEX_API std::string BrokerIpcAddress(const std::string& socketPath);

/// Makes the role's socket folder and its missing parents, so that a bind
/// there can succeed, and sets who may pass through it. POSIX, whatever the
/// umask: the parents get 0755; the elevated folder gets 0700 (only its
/// owner, and root, reach the sockets in it), the shared-user folder 0755.
/// Windows: the folders inherit their parent's access. `folder` gets the
/// folder's path.
///
/// POSIX: the folders below the data folder must be the broker's own, so
/// that no other local user can put a socket, a link or a lock file in
/// them. Each is opened relative to its parent without following links;
/// one that exists must be a folder owned by this process's effective user
/// (or root) that neither its group nor others may write. The data folder
/// itself may be a link; it must be owned by the effective user or root and,
/// when others may write it (as /tmp), be sticky. Otherwise the call fails
/// and `error` names the path and the fix, and nothing there is changed.
QELHALVEX_API bool CreateBrokerSocketFolder(BrokerRole role, std::string& folder, std::string& error);

/// Call after binding the socket file `socketPath`: sets who may connect,
/// whatever the umask was at bind. POSIX: 0600 for the elevated role (owner
/// and root), 0666 for the shared-user role (every local user). Windows:
/// nothing to do.
QELHALVEX_API bool SetBrokerSocketAccess(BrokerRole role, const std::string& socketPath, std::string& error);

/// Publishes `socketName` as the role's value, replacing what was there,
/// whatever its type. The store's keys are made when missing. POSIX: written
/// to a temporary file in the key's folder and renamed into place, so a
/// reader sees the old name or the new one, never a part of either; the root
/// must be absolute and links below it are not followed, as when reading.
/// The root and the key folders obey the rules of CreateBrokerSocketFolder
/// (below the store root instead of the data folder); those the call makes,
/// the root included, get 0755 and the value 0644, whatever the umask.
QELHALVEX_API bool PublishBrokerSocketName(
    BrokerRole role, const std::string& socketName, std::string& error);

/// Reads the role's published socket name as a client does. False when none
/// is published or it cannot be read.
QELHALVEX_API bool ReadBrokerSocketName(BrokerRole role, std::string& socketName);

/// Removes the role's value if it still holds `socketName`. A value that
/// names another socket (another broker has published since) is left alone,
/// and `error` says so. True when the value is gone or was not ours.
QELHALVEX_API bool WithdrawBrokerSocketName(
    BrokerRole role, const std::string& socketName, std::string& error);

/// The lock that one broker of a role at a time holds: the file
/// ".qel-broker.lock" in the role's socket folder. The lock goes with the
/// process, so a broker that was killed keeps no one out, and the next one
/// takes over its stale value and socket. Not copyable; one object holds at
/// most one lock, released with the object.
class QELHALVEX_API BrokerRoleLock {
public:
    /// An object that holds no lock.
    BrokerRoleLock() noexcept = default;
    /// Releases the lock held, if any.
    ~BrokerRoleLock();
    BrokerRoleLock(const BrokerRoleLock&) = delete;
    BrokerRoleLock& operator=(const BrokerRoleLock&) = delete;

    /// Makes the role's socket folder as CreateBrokerSocketFolder does and
    /// takes the lock, releasing first one this object held. False with
    /// `error` set when another process holds it ("another broker (process
    /// <id>) holds <path>; stop it first"), or the folder or file breaks the
    /// rules. POSIX: the file is opened without following a link and must be
    /// a regular file with one name (no hard link to a file elsewhere) owned
    /// by the effective user, else it is refused, with its path and the fix
    /// named, and left as it is; the lock is an flock, and the file gets mode
    /// 0644 and this process's id. Windows: the file is opened without
    /// sharing and deleted when closed.
    bool Acquire(BrokerRole role, std::string& error);

    /// Removes the lock file and lets the lock go; does nothing when none is
    /// held.
    void Release() noexcept;

    /// Whether this object holds its role's lock.
    bool IsHeld() const noexcept { return file != -1; }

private:
    std::intptr_t file = -1;
    std::intptr_t folder = -1;
};

} // namespace Torvel::Qel::Halvex

#endif
