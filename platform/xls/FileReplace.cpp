// Replaces a file whole by writing beside it and renaming.
#include "platform/xls/FileReplace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace xls {

namespace {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Without blocking on a FIFO that stands in the file's place.
int openForReading(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int openDirectory(const std::filesystem::path& directory) {
    return ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The open file's bytes; nullopt when it is not a regular file or holds more
// than maxSize bytes. Throws std::system_error when a read fails.
FileContent readRegular(int fd, std::size_t maxSize) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category());
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > maxSize)
        return std::nullopt;
    // The size is only a hint: the file may grow or shrink while it is read.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            if (bytes.size() > maxSize) return std::nullopt;
            bytes.resize(std::min(bytes.size() * 2, maxSize + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category());
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxSize) return std::nullopt;
    bytes.resize(filled);
    return bytes;
}

enum class Match { Same, Different, Unknown };

Match fileHolds(const std::filesystem::path& path, const FileContent& expected) {
    const UniqueFd fd(openForReading(path));
    if (fd.get() < 0)
        return errno == ENOENT ? (expected ? Match::Different : Match::Same) : Match::Unknown;
    if (!expected) return Match::Different;
    try {
        const FileContent held = readRegular(fd.get(), expected->size());
        return held == expected ? Match::Same : Match::Different;
    } catch (const std::system_error&) {
        return Match::Unknown;
    }
}

// Beyond the file-size limit the kernel ends the process with SIGXFSZ before
// write() can report EFBIG, leaving the temporary file behind. Ignored, the
// write fails like one on a full disk. A handler of the program stays.
void keepFileSizeLimitFromKilling() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGXFSZ, SIG_IGN);
}

// Takes an exclusive flock on the open file, polling, until the deadline.
// A file system without locks at all (a network share without a lock
// service) answers ENOLCK, EOPNOTSUPP or ENOSYS.
enum class LockState { Held, Busy, Unavailable, NoLocks };

LockState lockUntil(int fd, std::chrono::steady_clock::time_point deadline) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return LockState::NoLocks;
        if (errno != EWOULDBLOCK && errno != EINTR) return LockState::Unavailable;
        if (std::chrono::steady_clock::now() > deadline) return LockState::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return LockState::Held;
}

bool sameFile(int fd, const std::filesystem::path& path) {
    struct stat held {};
    struct stat atPath {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &atPath) == 0 &&
           held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino;
}

// For its lock only: a file that may be written but not read is opened for
// writing, and left as it is.
int openToLock(const std::filesystem::path& path) {
    const int fd = openForReading(path);
    if (fd >= 0 || errno != EACCES) return fd;
    return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

// Held by copies of this program while they check a file and put the new
// one in its place, so that two of them saving at once take turns. It is
// taken on the file itself, which every copy that may save it can open,
// whatever its rights on the directory. A rename puts another file in its
// place, so the lock counts only once the file it is held on is still the
// one at the path; with no file there, a new one may only be linked into
// place, which fails where another copy has just made one. A lock that
// stays taken for seconds, or that cannot be taken, fails the save; where
// the file system has no locks at all, the save goes on without one, and
// the check before the rename still refuses what another copy saved.
class SaveLock {
public:
    explicit SaveLock(const std::filesystem::path& target) {
        constexpr auto kPatience = std::chrono::seconds(5);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (true) {
            const int fd = openToLock(target);
            const int openError = errno;  // before closing the file of a previous turn
            m_fd = UniqueFd(fd);
            if (m_fd.get() < 0) {
                m_bLinkOnly = openError == ENOENT;
                m_state = m_bLinkOnly ? LockState::Held : LockState::Unavailable;
                return;
            }
            m_state = lockUntil(m_fd.get(), deadline);
            if (m_state != LockState::Held || sameFile(m_fd.get(), target)) return;
        }
    }
    LockState state() const { return m_state; }
    // No file to lock: the new one must not take the place of one made meanwhile.
    bool linkOnly() const { return m_bLinkOnly; }

private:
    UniqueFd m_fd{-1};  // closing it releases the lock
    LockState m_state = LockState::Unavailable;
    bool m_bLinkOnly = false;
};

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
    const UniqueFd fd(openDirectory(directory));
    if (fd.get() >= 0) ::fsync(fd.get());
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

// The new content, written and flushed beside the file, ready for the rename.
bool writeTemporary(int fd, const std::filesystem::path& path,
                    std::span<const std::uint8_t> content) {
    struct stat existing {};
    bool ok = true;
    if (::stat(path.c_str(), &existing) == 0) ok = takeOverOwnerAndMode(fd, existing);
    ok = ok && writeAll(fd, content) && ::fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

// The check comes after the slow part, the write and its flush, so that it
// stands as close to the rename as it can.
ReplaceResult renameUnlessChanged(const std::string& temporary, const std::filesystem::path& link,
                                  const std::filesystem::path& target,
                                  const FileContent* expected) {
    const SaveLock lock(target);
    switch (lock.state()) {
        case LockState::Held:
        case LockState::NoLocks:
            break;
        case LockState::Busy:
            return ReplaceResult::Busy;
        case LockState::Unavailable:
            return ReplaceResult::Unlockable;
    }
    if (expected != nullptr) {
        if (followLinks(link) != target) return ReplaceResult::ChangedElsewhere;
        switch (fileHolds(target, *expected)) {
            case Match::Same:
                break;
            case Match::Different:
                return ReplaceResult::ChangedElsewhere;
            case Match::Unknown:
                return ReplaceResult::Failed;
        }
    }
    // A replacement bound to no content takes the place of whatever is there.
    if (lock.linkOnly() && expected != nullptr) {
        if (::link(temporary.c_str(), target.c_str()) != 0)
            return errno == EEXIST ? ReplaceResult::ChangedElsewhere : ReplaceResult::Failed;
        ::unlink(temporary.c_str());
        return ReplaceResult::Replaced;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) return ReplaceResult::Failed;
    return ReplaceResult::Replaced;
}

ReplaceResult replace(const std::filesystem::path& link, std::span<const std::uint8_t> content,
                      const FileContent* expected) {
    keepFileSizeLimitFromKilling();
    const std::optional<std::filesystem::path> target = followLinks(link);
    if (!target || !mayWrite(*target)) return ReplaceResult::Failed;
    std::string temporary = target->string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());  // created with mode 0600
    if (fd < 0) return ReplaceResult::Failed;

    const ReplaceResult result = writeTemporary(fd, *target, content)
                                     ? renameUnlessChanged(temporary, link, *target, expected)
                                     : ReplaceResult::Failed;
    if (result != ReplaceResult::Replaced) {
        ::unlink(temporary.c_str());
        return result;
    }
    syncDirectory(target->parent_path());
    return result;
}

}  // namespace

FileContent readFile(const std::filesystem::path& path, std::size_t maxSize) {
    const UniqueFd fd(openForReading(path));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), path.string());
    }
    FileContent bytes = readRegular(fd.get(), maxSize);
    if (!bytes)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                path.string() + ": not a regular file of a size that can be read");
    return bytes;
}

bool replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> content) {
    return replace(path, content, nullptr) == ReplaceResult::Replaced;
}

ReplaceResult replaceFileIfUnchanged(const std::filesystem::path& path,
                                     std::span<const std::uint8_t> content,
                                     const FileContent& expected) {
    return replace(path, content, &expected);
}

}  // namespace xls
