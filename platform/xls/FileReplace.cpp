// Replaces a file whole by writing beside it and renaming.
#include "platform/xls/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace xls {

namespace {

bool writeAll(int fd, std::span<const std::uint8_t> content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        content = content.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself durable; failure here does not undo the save.
void syncDirectory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The file a chain of symbolic links ends at (it need not exist yet), so
// that a link keeps pointing at the replaced file; nullopt for a loop.
std::optional<std::filesystem::path> followLinks(std::filesystem::path path) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit
    for (int link = 0; link < kMaxLinks; ++link) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
        const std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error) return std::nullopt;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

// Renaming over a file needs only the directory's permission, so the file's
// own is checked first. The kernel lets root write anything; root is held to
// a write bit for someone, as it is to an execute bit for running a file.
bool mayWrite(const std::filesystem::path& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0) return errno == ENOENT;
    if (::geteuid() == 0) return (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// The old file's owner, group and mode for the new one. Only root may give
// a file away: anyone else becomes the new file's owner, and keeps the
// group only when it is one of theirs; the save goes on all the same.
bool takeOverOwnerAndMode(int fd, const struct stat& existing) {
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        if (errno != EPERM) return false;
        if (::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0 && errno != EPERM)
            return false;
    }
    // After the owner, whose change clears the set-id bits.
    return ::fchmod(fd, existing.st_mode & 07777) == 0;
}

}  // namespace

bool replaceFile(const std::filesystem::path& link, std::span<const std::uint8_t> content) {
    const std::optional<std::filesystem::path> target = followLinks(link);
    if (!target || !mayWrite(*target)) return false;
    const std::filesystem::path& path = *target;
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());  // created with mode 0600
    if (fd < 0) return false;

    struct stat existing {};
    bool ok = true;
    if (::stat(path.c_str(), &existing) == 0) ok = takeOverOwnerAndMode(fd, existing);
    ok = ok && writeAll(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncDirectory(path.parent_path());
    return true;
}

}  // namespace xls
