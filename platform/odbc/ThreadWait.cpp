// Reads /proc/self/task/<id>/syscall: the number of the system call the
// thread is blocked in, or "running".
#include "platform/odbc/ThreadWait.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace db {

pid_t currentThreadId() noexcept { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool blockedInPoll(pid_t thread) noexcept {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(thread));
    std::FILE* file = std::fopen(path, "re");
    if (!file) return false;
    long call = -1;
    const bool read = std::fscanf(file, "%ld", &call) == 1;
    std::fclose(file);
    if (!read) return false;
#ifdef SYS_poll
    if (call == SYS_poll) return true;
#endif
    return call == SYS_ppoll;
}

}  // namespace db
