#ifndef QELHALVEX_PLATFORM_POSIX_OWNED_TREE_H
#define QELHALVEX_PLATFORM_POSIX_OWNED_TREE_H

// Folders below a root that only this process's user may change: the walk
// the store's writer and the broker's folders share. POSIX only.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace Torvel::Qel::Halvex::platform {

// A file descriptor, closed with the object.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) { }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(-1); }

    int get() const { return fd; }
    int release()
    {
        const int held = fd;
        fd = -1;
        return held;
    }
    void reset(int other)
    {
        if (fd >= 0)
            (void)::close(fd);
        fd = other;
    }

private:
    int fd = -1;
};

enum class TreeStatus {
    success,
    // A component is missing and the walk may not make it.
    notFound,
    // A component or the root is not this user's to trust; `problem` says
    // which and how to mend it.
    refused,
    // A system call failed; `systemError` holds its errno.
    other,
};

// Opens `root` (absolute; a link there is followed, the root being named by
// whoever starts the process) and then each of `names` below it, every one
// relative to its parent with O_NOFOLLOW, so that no link below the root is
// ever followed. The root must be owned by this process's effective user or
// by root, and when its group or others may write it, it must be sticky
// (as /tmp). Each component found must be a folder owned by the effective
// user or by root that neither its group nor others may write. With
// `create`, missing components are made, and every component gets
// `madeMode` (the last one `lastMode`) whatever the umask, also when it
// existed with another mode (one already right is left alone, so that
// folders root made serve a broker of another user). On success `folder` holds the last folder opened (the
// root when `names` is empty). `problem` reads "<path> is ...; <what to do>". Throws std::bad_alloc only.
TreeStatus OpenOwnedFolder(const std::string& root, const std::vector<std::string>& names, bool create,
    mode_t madeMode, mode_t lastMode, Descriptor& folder, int& systemError, std::string& problem);

// What is wrong with the file `path` described by `info` for a lock file,
// or empty when nothing is: it must be a regular file with one name (no
// hard link elsewhere), owned by the effective user. Throws std::bad_alloc.
std::string UnfitFileProblem(const std::string& path, const struct stat& info);

} // namespace Torvel::Qel::Halvex::platform

#endif
