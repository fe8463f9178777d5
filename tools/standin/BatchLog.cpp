// The batch log file.
#include "BatchLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace standin {

BatchLog::BatchLog(const std::string& path) {
    // With no path fd_ stays -1, so append returns at once and the destructor closes nothing.
    if (path.empty()) return;
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open log file " + path);
}

BatchLog::~BatchLog() {
    if (fd_ >= 0) close(fd_);
}

void BatchLog::append(std::string_view batch) {
    if (fd_ < 0) return;
    std::string line;
    line.reserve(batch.size() + 1);
    // Escaping CR and LF keeps each batch on one log line; other bytes pass unchanged.
    for (char c : batch) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
    line += '\n';
    // One write per line keeps lines whole when several sessions log at once.
    std::lock_guard lock(mutex_);
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = write(fd_, line.data() + written, line.size() - written);
        // An interrupted write is retried; any other failure or a zero-byte write drops the rest
        // of the line without reporting it.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace standin
