// Appends every SQL batch, as received, to the --log file: one line per batch,
// a newline inside a batch written as \n, so tests can read back exact text;
// and each cancel that a client sends.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace standin {

// Logged in place of a batch when a client sends a cancel (ATTENTION).
inline constexpr std::string_view kAttentionLogLine = "<attention>";

class BatchLog {
public:
    // An empty path logs nothing.
    explicit BatchLog(const std::string& path);
    ~BatchLog();
    BatchLog(const BatchLog&) = delete;
    BatchLog& operator=(const BatchLog&) = delete;

    void append(std::string_view batch);

private:
    int fd_ = -1;
    std::mutex mutex_;
};

}  // namespace standin
