// Copies of the program as separate processes, for the tests of saves that
// meet at the server list file: one that keeps the lock a save takes, and
// the switch to an ordinary user, for whom permission bits bind.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace testsupport {

// The user an ordinary copy runs as when the tests run as root: root opens a
// directory without its read bit all the same.
inline constexpr uid_t kOrdinaryUser = 65534;  // nobody
inline constexpr gid_t kOrdinaryGroup = 65534;
// A second such user, for copies run by two users at once, with the group of
// the same number; neither needs an entry in the user database.
inline constexpr uid_t kOtherUser = 1000;

// In a child process: runs the rest of it as this user and group alone, when
// it is root. False when that failed.
bool BecomeUser(uid_t user, gid_t group);
inline bool BecomeOrdinaryUser() { return BecomeUser(kOrdinaryUser, kOrdinaryGroup); }

// Another copy of the program in the middle of its save of `file`: a child
// process that holds the lock a save takes, on the file itself, while this
// object lives.
class SaveLockHolder {
public:
    SaveLockHolder(const std::filesystem::path& file, bool asOrdinaryUser);
    ~SaveLockHolder();  // lets go, and waits for the child
    SaveLockHolder(const SaveLockHolder&) = delete;
    SaveLockHolder& operator=(const SaveLockHolder&) = delete;

    // Whether the child took the lock.
    bool holding() const { return m_bHolding; }

private:
    pid_t m_pid = -1;
    int m_release = -1;  // closed to let go
    bool m_bHolding = false;
};

}  // namespace testsupport
