/*
 * Walks down from a root folder one component at a time, holding a descriptor to the current
 * folder so that each check and the next open concern the same object even if a path is renamed
 * meanwhile. OpenOwnedFolder has rootProblem or componentProblem judge the fstat result before it
 * sets a mode or descends. An empty problem text means fit; any other ends the walk as refused.
 * UnfitFileProblem follows the same convention for a single file.
 */
#include "platform/posix/owned_tree.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace Torvel::Qel::Halvex::platform {

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

std::string octal(mode_t mode)
{
    static const char kDigits[] = "01234567";
    std::string text;
    // Four octal digits, the set-id and sticky bits first: 01777 gives "1777" and 0755 gives
    // "0755".
    for (int shift = 9; shift >= 0; shift -= 3)
        text += kDigits[(mode >> shift) & 07];
    return text;
}

std::string user(uid_t uid)
{
    return "uid " + std::to_string(uid);
}

bool trustedOwner(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

std::string ownerProblem(const std::string& path, const struct stat& info)
{
    return path + " is owned by " + user(info.st_uid) + ", not by this process's " + user(::geteuid())
        + " or root";
}

// What is wrong with the root, or empty.
std::string rootProblem(const std::string& root, const struct stat& info)
{
    if (!trustedOwner(info.st_uid))
        return ownerProblem(root, info) + ", so its owner may move what is in it; name a folder of "
            + user(::geteuid()) + " or root instead";
    // In a sticky folder only an entry's owner, the folder's owner or root may rename or remove
    // it, so mode 1777 passes while 0775 is refused.
    if ((info.st_mode & kOthersWrite) != 0 && (info.st_mode & S_ISVTX) == 0)
        return root + " is writable by its group or others and not sticky (mode "
            + octal(info.st_mode & 07777)
            + "), so they may move what is in it; make it sticky (chmod +t) or not writable by them";
    return {};
}

// What is wrong with a component below the root, or empty.
std::string componentProblem(const std::string& path, const struct stat& info)
{
    const char* const mend = "; remove it or fix its owner and mode";
    // A link reaches this test only through the fstatat in OpenOwnedFolder, as a descriptor opened
    // with O_NOFOLLOW does not refer to one.
    if (S_ISLNK(info.st_mode))
        return path
            + " is a symbolic link, and links below the root are not followed; remove it or put the folder"
              " itself there";
    if (!S_ISDIR(info.st_mode))
        return path + " is not a folder; remove it or move it away";
    if (!trustedOwner(info.st_uid))
        return ownerProblem(path, info) + mend;
    // Unlike at the root, the sticky bit makes no difference here.
    if ((info.st_mode & kOthersWrite) != 0)
        return path + " is writable by its group or others (mode " + octal(info.st_mode & 07777) + ")" + mend;
    return {};
}

} // namespace

TreeStatus OpenOwnedFolder(const std::string& root, const std::vector<std::string>& names, bool create,
    mode_t madeMode, mode_t lastMode, Descriptor& folder, int& systemError, std::string& problem)
{
    systemError = 0;
    const std::string top = root.empty() ? "/" : root;
    folder.reset(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info { };
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0) {
        systemError = errno;
        return errno == ENOENT ? TreeStatus::notFound : TreeStatus::other;
    }
    problem = rootProblem(top, info);
    if (!problem.empty())
        return TreeStatus::refused;

    // Built from root, not top, so that an empty root and the name "a" give "/a" rather than
    // "//a".
    std::string path = root;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        const char* name = names[i].c_str();
        path += "/" + names[i];
        // No umask can widen 0700, so a new folder passes the write check below before it gets its
        // final mode. EEXIST is accepted because a folder already there is judged the same way.
        if (create && ::mkdirat(folder.get(), name, 0700) != 0 && errno != EEXIST) {
            systemError = errno;
            return TreeStatus::other;
        }
        // O_NOFOLLOW guards only the final component, so each name must be a single one.
        Descriptor child(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.get() < 0 || ::fstat(child.get(), &info) != 0) {
            // Saved because the fstatat below may overwrite errno.
            const int error = errno;
            if (error == ENOENT) {
                systemError = error;
                return TreeStatus::notFound;
            }
            // A link or something else than a folder: say which.
            if (::fstatat(folder.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0
                && !(problem = componentProblem(path, info)).empty())
                return TreeStatus::refused;
            systemError = error;
            return TreeStatus::other;
        }
        problem = componentProblem(path, info);
        if (!problem.empty())
            return TreeStatus::refused;
        const mode_t wanted = last ? lastMode : madeMode;
        if (create && (info.st_mode & 07777) != wanted && ::fchmod(child.get(), wanted) != 0) {
            systemError = errno;
            return TreeStatus::other;
        }
        // After release the child's destructor closes nothing, so folder is the sole owner; reset
        // closes the parent.
        folder.reset(child.release());
    }
    return TreeStatus::success;
}

std::string UnfitFileProblem(const std::string& path, const struct stat& info)
{
    const char* const mend = "; remove it";
    if (!S_ISREG(info.st_mode))
        return path + " is not a regular file" + mend;
    if (info.st_nlink != 1)
        return path + " has " + std::to_string(info.st_nlink) + " names (a hard link)" + mend;
    // Root is not accepted as owner here, unlike in trustedOwner.
    if (info.st_uid != ::geteuid())
        return path + " is owned by " + user(info.st_uid) + ", not by this process's " + user(::geteuid())
            + mend;
    return {};
}

} // namespace Torvel::Qel::Halvex::platform
