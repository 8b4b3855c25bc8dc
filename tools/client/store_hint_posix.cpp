/*
 * Finds the first obstacle between a client and its broker and returns it as one message. The
 * store root is checked first, because a relative root makes the later steps pointless. An empty
 * socket name then keeps the search on the stored value, while a name that was read moves it on to
 * the data folder and the socket file. The last message is what remains when the file checks find
 * nothing to report.
 */
#include "client/store_hint.h"

#include <torvel/qel/halvex/broker_side.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The paths come from the library's broker-side calls, so the hint names
// the same value and socket the client looked for.

namespace qelclient {

namespace halvex = Torvel::Qel::Halvex;

namespace {

struct Setting {
    std::string value;
    std::string shown; // for a message: the value and where it came from
};

// A variable set to an empty string counts as unset. Both fallbacks passed in are non-empty, so
// callers may use value.front() without a check.
Setting setting(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0')
        return { value, "'" + std::string(value) + "' (" + variable + ")" };
    return { fallback, std::string(fallback) + " (the default; " + variable + " is not set)" };
}

std::string notAbsolute(const char* what, const char* variable, const std::string& value)
{
    return "the " + std::string(what) + " '" + value + "' (" + variable
        + ") is not an absolute path, so the library finds no broker through it";
}

std::string systemError(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

// The files of the same value under the types other than a plain string,
// "<value>.<type>" beside "<value>.sz", that exist.
std::string otherTypes(const std::string& stringValue)
{
    static const char* const kTypes[] = { "expand_sz", "multi_sz", "dword", "qword", "binary" };
    // Drops the final "sz" but keeps the dot: "name.sz" becomes "name.", then "name.dword". The
    // path passed in must end in "sz" for this to hold.
    const std::string stem = stringValue.substr(0, stringValue.size() - 2);
    std::string found;
    for (const char* type : kTypes) {
        struct stat info;
        const std::string path = stem + type;
        // lstat does not follow links, so even a dangling link counts as a stored type.
        if (::lstat(path.c_str(), &info) == 0)
            found += (found.empty() ? "" : ", ") + path;
    }
    return found;
}

} // namespace

std::string StoreHint(int elevated, const std::string& socketName)
{
    // Any number other than 1, not just 0, selects the shared user role.
    const halvex::BrokerRole role
        = elevated == 1 ? halvex::BrokerRole::elevated : halvex::BrokerRole::sharedUser;
    const Setting root = setting("QELHALVEX_STORE_ROOT", "/var/lib/torvel/registry");
    if (root.value.front() != '/')
        return notAbsolute("store root", "QELHALVEX_STORE_ROOT", root.value);

    if (socketName.empty()) {
        const std::string value = halvex::BrokerValueLocation(role);
        const std::string others = otherTypes(value);
        // O_NOFOLLOW makes a symbolic link as the last path component fail, so it is reported as
        // unreadable.
        const int fd = ::open(value.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Copied at once, since building the message may overwrite errno.
            const int error = errno;
            if (error == ENOENT && !others.empty())
                return "the value is stored as " + others
                    + ", which is not a plain string; the library reads " + "only " + value;
            return systemError("cannot read", value, error) + "; is qel-broker running with the store root "
                + root.shown + "?";
        }
        (void)::close(fd);
        if (!others.empty())
            return value + " exists, but so does " + others
                + ": a value stored with two types cannot be read";
        return value
            + " exists but the library could not read a socket name from it (it must be a plain string value "
              "no larger than 1 MiB)";
    }

    const Setting data = setting("QELHALVEX_DATA_DIR", "/var/lib");
    if (data.value.front() != '/')
        return notAbsolute("data folder", "QELHALVEX_DATA_DIR", data.value);
    std::string socket;
    std::string error;
    if (!halvex::BrokerSocketPath(role, socketName, socket, error))
        return error;
    struct stat info;
    const bool found = ::stat(socket.c_str(), &info) == 0;
    // A failed stat skips faccessat, so errno below belongs to whichever call failed. AT_EACCESS
    // tests the effective user, which can differ from the real one.
    if (!found || ::faccessat(AT_FDCWD, socket.c_str(), W_OK, AT_EACCESS) != 0) {
        const int error = errno;
        // A folder or socket this user may not use: the broker may well be
        // running.
        if (error == EACCES || error == EPERM)
            return systemError("cannot reach the socket", socket, error) + "; this user may not connect to "
                + (elevated == 1 ? "the elevated broker" : "that broker");
        // An existing socket that failed for another reason falls through to the last message.
        if (!found)
            return systemError("no socket at", socket, error)
                + "; is qel-broker running with the data folder " + data.shown + "?";
    }
    return "the socket " + socket + " exists, but no broker answered the handshake on it";
}

} // namespace qelclient
