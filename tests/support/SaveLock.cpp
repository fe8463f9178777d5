/*
 * Keeps an exclusive flock on a file from a forked child, which can first drop from root to an
 * ordinary user. Two pipes pace it: the child writes one byte on ready once it has the lock, then
 * reads release until every write end is closed, which the destructor does before it reaps the
 * child.
 */
#include "support/SaveLock.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Supplementary groups are cleared and the group is set before the user, since after setuid a
// process that is no longer root could not change them.
bool BecomeUser(uid_t user, gid_t group) {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0;
}

namespace {

// In the child: only calls that are safe after a fork.
[[noreturn]] void HoldLock(const std::filesystem::path& file, bool asOrdinaryUser, int ready,
                           int release) {
    if (asOrdinaryUser && !BecomeOrdinaryUser()) ::_exit(1);
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (::write(ready, "1", 1) != 1) ::_exit(1);
    char byte;
    while (::read(release, &byte, 1) > 0) {
    }
    ::_exit(0);
}

}  // namespace

SaveLockHolder::SaveLockHolder(const std::filesystem::path& file, bool asOrdinaryUser) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        HoldLock(file, asOrdinaryUser, ready[1], release[0]);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char byte;
    // read returns 0 when the child exits before writing, so any failure in the child leaves
    // holding false.
    m_bHolding = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
}

SaveLockHolder::~SaveLockHolder() {
    if (m_release >= 0) ::close(m_release);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
}

}  // namespace testsupport
