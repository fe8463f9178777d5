// A library that leaves a mark when loaded: its constructor appends a line to
// the file named by KORVANE_MARK_FILE. The connection tests point hostile
// values at it; it must never run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void leaveMark() {
    const char* file = std::getenv("KORVANE_MARK_FILE");
    if (file == nullptr) return;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char line[] = "loaded\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, line, sizeof line - 1);
    ::close(fd);
}

}  // namespace
