// Where another thread of this process is blocked, as the kernel tells it.
#pragma once

#include <sys/types.h>

namespace db {

// The calling thread's id, as the kernel names it.
pid_t currentThreadId() noexcept;

// Whether the thread is blocked in poll(), waiting on descriptors.
bool blockedInPoll(pid_t thread) noexcept;

}  // namespace db
